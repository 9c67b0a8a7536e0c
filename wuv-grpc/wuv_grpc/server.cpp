#include "wuv_grpc/server.hpp"

#include <atomic>
#include <mutex>


#include "wuv/report.hpp"
#include "wuv/trace.hpp"
#include "wuv_grpc/framing.hpp"
#include "wuv_grpc/h2_connection.hpp"
#include "wuv_grpc/headers.hpp"

namespace wuv_grpc {
namespace {

constexpr std::string_view kLogTarget = "wuv_grpc::server";

using detail::H2Connection;
using detail::H2Stream;


// One request stream as the handler sees it. The handler runs on `executor_`
// (a strand of its own); every touch of the HTTP/2 stream goes through the
// connection's strand.
class StreamCall final : public ServerCall, public std::enable_shared_from_this<StreamCall> {
public:
  StreamCall(std::shared_ptr<H2Connection> conn, std::shared_ptr<H2Stream> stream,
             asio::any_io_executor executor, RequestHead head)
      : conn_(std::move(conn)), stream_(std::move(stream)), executor_(std::move(executor)),
        head_(std::move(head)) {}

  const asio::any_io_executor& executor() const noexcept { return executor_; }
  asio::cancellation_signal& cancel_signal() noexcept { return signal_; }
  bool is_finished() const noexcept { return finished_; }

  // On the connection's strand: the client reset the stream or the
  // connection went away.
  void mark_cancelled() {
    if (cancelled_.exchange(true)) return;
    asio::post(executor_, [self = shared_from_this()] {
      self->signal_.emit(asio::cancellation_type::terminal);
    });
  }

  const RequestHead& head() const override { return head_; }
  Extensions& extensions() override { return extensions_; }
  void configure(const CallConfig& config) override { config_ = config; }
  const Metadata& request_trailers() const override { return trailers_; }
  Metadata& response_headers() override { return response_headers_; }
  bool cancelled() const override { return cancelled_.load(); }

  asio::awaitable<std::expected<std::optional<std::string>, Status>> read_message() override {
    if (!decoder_) {
      auto encoding = negotiate_request_encoding(head_.headers, config_.accept_zstd);
      const std::size_t limit =
          config_.max_request_message_size.value_or(kDefaultMaxRequestMessageSize);
      if (!encoding) {
        read_fault_ = encoding.error();
        decoder_.emplace(Encoding::Identity, limit);
      } else {
        decoder_.emplace(*encoding, limit);
      }
    }
    if (read_fault_) co_return std::unexpected(*read_fault_);

    auto outcome = co_await next_frame();
    if (!outcome) {
      read_fault_ = outcome.error();
      co_return std::unexpected(outcome.error());
    }
    if (!*outcome) co_return std::optional<std::string>();
    auto message = open_frame(std::move(**outcome), decoder_->encoding(), decoder_->limit());
    if (!message) {
      read_fault_ = message.error();
      co_return std::unexpected(message.error());
    }
    co_return std::optional<std::string>(std::move(*message));
  }

  asio::awaitable<bool> write_message(std::string payload) override {
    if (finished_ || cancelled()) co_return false;
    if (!reply_encoding_) reply_encoding_ = negotiate_reply_encoding(head_.headers, config_.send_zstd);
    auto frame = encode_frame(payload, *reply_encoding_, config_.max_response_message_size);
    payload.clear();
    if (!frame) {
      co_await finish(frame.error());
      co_return false;
    }
    std::vector<Metadata::Entry> head;
    if (!head_sent_) {
      head = response_head();
      head_sent_ = true;
    }
    co_return co_await queue_frame(std::move(head), std::move(*frame));
  }

  asio::awaitable<void> finish(Status status) override {
    if (finished_) co_return;
    finished_ = true;
    std::vector<Metadata::Entry> fields;
    const bool trailers_only = !head_sent_;
    if (trailers_only) {
      fields = {{":status", "200"}, {"content-type", "application/grpc"}};
      for (auto& f : status_fields(status)) fields.push_back(std::move(f));
      for (const auto& [name, value] : response_headers_)
        if (!is_reserved_response_field(name)) fields.emplace_back(name, wire_value(name, value));
    } else {
      fields = status_fields(status);
    }
    WUV_DEBUG("call finished")
        .field("path", head_.path)
        .field("status", static_cast<unsigned>(status.code))
        .field("trailers_only", trailers_only);
    co_await end_stream(std::move(fields), trailers_only);
  }

  asio::awaitable<void> finish_with_headers(std::vector<Metadata::Entry> fields) override {
    if (finished_) co_return;
    finished_ = true;
    fields.insert(fields.begin(), Metadata::Entry{":status", "200"});
    for (auto& [name, value] : fields) value = wire_value(name, value);
    co_await end_stream(std::move(fields), true);
  }

private:
  std::vector<Metadata::Entry> response_head() const {
    std::vector<Metadata::Entry> fields{{":status", "200"}};
    for (const auto& [name, value] : response_headers_)
      if (!is_reserved_response_field(name)) fields.emplace_back(name, wire_value(name, value));
    fields.emplace_back("content-type", "application/grpc");
    if (reply_encoding_ == Encoding::Zstd) fields.emplace_back("grpc-encoding", "zstd");
    return fields;
  }

