// The transport of the OTLP trace export: each export is one unary gRPC call
// over plaintext HTTP/2 to the collector, made on the calling (export) thread.
//
// Thread-safety: a sender may be called from one thread at a time; each call
// uses its own connection, so a collector that restarts costs one batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "wuv_helper/opentelemetry_helper.hpp"

namespace wuv_grpc {

struct OtlpTarget {
  std::string host; // without IPv6 brackets
  std::uint16_t port = 80;
};

// "http://host[:port][/path]": the path plays no part in a gRPC call.
std::expected<OtlpTarget, std::string> parse_otlp_endpoint(std::string_view endpoint);

// OTEL_EXPORTER_OTLP_TRACES_TIMEOUT, else OTEL_EXPORTER_OTLP_TIMEOUT
// (milliseconds), else 10 seconds.
std::chrono::milliseconds otlp_timeout_from_env();

// A sender that connects, makes the call and closes within `timeout`; true
// when the collector answered with status OK. Building it makes no connection.
std::expected<wuv_helper::opentelemetry_helper::OtlpSender, std::string> make_otlp_sender(
    std::string_view endpoint, std::chrono::milliseconds timeout);

// `make_otlp_sender` with the time-out from the environment, for `setup_otlp`.
wuv_helper::opentelemetry_helper::OtlpSenderFactory otlp_sender_factory();

} // namespace wuv_grpc
