#include "wuv_grpc/client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include "wuv_grpc/framing.hpp"
#include "wuv_grpc/h2_connection.hpp"
#include "wuv_grpc/headers.hpp"

namespace wuv_grpc {
namespace {

using detail::H2Connection;
using detail::H2Stream;


std::optional<std::string_view> field(const std::vector<Metadata::Entry>& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

Metadata decoded(const std::vector<Metadata::Entry>& fields) {
  Metadata md;
  for (const auto& [name, value] : fields)
    if (!name.starts_with(':')) md.add(name, received_value(name, value));
  return md;
}

// The status of a response whose HTTP status is not 200.
StatusCode code_for_http_status(std::string_view status) {
  if (status == "400") return StatusCode::Internal;
  if (status == "401") return StatusCode::Unauthenticated;
  if (status == "403") return StatusCode::PermissionDenied;
  if (status == "404") return StatusCode::Unimplemented;
  if (status == "429" || status == "502" || status == "503" || status == "504")
    return StatusCode::Unavailable;
  return StatusCode::Unknown;
}

class ClientConnection final : public H2Connection {
public:
  using H2Connection::H2Connection;
};

} // namespace

namespace detail {
// The response decoder of one call; used on the connection's strand.
struct ResponseReader {
  std::optional<FrameDecoder> decoder;
};
} // namespace detail

namespace {

// The operations below build their waiting lambdas in plain functions, never
// in a coroutine body: g++ 12 miscompiles capturing lambdas made there.

using Head = std::optional<std::pair<std::vector<Metadata::Entry>, bool>>;
using Outcome = std::expected<std::optional<RawFrame>, Status>;

struct End {
  std::vector<Metadata::Entry> head, trailers;
  bool head_done = false, trailers_only = false, recv_end = false, dead = false;
  std::uint32_t error = 0;
};

asio::awaitable<bool> queue_bytes(const std::shared_ptr<H2Connection>& conn,
                                  const std::shared_ptr<H2Stream>& stream, std::string bytes) {
  auto attempt = [conn, s = stream, bytes = std::move(bytes)]() mutable -> std::optional<bool> {
    if (s->closed || s->out_end || conn->dead()) return false;
    if (s->pending_out() >= detail::kSendBufferCap) return std::nullopt;
    s->outbuf.append(bytes);
    conn->resume(*s);
    return true;
  };
  return conn->await_on_strand<bool>(stream, std::move(attempt));
}

asio::awaitable<bool> queue_end(const std::shared_ptr<H2Connection>& conn,
                                const std::shared_ptr<H2Stream>& stream) {
  auto attempt = [conn, s = stream]() -> std::optional<bool> {
    if (s->closed || s->out_end || conn->dead()) return false;
    s->out_end = true;
    conn->resume(*s);
    return true;
  };
  return conn->await_on_strand<bool>(stream, std::move(attempt));
}

asio::awaitable<Head> response_head(const std::shared_ptr<H2Connection>& conn,
                                    const std::shared_ptr<H2Stream>& stream) {
  auto attempt = [s = stream]() -> std::optional<Head> {
    if (s->headers_done) return Head(std::pair(s->raw_headers, s->headers_ended_stream));
    if (s->closed) return Head();
    return std::nullopt;
  };
  return conn->await_on_strand<Head>(stream, std::move(attempt));
}

asio::awaitable<Outcome> next_frame(const std::shared_ptr<H2Connection>& conn,
                                    const std::shared_ptr<H2Stream>& stream,
                                    const std::shared_ptr<detail::ResponseReader>& reader,
                                    std::size_t limit) {
  auto attempt = [conn, s = stream, r = reader, limit]() -> std::optional<Outcome> {
    if (!s->headers_done) {
      if (s->closed) return Outcome(std::nullopt);
      return std::nullopt;
    }
    if (!r->decoder) {
      const auto enc = field(s->raw_headers, "grpc-encoding");
      if (enc && *enc != "identity" && *enc != "zstd")
        return Outcome(std::unexpected(make_status(
            StatusCode::Internal, fmt::format("response is compressed with unsupported `{}`", *enc))));
      r->decoder.emplace(enc == "zstd" ? Encoding::Zstd : Encoding::Identity, limit);
    }
    if (!s->inbuf.empty()) {
      r->decoder->feed(s->inbuf);
      conn->consume(*s, s->inbuf.size());
      s->inbuf.clear();
    }
    auto next = r->decoder->next();
    if (!next) return Outcome(std::unexpected(next.error()));
    if (*next) return Outcome(std::move(*next));
    if (s->recv_end) {
      if (auto fault = r->decoder->at_end()) return Outcome(std::unexpected(*fault));
      return Outcome(std::nullopt);
    }
    if (s->closed) return Outcome(std::nullopt);
    return std::nullopt;
  };
  return conn->await_on_strand<Outcome>(stream, std::move(attempt));
}

asio::awaitable<End> stream_end(const std::shared_ptr<H2Connection>& conn,
                                const std::shared_ptr<H2Stream>& stream) {
  auto attempt = [conn, s = stream]() -> std::optional<End> {
    if (!s->recv_end && !s->closed) return std::nullopt;
    End e;
    e.head = s->raw_headers;
    e.trailers = s->raw_trailers;
    e.head_done = s->headers_done;
    e.trailers_only = s->headers_ended_stream;
    e.recv_end = s->recv_end;
    e.dead = conn->dead();
    e.error = s->close_error;
    return e;
  };
  return conn->await_on_strand<End>(stream, std::move(attempt));
}

} // namespace

ClientCall::ClientCall(std::shared_ptr<H2Connection> conn, std::shared_ptr<H2Stream> stream,
                       const ClientOptions& options)
    : conn_(std::move(conn)), stream_(std::move(stream)), options_(options),
      reader_(std::make_shared<detail::ResponseReader>()) {}

ClientCall::~ClientCall() { cancel(); }

void ClientCall::cancel() {
  cancelled_ = true;
  asio::post(conn_->executor(), [conn = conn_, s = stream_] {
    if (!s->closed) conn->reset_stream(*s, NGHTTP2_CANCEL);
  });
}

asio::awaitable<bool> ClientCall::write(std::string message) {
  auto frame = encode_frame(message, options_.send_zstd ? Encoding::Zstd : Encoding::Identity,
                            std::nullopt);
  if (!frame) co_return false;
  co_return co_await queue_bytes(conn_, stream_, std::move(*frame));
}

asio::awaitable<bool> ClientCall::write_raw(std::string bytes) {
  return queue_bytes(conn_, stream_, std::move(bytes));
}

asio::awaitable<bool> ClientCall::close_send() { return queue_end(conn_, stream_); }

asio::awaitable<bool> ClientCall::wait_headers() {
  auto head = co_await response_head(conn_, stream_);
  if (!head) co_return false;
  head_ = std::move(head->first);
  trailers_only_ = head->second;
  co_return true;
}

Metadata ClientCall::headers() const { return decoded(head_); }

asio::awaitable<std::expected<std::optional<std::string>, Status>> ClientCall::read() {
  const std::size_t limit = options_.max_message_size;
  auto outcome = co_await next_frame(conn_, stream_, reader_, limit);
  if (!outcome) co_return std::unexpected(outcome.error());
  if (!*outcome) co_return std::optional<std::string>();
  auto message = open_frame(std::move(**outcome), reader_->decoder->encoding(), limit);
  if (!message) co_return std::unexpected(message.error());
  co_return std::optional<std::string>(std::move(*message));
}

asio::awaitable<Status> ClientCall::finish() {
  auto end = co_await stream_end(conn_, stream_);
  if (end.head_done) {
    head_ = end.head;
    trailers_only_ = end.trailers_only;
  }
  trailers_ = end.trailers;
  if (!end.recv_end) {
    if (cancelled_) co_return make_status(StatusCode::Cancelled, "call cancelled");
    if (end.dead && end.error == 0) co_return make_status(StatusCode::Unavailable, "connection closed");
    if (end.error == NGHTTP2_REFUSED_STREAM)
      co_return make_status(StatusCode::Unavailable, "stream refused by the server");
    co_return make_status(end.error == NGHTTP2_CANCEL ? StatusCode::Cancelled : StatusCode::Internal,
                        fmt::format("stream reset by the server: {}",
                                    nghttp2_http2_strerror(end.error)));
  }
  const auto& fields = end.trailers_only ? end.head : end.trailers;
  const auto http = field(end.head, ":status");
  if (http && *http != "200" && !field(fields, "grpc-status"))
    co_return make_status(code_for_http_status(*http), fmt::format("HTTP status {}", *http));
  co_return status_from_fields(decoded(fields));
}

Client::Client(std::shared_ptr<H2Connection> conn, ClientOptions options, std::string authority)
    : conn_(std::move(conn)), options_(std::move(options)), authority_(std::move(authority)) {}

Client::~Client() { close(); }

void Client::close() {
  asio::post(conn_->executor(), [conn = conn_] { conn->close(); });
}

namespace {

void arm_connect_timer(asio::steady_timer& timer, std::shared_ptr<bool> pending,
                       std::shared_ptr<bool> timed_out,
                       std::shared_ptr<asio::ip::tcp::resolver> resolver,
                       std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>> tls,
                       std::shared_ptr<asio::ip::tcp::socket> plain) {
  timer.async_wait([pending, timed_out, resolver, tls, plain](const asio::error_code& ec) {
    if (ec || !*pending) return;
    *timed_out = true;
    resolver->cancel();
    asio::error_code ignored;
    (tls ? tls->next_layer() : *plain).close(ignored);
  });
}

asio::awaitable<bool> open_session(const std::shared_ptr<H2Connection>& conn) {
  auto task = [conn]() -> asio::awaitable<bool> { co_return conn->open(0); };
  return asio::co_spawn(conn->executor(), std::move(task), asio::use_awaitable);
}

void drive(const std::shared_ptr<H2Connection>& conn) {
  auto task = [conn]() -> asio::awaitable<void> { co_await conn->run(); };
  asio::co_spawn(conn->executor(), std::move(task), asio::detached);
}

std::unexpected<std::string> connect_failure(asio::steady_timer& timer, bool& pending,
                                             bool timed_out, const std::string& host,
                                             std::uint16_t port, std::string_view what,
                                             const asio::error_code& ec) {
  pending = false;
  timer.cancel();
  if (timed_out) return std::unexpected(fmt::format("connecting to {}:{} timed out", host, port));
  return std::unexpected(fmt::format("connecting to {}:{}: {}: {}", host, port, what, ec.message()));
}

// Resolves, connects and shakes hands, all on `strand`; the timer closes the
// socket (and stops the resolver) when the time-out passes first.
asio::awaitable<std::expected<std::unique_ptr<detail::ByteStream>, std::string>> open_stream(
    asio::any_io_executor strand, std::string host, std::uint16_t port, ClientOptions options) {
  using Socket = asio::ip::tcp::socket;
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(strand);
  std::shared_ptr<asio::ssl::stream<Socket>> tls;
  std::shared_ptr<Socket> plain;
  if (options.tls) tls = std::make_shared<asio::ssl::stream<Socket>>(strand, *options.tls);
  else plain = std::make_shared<Socket>(strand);
  Socket& socket = tls ? tls->next_layer() : *plain;

  auto pending = std::make_shared<bool>(true);
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer timer(strand, options.connect_timeout);
  arm_connect_timer(timer, pending, timed_out, resolver, tls, plain);
  asio::error_code ec;
  const std::string service = std::to_string(port);
  auto endpoints = co_await resolver->async_resolve(host, service,
                                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failure(timer, *pending, *timed_out, host, port, "resolve", ec);
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return connect_failure(timer, *pending, *timed_out, host, port, "connect", ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (!tls) {
    *pending = false;
    timer.cancel();
    co_return detail::plain_stream(std::move(*plain));
  }
  if (auto named = set_client_peer_name(tls->native_handle(),
                                        options.server_name.empty() ? host : options.server_name);
      !named) {
    *pending = false;
    timer.cancel();
    co_return std::unexpected(named.error());
  }
  co_await tls->async_handshake(asio::ssl::stream_base::client,
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return connect_failure(timer, *pending, *timed_out, host, port, "TLS handshake", ec);
  *pending = false;
  timer.cancel();
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(tls->native_handle(), &alpn, &alpn_len);
  if (alpn_len != 2 || alpn[0] != 'h' || alpn[1] != '2')
    co_return std::unexpected("the server did not agree to HTTP/2 (ALPN h2)");
  // The stream moves into its own object: the shared one is left empty.
  auto owned = std::make_unique<asio::ssl::stream<Socket>>(std::move(*tls));
  co_return detail::tls_stream(std::move(owned));
}

asio::awaitable<std::shared_ptr<H2Stream>> submit(const std::shared_ptr<H2Connection>& conn,
                                                  std::vector<Metadata::Entry> fields) {
  auto parking = std::make_shared<H2Stream>(); // never waited on: submitting does not wait
  auto attempt = [conn, fields = std::move(fields)]() -> std::optional<std::shared_ptr<H2Stream>> {
    return conn->submit_request(fields);
  };
  return conn->await_on_strand<std::shared_ptr<H2Stream>>(parking, std::move(attempt));
}

} // namespace

asio::awaitable<std::expected<std::unique_ptr<Client>, std::string>> Client::connect(
    std::string host, std::uint16_t port, ClientOptions options) {
  auto strand = asio::any_io_executor(asio::make_strand(co_await asio::this_coro::executor));
  auto opened_stream =
      co_await asio::co_spawn(strand, open_stream(strand, host, port, options), asio::use_awaitable);
  if (!opened_stream) co_return std::unexpected(opened_stream.error());
  auto io = std::move(*opened_stream);

  auto conn = std::make_shared<ClientConnection>(strand, std::move(io), H2Connection::Role::Client);
  // A named result: g++ 12 can mislay a coroutine frame around a co_await
  // inside a condition.
  const bool opened = co_await open_session(conn);
  if (!opened) co_return std::unexpected(conn->error());
  drive(conn);
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string authority = ipv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  co_return std::unique_ptr<Client>(new Client(conn, std::move(options), std::move(authority)));
}

asio::awaitable<std::unique_ptr<ClientCall>> Client::start_call(std::string path, Metadata metadata) {
  std::vector<Metadata::Entry> fields{{":method", "POST"},
                                      {":scheme", options_.tls ? "https" : "http"},
                                      {":path", std::move(path)},
                                      {":authority", authority_},
                                      {"te", "trailers"},
                                      {"content-type", "application/grpc"},
                                      {"user-agent", "wuv-grpc"}};
  if (options_.send_zstd) fields.emplace_back("grpc-encoding", "zstd");
  if (options_.accept_zstd) fields.emplace_back("grpc-accept-encoding", "zstd,identity");
  for (const auto& [name, value] : metadata) fields.emplace_back(name, wire_value(name, value));
  auto stream = co_await submit(conn_, std::move(fields));
  if (!stream) co_return nullptr;
  co_return std::make_unique<ClientCall>(conn_, std::move(stream), options_);
}

asio::awaitable<UnaryResponse> Client::unary(std::string path, std::string payload, Metadata metadata) {
  UnaryResponse response;
  auto call = co_await start_call(std::move(path), std::move(metadata));
  if (!call) {
    response.status = make_status(StatusCode::Unavailable, "connection closed");
    co_return response;
  }
  co_await call->write(std::move(payload));
  co_await call->close_send();
  std::optional<Status> fault;
  for (;;) {
    auto message = co_await call->read();
    if (!message) {
      fault = message.error();
      call->cancel();
      break;
    }
    if (!*message) break;
    response.messages.push_back(std::move(**message));
  }
  response.status = co_await call->finish();
  if (fault) response.status = *std::move(fault);
  response.head = call->raw_headers();
  response.raw_trailers = call->raw_trailers();
  response.trailers_only = call->trailers_only();
  co_return response;
}

} // namespace wuv_grpc