  using Outcome = std::expected<std::optional<RawFrame>, Status>;

  // The helpers below that build waiting operations are plain functions, not
  // coroutines: g++ 12 miscompiles capturing lambdas made inside a coroutine
  // body (wrong captures at -O3, double destruction in co_await expressions).

  // The next frame of the request body, its end, or its fault.
  asio::awaitable<Outcome> next_frame() {
    auto attempt = [this, conn = conn_, s = stream_]() -> std::optional<Outcome> {
          if (!s->inbuf.empty()) {
            decoder_->feed(s->inbuf);
            conn->consume(*s, s->inbuf.size());
            s->inbuf.clear();
          }
          auto next = decoder_->next();
          if (!next) return Outcome(std::unexpected(next.error()));
          if (*next) return Outcome(std::move(*next));
          if (s->reset) return Outcome(std::nullopt);
          if (s->recv_end || s->closed) {
            if (auto fault = decoder_->at_end()) return Outcome(std::unexpected(*fault));
            for (const auto& [name, value] : s->raw_trailers)
              trailers_.add(name, received_value(name, value));
            return Outcome(std::nullopt);
          }
          return std::nullopt;
        };
    return conn_->await_on_strand<Outcome>(stream_, std::move(attempt));
  }

  // Queues one frame (and the response head before the first), waiting while
  // the send buffer is full.
  asio::awaitable<bool> queue_frame(std::vector<Metadata::Entry> head, std::string frame) {
    auto attempt = [conn = conn_, s = stream_, head = std::move(head), frame = std::move(frame)]() mutable -> std::optional<bool> {
          if (s->closed || conn->dead()) return false;
          if (!s->head_submitted && !conn->submit_response(*s, head, true)) return false;
          // Wait for room: this is what slows a producer down to the
          // client's pace.
          if (s->pending_out() >= detail::kSendBufferCap) return std::nullopt;
          s->outbuf.append(frame);
          conn->resume(*s);
          return true;
        };
    return conn_->await_on_strand<bool>(stream_, std::move(attempt));
  }

  // Sends `fields` as the only head (ending the stream) or as trailers after
  // the queued body; the rest of the request body is dropped unread.
  asio::awaitable<bool> end_stream(std::vector<Metadata::Entry> fields, bool head_only) {
    head_sent_ = true;
    auto attempt = [conn = conn_, s = stream_, fields = std::move(fields), head_only]() mutable -> std::optional<bool> {
          if (s->closed || conn->dead()) return false;
          s->discard_input = true;
          conn->consume(*s, s->unconsumed);
          s->inbuf.clear();
          if (head_only) return conn->submit_response(*s, fields, false);
          s->out_trailers = std::move(fields);
          s->out_end = true;
          conn->resume(*s);
          return true;
        };
    return conn_->await_on_strand<bool>(stream_, std::move(attempt));
  }

  std::shared_ptr<H2Connection> conn_;
  std::shared_ptr<H2Stream> stream_;
  asio::any_io_executor executor_;
  RequestHead head_;
  Extensions extensions_;
  CallConfig config_;
  Metadata trailers_;
  Metadata response_headers_;
  std::optional<FrameDecoder> decoder_;      // from the first read on
  std::optional<Status> read_fault_;         // the request stream failed
  std::optional<Encoding> reply_encoding_;   // from the first write on
  bool head_sent_ = false;                   // the response head is queued
  bool finished_ = false;
  std::atomic<bool> cancelled_{false};
  asio::cancellation_signal signal_;         // used on executor_ only
};

asio::awaitable<void> run_call(std::shared_ptr<StreamCall> call, CallHandler handler) {
  std::optional<std::string> fault;
  try {
    co_await handler(*call);
  } catch (const wuv::Panic& panic) {
    fault = panic.message;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  if (call->cancelled()) {
    WUV_DEBUG("call cancelled").field("path", call->head().path);
    co_return;
  }
  if (fault)
    WUV_ERROR("call handler failed").field("path", call->head().path).field("error", *fault);
  if (call->is_finished()) co_return;
  try {
    std::string message = fault ? *fault : std::string("handler ended without a status");
    Status status = make_status(StatusCode::Internal, std::move(message));
    co_await call->finish(std::move(status));
  } catch (...) {
    // The call is gone; nothing is left to tell the client.
  }
}

class ServerConnection final : public H2Connection {
public:
  ServerConnection(asio::any_io_executor strand, std::unique_ptr<detail::ByteStream> io,
                   asio::any_io_executor pool, CallHandler handler)
      : H2Connection(std::move(strand), std::move(io), Role::Server), pool_(std::move(pool)),
        handler_(std::move(handler)) {}

protected:
  void on_request(const std::shared_ptr<H2Stream>& stream) override {
    RequestHead head;
    for (const auto& [name, value] : stream->raw_headers) {
      if (name == ":method") head.method = value;
      else if (name == ":path") head.path = value;
      else if (name == ":authority") head.authority = value;
      else if (name == ":scheme") head.scheme = value;
      else if (!name.starts_with(':')) head.headers.add(name, received_value(name, value));
    }
    auto self = std::static_pointer_cast<H2Connection>(shared_from_this());
    auto call = std::make_shared<StreamCall>(self, stream, asio::make_strand(pool_), std::move(head));
    stream->on_reset = [weak = std::weak_ptr<StreamCall>(call)] {
      if (auto c = weak.lock()) c->mark_cancelled();
    };
    asio::co_spawn(call->executor(), run_call(call, handler_),
                   asio::bind_cancellation_slot(call->cancel_signal().slot(), asio::detached));
  }

private:
  asio::any_io_executor pool_;
  CallHandler handler_;
};

} // namespace

struct Server::State {
  State(asio::any_io_executor ex, ServerOptions opts, CallHandler h)
      : executor(std::move(ex)), acceptor(asio::make_strand(executor)), options(std::move(opts)),
        handler(std::move(h)) {}

