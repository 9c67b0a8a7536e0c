#include "wuv_grpc/router.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace wuv_grpc {
namespace {

bool valid_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/?") == std::string_view::npos;
}

} // namespace

std::vector<Metadata::Entry> unknown_method_answer() {
  return {{"grpc-status", "12"}, {"content-type", std::string(kGrpcContentType)}};
}

std::vector<Metadata::Entry> unknown_service_answer() {
  return {{"content-type", std::string(kGrpcContentType)}, {"grpc-status", "12"}};
}

std::string_view routing_path(std::string_view path) noexcept {
  return path.substr(0, path.find('?'));
}

wuv::Result<void> Router::add_service(ServiceRoute service) {
  if (!valid_name(service.name)) {
    return std::unexpected(wuv::Report::message(
        fmt::format("invalid gRPC service name `{}`: it must be non-empty and hold neither '/' nor '?'",
                    service.name)));
  }
  std::string prefix = fmt::format("/{}/", service.name);
  const bool taken = std::any_of(services_.begin(), services_.end(),
                                 [&](const Service& s) { return s.prefix == prefix; });
  if (taken) {
    return std::unexpected(wuv::Report::message(
        fmt::format("gRPC service `{}` is already registered", service.name)));
  }

  Service entry{.prefix = std::move(prefix), .config = service.config, .methods = {}};
  entry.methods.reserve(service.methods.size());
  for (MethodRoute& method : service.methods) {
    if (!valid_name(method.name)) {
      return std::unexpected(wuv::Report::message(fmt::format(
          "invalid method name `{}` in gRPC service `{}`", method.name, service.name)));
    }
    std::string path = entry.prefix + method.name;
    const bool repeated = std::any_of(entry.methods.begin(), entry.methods.end(),
                                      [&](const Method& m) { return m.path == path; });
    if (repeated) {
      return std::unexpected(wuv::Report::message(fmt::format(
          "method `{}` appears twice in gRPC service `{}`", method.name, service.name)));
    }
    entry.methods.push_back(Method{.path = std::move(path), .handler = std::move(method.handler)});
  }
  services_.push_back(std::move(entry));
  return {};
}

asio::awaitable<void> Router::dispatch(ServerCall& call) const {
  const std::string_view path = routing_path(call.head().path);
  for (const Service& service : services_) {
    if (!path.starts_with(service.prefix)) continue;
    for (const Method& method : service.methods) {
      // Equal lengths first: most candidates are rejected without reading bytes.
      if (method.path.size() == path.size() && method.path == path) {
        call.configure(service.config);
        co_await method.handler(call);
        co_return;
      }
    }
    // Named: g++ 12 builds a broken coroutine frame for a class prvalue
    // argument inside a co_await.
    auto answer = unknown_method_answer();
    co_await call.finish_with_headers(std::move(answer));
    co_return;
  }
  auto answer = unknown_service_answer();
  co_await call.finish_with_headers(std::move(answer));
}

namespace {

asio::awaitable<void> dispatch_shared(std::shared_ptr<const Router> router, ServerCall& call) {
  co_await router->dispatch(call);
}

} // namespace

CallHandler make_call_handler(std::shared_ptr<const Router> router) {
  return [router = std::move(router)](ServerCall& call) { return dispatch_shared(router, call); };
}

} // namespace wuv_grpc
