#include "wuv_grpc/adapters.hpp"

#include <climits>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/trace.hpp"

namespace wuv_grpc::adapter_detail {

inline constexpr std::string_view kLogTarget = "wuv_grpc::adapters";

namespace {

// The message's own name without its package, as decode faults name it.
std::string short_type_name(const google::protobuf::MessageLite& message) {
  std::string name = message.GetTypeName();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

} // namespace

std::expected<void, Status> decode(google::protobuf::MessageLite& message, std::string_view bytes) {
  const bool fits = bytes.size() <= static_cast<std::size_t>(INT_MAX);
  if (fits && message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return {};
  return std::unexpected(make_status(
      StatusCode::Internal, fmt::format("failed to decode Protobuf message: {}: invalid wire data",
                                        short_type_name(message))));
}

std::expected<std::string, Status> encode(const google::protobuf::MessageLite& message) {
  std::string bytes;
  if (message.SerializeToString(&bytes)) return bytes;
  // Only a message of 2 GiB or more gets here.
  return std::unexpected(make_status(
      StatusCode::Internal, fmt::format("failed to encode Protobuf message: {}", short_type_name(message))));
}

namespace {

// Reads the one request message of a unary or server-streaming call into
// `message`, then reads the request to its end, decoding further messages and
// dropping them. Returns the request head with the trailers merged in.
asio::awaitable<std::expected<RequestHead, Status>> read_single_request(
    ServerCall& call, google::protobuf::MessageLite& message) {
  auto first = co_await call.read_message();
  if (!first) co_return std::unexpected(std::move(first).error());
  if (!first->has_value()) {
    co_return std::unexpected(make_status(StatusCode::Internal, std::string(kMissingRequestMessage)));
  }
  if (auto decoded = decode(message, **first); !decoded) co_return std::unexpected(decoded.error());

  // Further messages are checked as strictly as the first, then dropped.
  std::unique_ptr<google::protobuf::MessageLite> extra;
  for (;;) {
    auto next = co_await call.read_message();
    if (!next) co_return std::unexpected(std::move(next).error());
    if (!next->has_value()) break;
    if (!extra) extra.reset(message.New());
    if (auto decoded = decode(*extra, **next); !decoded) co_return std::unexpected(decoded.error());
  }

  RequestHead head = call.head();
  merge_trailers(head.headers, call.request_trailers());
  co_return head;
}

} // namespace

void merge_trailers(Metadata& headers, const Metadata& trailers) {
  if (trailers.empty()) return;
  std::set<std::string_view> names;
  for (const auto& [name, value] : trailers) names.insert(name);
  for (std::string_view name : names) headers.remove(name);
  for (const auto& [name, value] : trailers) headers.add(name, value);
}

void remove_reserved_headers(Metadata& headers) {
  for (std::string_view name : {"te", "content-type", "grpc-message", "grpc-message-type", "grpc-status"}) {
    headers.remove(name);
  }
}

namespace {

// Logs the exception or panic a handler threw; returns the status to end its
// call with.
Status handler_failed(std::exception_ptr failure) {
  auto report = wuv::catch_panic([&] { std::rethrow_exception(failure); });
  WUV_ERROR("gRPC handler failed").field("error", report ? std::string() : report.error().display());
  return make_status(StatusCode::Internal, std::string(kHandlerFailedMessage));
}

// Answers a unary or client-streaming call with its encoded reply (one
// message, then status 0) or with its status.
asio::awaitable<void> answer(ServerCall& call, Encoded reply) {
  remove_reserved_headers(call.response_headers());
  if (!reply) {
    co_await call.finish(std::move(reply).error());
    co_return;
  }
  // Awaited results are named, never tested inside a condition, and
  // arguments are never class prvalues: g++ 12 builds a broken coroutine
  // frame for either.
  const bool sent = co_await call.write_message(std::move(*reply));
  if (!sent) co_return; // the client went away
  Status ok;
  co_await call.finish(std::move(ok));
}

} // namespace

asio::awaitable<void> run_unary(std::shared_ptr<const UnaryMethod> method, ServerCall& call) {
  const auto request = method->new_request();
  auto head = co_await read_single_request(call, *request);
  if (!head) {
    co_await call.finish(std::move(head).error());
    co_return;
  }
  Encoded reply;
  std::exception_ptr failure;
  try {
    const CallContext context{*head, call.extensions(), call.response_headers()};
    reply = co_await method->invoke(context, *request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply = std::unexpected(handler_failed(failure));
  co_await answer(call, std::move(reply));
}

asio::awaitable<void> run_server_streaming(std::shared_ptr<const ServerStreamingMethod> method,
                                           ServerCall& call) {
  const auto request = method->new_request();
  auto head = co_await read_single_request(call, *request);
  if (!head) {
    co_await call.finish(std::move(head).error());
    co_return;
  }
  ReplyWriter writer(call);
  Status status;
  std::exception_ptr failure;
  try {
    const CallContext context{*head, call.extensions(), call.response_headers()};
    status = co_await method->invoke(context, *request, writer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) status = handler_failed(failure);
  if (writer.client_gone()) co_return; // nobody left to answer
  if (auto fault = writer.take_failure()) status = std::move(*fault);
  remove_reserved_headers(call.response_headers());
  co_await call.finish(std::move(status));
}

asio::awaitable<void> run_client_streaming(std::shared_ptr<const ClientStreamingMethod> method,
                                           ServerCall& call) {
  Encoded reply;
  std::exception_ptr failure;
  try {
    const CallContext context{call.head(), call.extensions(), call.response_headers()};
    reply = co_await method->invoke(context, call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply = std::unexpected(handler_failed(failure));
  co_await answer(call, std::move(reply));
}

asio::awaitable<bool> ReplyWriter::write(std::expected<std::string, Status> encoded) {
  if (!closed() && !encoded) {
    failure_ = std::move(encoded).error();
    closed_ = true;
  }
  if (closed()) co_return false;
  if (!started_) {
    started_ = true;
    remove_reserved_headers(call_.response_headers());
  }
  const bool sent = co_await call_.write_message(std::move(*encoded)); // named: see answer()
  if (!sent) {
    closed_ = true;
    client_gone_ = true;
  }
  co_return sent;
}

} // namespace wuv_grpc::adapter_detail