  asio::any_io_executor executor;
  asio::ip::tcp::acceptor acceptor;
  ServerOptions options;
  CallHandler handler;
  std::mutex mutex;
  std::vector<std::weak_ptr<H2Connection>> connections; // under mutex
  bool stopped = false;                                  // under mutex

  bool track(const std::shared_ptr<H2Connection>& conn) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    std::erase_if(connections, [](const auto& w) { return w.expired(); });
    connections.push_back(conn);
    return true;
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<State> self) {
    auto& acceptor = self->acceptor;
    auto& executor = self->executor;
    for (;;) {
      asio::error_code ec;
      const asio::any_io_executor strand = asio::make_strand(executor);
      auto socket =
          co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        WUV_WARN("accept failed").field("error", ec.message());
        continue;
      }
      asio::co_spawn(strand, serve(self, std::move(socket)), asio::detached);
    }
  }

  // Not in the coroutine: see next_frame on lambdas in coroutine bodies.
  static void arm_handshake_timer(asio::steady_timer& timer, std::shared_ptr<bool> pending,
                                  asio::ssl::stream<asio::ip::tcp::socket>* tls) {
    timer.async_wait([pending, tls](const asio::error_code& ec) {
      if (ec || !*pending) return;
      asio::error_code ignored;
      tls->lowest_layer().close(ignored);
    });
  }

  static asio::awaitable<void> serve(std::shared_ptr<State> self, asio::ip::tcp::socket socket) {
    auto strand = socket.get_executor();
    asio::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    std::unique_ptr<detail::ByteStream> io;
    if (self->options.tls) {
      auto tls = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(socket),
                                                                           *self->options.tls);
      // The handshake may not take longer than the time-out: the timer
      // closes the socket, which fails the handshake.
      auto pending = std::make_shared<bool>(true);
      asio::steady_timer timer(strand, self->options.handshake_timeout);
      arm_handshake_timer(timer, pending, tls.get());
      co_await tls->async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
      *pending = false;
      timer.cancel();
      if (ec) {
        WUV_DEBUG("TLS handshake failed").field("error", ec.message());
        co_return;
      }
      io = detail::tls_stream(std::move(tls));
    } else {
      io = detail::plain_stream(std::move(socket));
    }
    auto conn = std::make_shared<ServerConnection>(strand, std::move(io), self->executor, self->handler);
    if (!conn->open(self->options.max_concurrent_streams)) {
      WUV_WARN("HTTP/2 session failed").field("error", conn->error());
      co_return;
    }
    if (!self->track(conn)) co_return;
    co_await conn->run();
    WUV_DEBUG("connection closed").field("reason", conn->error());
  }
};

std::expected<std::unique_ptr<Server>, std::string> Server::start(asio::any_io_executor executor,
                                                                  ServerOptions options,
                                                                  CallHandler handler) {
  auto state = std::make_shared<State>(std::move(executor), std::move(options), std::move(handler));
  asio::error_code ec;
  const auto address = asio::ip::make_address(state->options.address, ec);
  if (ec) return std::unexpected(fmt::format("invalid address {}: {}", state->options.address, ec.message()));
  const asio::ip::tcp::endpoint endpoint(address, state->options.port);
  auto& acceptor = state->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec)
    return std::unexpected(fmt::format("cannot open a socket: {}", ec.message()));
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec)
    return std::unexpected(fmt::format("cannot bind {}: {}", endpoint.address().to_string() + ":" +
                                                                 std::to_string(endpoint.port()),
                                       ec.message()));
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return std::unexpected(fmt::format("cannot listen: {}", ec.message()));
  asio::co_spawn(acceptor.get_executor(), State::accept_loop(state), asio::detached);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() { stop(); }

asio::ip::tcp::endpoint Server::local_endpoint() const {
  asio::error_code ec;
  return state_->acceptor.local_endpoint(ec);
}

void Server::stop() {
  std::vector<std::weak_ptr<H2Connection>> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    connections = std::move(state_->connections);
  }
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    asio::error_code ec;
    state->acceptor.close(ec);
  });
  for (auto& weak : connections)
    if (auto conn = weak.lock())
      asio::post(conn->executor(), [conn] { conn->abort("server stopped"); });
}

} // namespace wuv_grpc
