// The gRPC client transport: one HTTP/2 connection (TLS with ALPN h2, or
// plaintext h2c) carrying calls of every shape. Used by the tests, the
// health-check client and the trace exporter; it speaks to any standard gRPC
// server. Back-pressure both ways: `write` waits while the server does not
// take data; a response that is not read stalls the server.
//
// Thread safety: connect, start calls and drive them from coroutines on any
// executor of the io_context; one ClientCall is driven by one reader and one
// writer coroutine at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "wuv_grpc/call.hpp"
#include "wuv_grpc/tls.hpp"

namespace wuv_grpc {

namespace detail {
class H2Connection;
struct H2Stream;
struct ResponseReader;
} // namespace detail

struct ClientOptions {
  TlsContext tls;          // null: plaintext h2c
  std::string server_name; // the name the certificate must show, sent as SNI; empty: the host
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(1);
  bool send_zstd = false;   // compress request messages ("grpc-encoding: zstd")
  bool accept_zstd = false; // offer "grpc-accept-encoding: zstd,identity"
  std::size_t max_message_size = kDefaultMaxRequestMessageSize; // per response message
};

// The whole answer to one call.
struct UnaryResponse {
  std::vector<Metadata::Entry> head; // the response head as sent, ":status" first
  std::vector<Metadata::Entry> raw_trailers;
  bool trailers_only = false; // the head ended the stream
  std::vector<std::string> messages;
  Status status;
};

class ClientCall {
public:
  ClientCall(std::shared_ptr<detail::H2Connection> conn, std::shared_ptr<detail::H2Stream> stream,
             const ClientOptions& options);
  ~ClientCall(); // resets the stream when it is still open
  ClientCall(const ClientCall&) = delete;
  ClientCall& operator=(const ClientCall&) = delete;

  // Frames and sends one message; waits while the send buffer is full.
  // False when the stream is gone or the send side was closed.
  asio::awaitable<bool> write(std::string message);
  // Sends body bytes as they are (for tests of malformed bodies).
  asio::awaitable<bool> write_raw(std::string bytes);
  // Ends the request body (END_STREAM); false when the stream is gone.
  asio::awaitable<bool> close_send();

  // Waits for the response head; false when the stream ended without one.
  asio::awaitable<bool> wait_headers();
  // Valid after wait_headers: wire fields in order, and the decoded metadata.
  const std::vector<Metadata::Entry>& raw_headers() const noexcept { return head_; }
  Metadata headers() const;
  bool trailers_only() const noexcept { return trailers_only_; }

  // The next response message, no value at the end of the body, or the fault
  // that ends the call (framing, size, encoding).
  asio::awaitable<std::expected<std::optional<std::string>, Status>> read();
  // Waits for the end of the call and gives its status (from the trailers,
  // the trailers-only head, the HTTP status or the reset).
  asio::awaitable<Status> finish();
  const std::vector<Metadata::Entry>& raw_trailers() const noexcept { return trailers_; }

  // Resets the stream (RST_STREAM CANCEL); pending operations complete.
  void cancel();

private:
  std::shared_ptr<detail::H2Connection> conn_;
  std::shared_ptr<detail::H2Stream> stream_;
  ClientOptions options_;
  std::shared_ptr<detail::ResponseReader> reader_; // used on the connection's strand
  std::vector<Metadata::Entry> head_;
  std::vector<Metadata::Entry> trailers_;
  bool trailers_only_ = false;
  bool cancelled_ = false;
};

class Client {
public:
  // Connects to host:port within the connect time-out, with TLS when
  // options.tls is set. Runs on the caller's executor.
  static asio::awaitable<std::expected<std::unique_ptr<Client>, std::string>> connect(
      std::string host, std::uint16_t port, ClientOptions options);
  ~Client(); // closes the connection
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens a call; null when the connection is gone.
  asio::awaitable<std::unique_ptr<ClientCall>> start_call(std::string path, Metadata metadata = {});
  // One request message, the body closed, every response message read.
  asio::awaitable<UnaryResponse> unary(std::string path, std::string payload, Metadata metadata = {});

  // Sends GOAWAY and closes the connection; open calls end.
  void close();

private:
  Client(std::shared_ptr<detail::H2Connection> conn, ClientOptions options, std::string authority);
  std::shared_ptr<detail::H2Connection> conn_;
  ClientOptions options_;
  std::string authority_;
};

} // namespace wuv_grpc
