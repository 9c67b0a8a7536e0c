#include "wuv_server/network_api.hpp"

#include "wuv/trace.hpp"
#include "wuv_server/build_info.hpp"

namespace wuv_server::network_api {

// Both methods require access level 1 of the caller. The check needs the
// authenticated user that the authentication layer attaches to every call;
// until that layer exists no user is attached and there is nothing to check.

asio::awaitable<std::expected<GetVersionResponse, wuv_grpc::Status>> get_version(
    const wuv_grpc::CallContext&, GetVersionRequest) {
  auto span = WUV_INFO_SPAN("get_version").entered();
  GetVersionResponse response;
  response.set_version_number(1);
  response.set_version(std::string(build_info::version));
  co_return response;
}

asio::awaitable<std::expected<GetBuildInfoResponse, wuv_grpc::Status>> get_build_info(
    const wuv_grpc::CallContext&, GetVersionRequest) {
  auto span = WUV_INFO_SPAN("get_build_info").entered();
  GetBuildInfoResponse response;
  response.set_version(std::string(build_info::version));
  response.set_revision(std::string(build_info::commit_hash));
  co_return response;
}

std::vector<wuv_grpc::MethodRoute> routes() {
  std::vector<wuv_grpc::MethodRoute> methods;
  methods.push_back({"get_version", wuv_grpc::unary<GetVersionRequest, GetVersionResponse>(get_version)});
  methods.push_back(
      {"get_build_info", wuv_grpc::unary<GetVersionRequest, GetBuildInfoResponse>(get_build_info)});
  return methods;
}

} // namespace wuv_server::network_api
