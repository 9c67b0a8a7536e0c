// The gRPC server transport: a TCP listener, TLS with ALPN h2, one HTTP/2
// session per connection on its own strand, and a `ServerCall` per request
// stream handed to the `CallHandler`, which runs as a coroutine on a strand of
// its own. Back-pressure both ways: a response writer waits while the client
// does not take data; an upload that is not read stalls its sender.
//
// Safety limits beyond the protocol: at most `max_concurrent_streams` streams
// per connection and a TLS handshake time-out.
//
// Thread safety: start and stop from any thread; the io_context may be run by
// several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "wuv_grpc/call.hpp"
#include "wuv_grpc/tls.hpp"

namespace wuv_grpc {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 50051; // 0: an ephemeral port, see Server::local_endpoint
  TlsContext tls;             // null: plaintext h2c, for tests only
  std::uint32_t max_concurrent_streams = 1000;
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
};

class Server {
public:
  // Binds and listens, then accepts on `executor` (an io_context's).
  static std::expected<std::unique_ptr<Server>, std::string> start(asio::any_io_executor executor,
                                                                   ServerOptions options,
                                                                   CallHandler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  asio::ip::tcp::endpoint local_endpoint() const;
  // Stops accepting and closes every connection; running calls see their
  // call cancelled. Idempotent.
  void stop();

  struct State;

private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

} // namespace wuv_grpc
