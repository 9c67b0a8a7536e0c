#include "wuv_server/registration.hpp"

#include "wuv_grpc/router.hpp"
#include "wuv_server/network_api.hpp"
#include "wuv_server/request_layer.hpp"
#include "wuv_server/service_registry.hpp"

namespace wuv_server {
namespace {

// The methods of a service whose handlers exist; a method path missing here
// is answered with status 12 by the router.
std::vector<wuv_grpc::MethodRoute> built_methods(std::string_view service) {
  if (service == "WuvNetworkApi") return network_api::routes();
  return {};
}

} // namespace

void mark_all_serving(wuv_grpc::HealthTable& table) {
  for (const ServiceEntry& service : service_registry()) table.set_serving(service.name);
}

wuv::Result<wuv_grpc::CallHandler> register_all_services(
    std::optional<config::GrpcCompression> compression,
    std::shared_ptr<const wuv_grpc::HealthTable> health) {
  auto router = std::make_shared<wuv_grpc::Router>();
  for (const ServiceEntry& service : service_registry()) {
    const ServiceCompression encodings = compression_for(service, compression);
    wuv_grpc::ServiceRoute route;
    route.name = std::string(service.name);
    route.config.accept_zstd = encodings.accept_zstd;
    route.config.send_zstd = encodings.send_zstd;
    route.methods = built_methods(service.name);
    WUV_TRY(router->add_service(std::move(route)));
  }
  WUV_TRY(router->add_service(wuv_grpc::health_service(std::move(health))));
  return request_layer::wrap(wuv_grpc::make_call_handler(std::move(router)));
}

} // namespace wuv_server
