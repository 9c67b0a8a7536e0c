// The HTTP/2 connection engine shared by the gRPC server and client: one
// nghttp2 session driven by a reader and a writer coroutine on the
// connection's strand, per-stream buffers in both directions with
// flow-control back-pressure, and `await_on_strand`, through which code on any
// executor waits for a stream's state on the strand. Internal to the
// transport: upper layers include call.hpp, server.hpp or client.hpp.
//
// Thread safety: everything except `await_on_strand` and `post` runs on the
// connection's strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <nghttp2/nghttp2.h>

#include "wuv_grpc/call.hpp"

namespace wuv_grpc::detail {

// The byte pipe under a connection: TLS or plain TCP. Errors end the
// connection: reads return 0, writes false.
class ByteStream {
public:
  virtual ~ByteStream() = default;
  virtual asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) = 0;
  virtual asio::awaitable<bool> write_all(asio::const_buffer buffer) = 0;
  virtual void close() noexcept = 0;
};

std::unique_ptr<ByteStream> plain_stream(asio::ip::tcp::socket socket);
std::unique_ptr<ByteStream> tls_stream(std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream);

// While this much response or request data waits for the peer's window,
// writers of the stream are suspended.
inline constexpr std::size_t kSendBufferCap = 256 * 1024;
// The receive window of each stream and of the connection: an unread stream
// holds at most this much of its peer's data in memory.
inline constexpr std::int32_t kStreamWindow = 1024 * 1024;
inline constexpr std::int32_t kConnectionWindow = 16 * 1024 * 1024;

// One HTTP/2 stream, either side. Fields are read and written on the strand.
struct H2Stream {
  std::int32_t id = -1;

  // Received head: pseudo fields and regular fields in arrival order, raw
  // (wire) values; `headers_done` once the first header block ended.
  std::vector<Metadata::Entry> raw_headers;
  std::vector<Metadata::Entry> raw_trailers;
  bool headers_done = false;
  bool headers_ended_stream = false; // the head carried END_STREAM (trailers-only)
  bool in_trailers = false;
  std::size_t header_bytes = 0; // received head and trailer bytes, for the cap

  // Received body bytes not yet taken by the reader; `unconsumed` counts
  // bytes whose window was not given back yet.
  std::string inbuf;
  std::size_t unconsumed = 0;
  bool recv_end = false;      // END_STREAM received
  bool discard_input = false; // nobody will read: give the window back at once

  // Outgoing body: bytes from `out_off` on wait for the peer's window.
  std::string outbuf;
  std::size_t out_off = 0;
  bool out_end = false;                 // nothing follows outbuf
  std::vector<Metadata::Entry> out_trailers; // sent after outbuf when not empty
  bool head_submitted = false;          // our header block is queued
  bool data_deferred = false;
  bool sent_end = false;                // END_STREAM sent

  bool closed = false;
  bool reset = false; // closed before both sides ended normally
  std::uint32_t close_error = 0;

  // Called on the strand when the stream was reset or the connection lost.
  std::function<void()> on_reset;

  // Operations waiting for a change; each returns true once it completed.
  std::vector<std::move_only_function<bool()>> waiters;
  void notify();

  std::size_t pending_out() const noexcept { return outbuf.size() - out_off; }
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
public:
  enum class Role { Server, Client };

  H2Connection(asio::any_io_executor strand, std::unique_ptr<ByteStream> io, Role role);
  virtual ~H2Connection();
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Creates the session and queues our SETTINGS; false with `error` set on
  // failure. On the strand, before `run`.
  bool open(std::uint32_t max_concurrent_streams);
  // Reads and writes until the connection ends, then fails every stream.
  asio::awaitable<void> run();

  const asio::any_io_executor& executor() const noexcept { return strand_; }
  nghttp2_session* session() noexcept { return session_; }
  bool dead() const noexcept { return dead_; }
  const std::string& error() const noexcept { return error_; }

  void wake_writer();
  // Ends the connection: sends GOAWAY when possible, closes the socket.
  void close();
  // Gives the peer back the window of `n` received bytes.
  void consume(H2Stream& stream, std::size_t n);
  // Queues more body data (or its end) and restarts a deferred stream.
  void resume(H2Stream& stream);
  // Ends the connection at once (no GOAWAY).
  void abort(std::string why) { fail(std::move(why)); }
  // Queues a response head; with a body, data comes from the stream's
  // outbuf, else the head ends the stream. Values are wire text.
  bool submit_response(H2Stream& stream, const std::vector<Metadata::Entry>& fields, bool with_body);
  // Queues a request head with a body from the new stream's outbuf and
  // registers the stream; null when the connection cannot take it.
  std::shared_ptr<H2Stream> submit_request(const std::vector<Metadata::Entry>& fields);
  void reset_stream(H2Stream& stream, std::uint32_t error_code);
  std::shared_ptr<H2Stream> find(std::int32_t id) const;
  void add_stream(std::shared_ptr<H2Stream> stream);

  // The data source of every body we send: it reads `outbuf`.
  static nghttp2_data_provider body_provider() noexcept;

  // Runs `attempt` on the strand now and after each change of `stream` until
  // it gives a value; the caller resumes on its own executor with it.
  // `attempt` must give a value once the stream is closed.
  template <class R, class Attempt>
  asio::awaitable<R> await_on_strand(std::shared_ptr<H2Stream> stream, Attempt attempt);

protected:
  // Server: a request head is complete.
  virtual void on_request(const std::shared_ptr<H2Stream>&) {}

private:
  friend struct Callbacks;
  void mark(H2Stream& stream);
  void flush_notifications();
  void fail(std::string error);
  void stream_closed(std::int32_t id, std::uint32_t error_code);
  asio::awaitable<void> reader();
  asio::awaitable<void> writer();
  void start_writer();

  asio::any_io_executor strand_;
  std::unique_ptr<ByteStream> io_;
  Role role_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::vector<std::shared_ptr<H2Stream>> dirty_;
  asio::steady_timer wake_;
  bool write_wanted_ = false;
  bool dead_ = false;
  std::string error_;
};

// A plain function, not a coroutine: g++ 12 miscompiles capturing lambdas
// made inside coroutine bodies, so no caller should build them there either.
template <class R, class Attempt>
asio::awaitable<R> H2Connection::await_on_strand(std::shared_ptr<H2Stream> stream, Attempt attempt) {
  auto initiation = [self = shared_from_this(), stream = std::move(stream),
                     attempt = std::move(attempt)](auto handler) mutable {
    auto start = [stream = std::move(stream), attempt = std::move(attempt),
                  handler = std::move(handler)]() mutable {
      auto waiter = [attempt = std::move(attempt), handler = std::move(handler)]() mutable {
        std::optional<R> result = attempt();
        if (!result) return false;
        auto ex = asio::get_associated_executor(handler);
        auto resume = [handler = std::move(handler), value = std::move(*result)]() mutable {
          std::move(handler)(std::move(value));
        };
        asio::post(ex, std::move(resume));
        return true;
      };
      if (!waiter()) stream->waiters.emplace_back(std::move(waiter));
    };
    asio::dispatch(self->strand_, std::move(start));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiation),
                                                                      asio::use_awaitable);
}

} // namespace wuv_grpc::detail
