// Typed method adapters: they turn a service's per-method function over
// protobuf messages into the handler the router runs for that method. One
// template per call form (unary, server streaming, client streaming) applies
// the protocol rules every method shares: reading and decoding the request,
// the "Missing request message." answer, merging request trailers, encoding
// replies, passing a handler's status through, and ending only the one call
// (status 13) when a handler throws or panics.
//
// Only service stub code includes this header: it pulls in protobuf and Asio.
//
// Handler shapes (Req and Resp are protobuf message types):
//   unary:            awaitable<std::expected<Resp, Status>> fn(const CallContext&, Req)
//   server streaming: awaitable<Status> fn(const CallContext&, Req, ReplySink<Resp>&)
//   client streaming: awaitable<std::expected<Resp, Status>> fn(const CallContext&, RequestStream<Req>&)
// The function object is moved once into the method handler and shared by its
// calls; each call keeps it alive until the call ends.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <google/protobuf/message_lite.h>

#include "wuv_grpc/call.hpp"

namespace wuv_grpc {

// What a handler sees of its call besides the message.
struct CallContext {
  // For unary and server-streaming calls the headers carry the request's
  // trailers merged in (a trailer replaces a header of the same name).
  const RequestHead& head;
  const Extensions& extensions; // values the layers before routing attached
  // Sent as response headers, without the names the protocol reserves ("te",
  // "content-type", "grpc-message", "grpc-message-type", "grpc-status").
  Metadata& response_headers;
};


// The status a call ends with when its handler throws or panics; the cause is
// logged, not sent.
inline constexpr std::string_view kHandlerFailedMessage = "Internal error";
inline constexpr std::string_view kMissingRequestMessage = "Missing request message.";

namespace adapter_detail {

// Decodes `bytes` into `message`; a fault is status 13 with a text beginning
// "failed to decode Protobuf message: ".
std::expected<void, Status> decode(google::protobuf::MessageLite& message, std::string_view bytes);
std::expected<std::string, Status> encode(const google::protobuf::MessageLite& message);

// A trailer replaces every header of its name.
void merge_trailers(Metadata& headers, const Metadata& trailers);
void remove_reserved_headers(Metadata& headers);

// The untyped part of ReplySink.
class ReplyWriter {
public:
  explicit ReplyWriter(ServerCall& call) : call_(call) {}
  // Sends one encoded reply; false once the call can take no more. An
  // encoding fault closes the writer and becomes the call's status.
  asio::awaitable<bool> write(std::expected<std::string, Status> encoded);
  bool closed() const { return closed_ || call_.cancelled(); }
  bool client_gone() const { return client_gone_ || call_.cancelled(); }
  std::optional<Status> take_failure() { return std::exchange(failure_, std::nullopt); }

private:
  ServerCall& call_;
  bool started_ = false;
  bool closed_ = false;
  bool client_gone_ = false;
  std::optional<Status> failure_; // a reply that could not be encoded
};

} // namespace adapter_detail

// Where a server-streaming handler puts its replies. `send` suspends while the
// client takes no data, so a producer runs only as fast as its client reads.
// Once `send` returned false (the client went away, or a reply could not be
// encoded and the call will end with that fault) the handler stops producing
// and returns; its status is then not used.
template <class Resp>
class ReplySink {
public:
  explicit ReplySink(adapter_detail::ReplyWriter& writer) : writer_(writer) {}
  ReplySink(const ReplySink&) = delete;
  ReplySink& operator=(const ReplySink&) = delete;

  // The reply is encoded before this returns; it need not outlive the await.
  [[nodiscard]] asio::awaitable<bool> send(const Resp& reply) {
    // Named: g++ 12 mishandles a class prvalue argument of a coroutine.
    auto encoded = adapter_detail::encode(reply);
    return writer_.write(std::move(encoded));
  }
  // True once sending can no longer succeed; a producer that waits for
  // something else polls this.
  bool closed() const { return writer_.closed(); }

private:
  adapter_detail::ReplyWriter& writer_;
};

// The request messages of a client-streaming call, read and decoded as the
// handler pulls them. A message that does not decode is an error item and the
// stream goes on; a read fault (framing, size, encoding) is an error item that
// ends the stream. An empty stream is the handler's to judge.
template <class Req>
class RequestStream {
public:
  using Item = std::expected<Req, Status>;

