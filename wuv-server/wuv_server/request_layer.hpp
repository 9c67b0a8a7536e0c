// The server-wide layer in front of the router: every call, the health
// service's included, passes it. It records the call-tracing events: DEBUG
// "finished processing request" when the response head is ready, DEBUG "end
// of stream" when a streamed response ends, and ERROR "response failed" when
// a call ends with any status other than OK.
#pragma once

#include "wuv_grpc/call.hpp"

namespace wuv_server::request_layer {

inline constexpr std::string_view kLogTarget = "wuv_server::request_layer";

wuv_grpc::CallHandler wrap(wuv_grpc::CallHandler next);

} // namespace wuv_server::request_layer
