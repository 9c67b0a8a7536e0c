// Handlers of WuvNetworkApi: the version and build information of this
// server, and the routes that register them.
#pragma once

#include <expected>
#include <vector>

#include <asio/awaitable.hpp>

#include "proto/network.pb.h"
#include "wuv_grpc/adapters.hpp"
#include "wuv_grpc/router.hpp"

namespace wuv_server::network_api {

inline constexpr std::string_view kLogTarget = "wuv_server::network_api";

// GetVersionResponse { version_number: 1, version: "3.18.1" }.
asio::awaitable<std::expected<GetVersionResponse, wuv_grpc::Status>> get_version(
    const wuv_grpc::CallContext& call, GetVersionRequest request);

// GetBuildInfoResponse { version: "3.18.1", revision: <12-digit commit hash> }.
asio::awaitable<std::expected<GetBuildInfoResponse, wuv_grpc::Status>> get_build_info(
    const wuv_grpc::CallContext& call, GetVersionRequest request);

// The methods of WuvNetworkApi for the router.
std::vector<wuv_grpc::MethodRoute> routes();

} // namespace wuv_server::network_api