  explicit RequestStream(ServerCall& call) : call_(call) {}
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  // The next item, or no value at the end of the stream.
  asio::awaitable<std::optional<Item>> next() {
    if (ended_) co_return std::nullopt;
    auto bytes = co_await call_.read_message();
    if (!bytes) {
      ended_ = true;
      co_return Item(std::unexpected(std::move(bytes).error()));
    }
    if (!bytes->has_value()) {
      ended_ = true;
      co_return std::nullopt;
    }
    Req message;
    if (auto decoded = adapter_detail::decode(message, **bytes); !decoded) {
      co_return Item(std::unexpected(std::move(decoded).error()));
    }
    co_return Item(std::move(message));
  }

private:
  ServerCall& call_;
  bool ended_ = false;
};

namespace adapter_detail {

template <class M>
concept Message = std::derived_from<M, google::protobuf::MessageLite> && std::default_initializable<M>;

// The call forms' common steps live in adapters.cpp, behind these small
// interfaces; the templates below only convert between them and the
// handler's own types.
using Encoded = std::expected<std::string, Status>;

struct SingleRequestMethod {
  virtual ~SingleRequestMethod() = default;
  virtual std::unique_ptr<google::protobuf::MessageLite> new_request() const = 0;
};
struct UnaryMethod : SingleRequestMethod {
  virtual asio::awaitable<Encoded> invoke(const CallContext& context,
                                          google::protobuf::MessageLite& request) const = 0;
};
struct ServerStreamingMethod : SingleRequestMethod {
  virtual asio::awaitable<Status> invoke(const CallContext& context,
                                         google::protobuf::MessageLite& request,
                                         ReplyWriter& writer) const = 0;
};
struct ClientStreamingMethod {
  virtual ~ClientStreamingMethod() = default;
  virtual asio::awaitable<Encoded> invoke(const CallContext& context, ServerCall& call) const = 0;
};

asio::awaitable<void> run_unary(std::shared_ptr<const UnaryMethod> method, ServerCall& call);
asio::awaitable<void> run_server_streaming(std::shared_ptr<const ServerStreamingMethod> method,
                                           ServerCall& call);
asio::awaitable<void> run_client_streaming(std::shared_ptr<const ClientStreamingMethod> method,
                                           ServerCall& call);

template <class Resp>
Encoded encode_result(const std::expected<Resp, Status>& result) {
  if (!result) return std::unexpected(result.error());
  return encode(*result);
}

template <class Req, class Resp, class F>
struct TypedUnary final : UnaryMethod {
  explicit TypedUnary(F f) : fn(std::move(f)) {}
  std::unique_ptr<google::protobuf::MessageLite> new_request() const override {
    return std::make_unique<Req>();
  }
  asio::awaitable<Encoded> invoke(const CallContext& context,
                                  google::protobuf::MessageLite& request) const override {
    const auto result = co_await fn(context, std::move(static_cast<Req&>(request)));
    co_return encode_result(result);
  }
  F fn;
};

template <class Req, class Resp, class F>
struct TypedServerStreaming final : ServerStreamingMethod {
  explicit TypedServerStreaming(F f) : fn(std::move(f)) {}
  std::unique_ptr<google::protobuf::MessageLite> new_request() const override {
    return std::make_unique<Req>();
  }
  asio::awaitable<Status> invoke(const CallContext& context, google::protobuf::MessageLite& request,
                                 ReplyWriter& writer) const override {
    ReplySink<Resp> sink(writer);
    Status status = co_await fn(context, std::move(static_cast<Req&>(request)), sink);
    co_return status;
  }
  F fn;
};

template <class Req, class Resp, class F>
struct TypedClientStreaming final : ClientStreamingMethod {
  explicit TypedClientStreaming(F f) : fn(std::move(f)) {}
  asio::awaitable<Encoded> invoke(const CallContext& context, ServerCall& call) const override {
    RequestStream<Req> stream(call);
    const auto result = co_await fn(context, stream);
    co_return encode_result(result);
  }
  F fn;
};

} // namespace adapter_detail

template <adapter_detail::Message Req, adapter_detail::Message Resp, class F>
  requires std::is_invocable_r_v<asio::awaitable<std::expected<Resp, Status>>, const F&,
                                 const CallContext&, Req>
CallHandler unary(F fn) {
  std::shared_ptr<const adapter_detail::UnaryMethod> method =
      std::make_shared<adapter_detail::TypedUnary<Req, Resp, F>>(std::move(fn));
  return [method](ServerCall& call) { return adapter_detail::run_unary(method, call); };
}

template <adapter_detail::Message Req, adapter_detail::Message Resp, class F>
  requires std::is_invocable_r_v<asio::awaitable<Status>, const F&, const CallContext&, Req,
                                 ReplySink<Resp>&>
CallHandler server_streaming(F fn) {
  std::shared_ptr<const adapter_detail::ServerStreamingMethod> method =
      std::make_shared<adapter_detail::TypedServerStreaming<Req, Resp, F>>(std::move(fn));
  return [method](ServerCall& call) { return adapter_detail::run_server_streaming(method, call); };
}

template <adapter_detail::Message Req, adapter_detail::Message Resp, class F>
  requires std::is_invocable_r_v<asio::awaitable<std::expected<Resp, Status>>, const F&,
                                 const CallContext&, RequestStream<Req>&>
CallHandler client_streaming(F fn) {
  std::shared_ptr<const adapter_detail::ClientStreamingMethod> method =
      std::make_shared<adapter_detail::TypedClientStreaming<Req, Resp, F>>(std::move(fn));
  return [method](ServerCall& call) { return adapter_detail::run_client_streaming(method, call); };
}

} // namespace wuv_grpc
