// The serving path: listen address, certificate and key, health marking,
// registration of every service and the HTTP/2 listener with TLS. Serving runs
// until the transport fails; every failure comes back as an exit code.
#pragma once

#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv/trace.hpp"
#include "wuv_server/config.hpp"

namespace wuv_server::main {

// Runs the server of `config` until the transport fails. Returns the process
// exit code: the listen address and the certificate files are checked first
// (see the messages in the implementation); a failure to build TLS or to bind
// is logged as "Main server loop failed: {}" and ends with exit code 1.
// `telemetry` is the trace-export option; the export layer goes into `slot`.
int serve(const config::Config& config, const std::optional<std::string>& telemetry,
          wuv::trace::TraceExportSlot& slot);

} // namespace wuv_server::main
