// Registration of the server's services: the health marking of every registry
// name, and the router with the request layer, the 33 services in registry
// order (each with the methods built so far; the others answer status 12) and
// the health service last.
#pragma once

#include <memory>
#include <optional>

#include "wuv/report.hpp"
#include "wuv_grpc/call.hpp"
#include "wuv_grpc/health.hpp"
#include "wuv_server/config.hpp"

namespace wuv_server {

// Sets every registry name SERVING, one after another in registry order.
void mark_all_serving(wuv_grpc::HealthTable& table);

// The call handler of the server: the request layer around the router.
wuv::Result<wuv_grpc::CallHandler> register_all_services(
    std::optional<config::GrpcCompression> compression,
    std::shared_ptr<const wuv_grpc::HealthTable> health);

} // namespace wuv_server
