#include "wuv_grpc/health.hpp"

#include <mutex>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "proto/grpc/health/v1/health.pb.h"
#include "wuv_grpc/adapters.hpp"

namespace wuv_grpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

HealthCheckResponse response_for(ServingStatus status) {
  HealthCheckResponse response;
  response.set_status(static_cast<HealthCheckResponse::ServingStatus>(status));
  return response;
}

Status unknown_service() {
  return make_status(StatusCode::NotFound, std::string(kHealthUnknownServiceMessage));
}

struct Check {
  std::shared_ptr<const HealthTable> table;

  asio::awaitable<std::expected<HealthCheckResponse, Status>> operator()(
      const CallContext&, HealthCheckRequest request) const {
    const auto status = table->status(request.service());
    if (!status) co_return std::unexpected(unknown_service());
    co_return response_for(*status);
  }
};

struct Watch {
  std::shared_ptr<const HealthTable> table;
  std::chrono::milliseconds poll_interval;

  // The call interface offers no wait for the client's reset, so an idle
  // watch wakes now and then to look for it (and for a changed status).
  asio::awaitable<Status> operator()(const CallContext&, HealthCheckRequest request,
                                     ReplySink<HealthCheckResponse>& sink) const {
    auto status = table->status(request.service());
    if (!status) co_return unknown_service();
    const HealthCheckResponse first = response_for(*status);
    // Awaited results are named: g++ 12 builds a broken coroutine frame for a
    // co_await inside a condition.
    const bool sent = co_await sink.send(first);
    if (!sent) co_return make_status(StatusCode::Cancelled, "watch ended");
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!sink.closed()) {
      timer.expires_after(poll_interval);
      asio::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break; // the call is being torn down
      const auto now = table->status(request.service());
      if (now && *now != *status) {
        status = now;
        const HealthCheckResponse changed = response_for(*status);
        const bool delivered = co_await sink.send(changed);
        if (!delivered) break;
      }
    }
    co_return make_status(StatusCode::Cancelled, "watch ended");
  }
};

} // namespace

HealthTable::HealthTable() { statuses_.emplace("", ServingStatus::Serving); }

void HealthTable::set_status(std::string_view service, ServingStatus status) {
  std::unique_lock lock(mutex_);
  statuses_.insert_or_assign(std::string(service), status);
}

std::optional<ServingStatus> HealthTable::status(std::string_view service) const {
  std::shared_lock lock(mutex_);
  const auto it = statuses_.find(service);
  if (it == statuses_.end()) return std::nullopt;
  return it->second;
}

ServiceRoute health_service(std::shared_ptr<const HealthTable> table, HealthOptions options) {
  ServiceRoute route{.name = std::string(kHealthServiceName), .config = CallConfig{}, .methods = {}};
  route.methods.push_back(MethodRoute{
      .name = "Check",
      .handler = unary<HealthCheckRequest, HealthCheckResponse>(Check{table}),
  });
  route.methods.push_back(MethodRoute{
      .name = "Watch",
      .handler = server_streaming<HealthCheckRequest, HealthCheckResponse>(
          Watch{std::move(table), options.watch_poll_interval}),
  });
  return route;
}

} // namespace wuv_grpc
