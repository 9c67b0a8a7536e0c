// The process-wide logging set-up of the program: console output on standard
// output behind one shared filter (directives from WUV_LOG when they parse,
// else the command-line level), and the empty trace-export slot that serving
// fills later.
#pragma once

#include "wuv/trace.hpp"
#include "wuv_server/cli_args.hpp"

namespace wuv_server::main {

wuv::trace::Level trace_level(LoggingLevel level) noexcept;

// Installs the logging default once per process and returns its trace-export
// slot. Refuses the task-console option (a message on standard error, then a
// panic); a second installation panics with "Failed to setup tracing".
wuv::trace::TraceExportSlot* setup_logging(const CliArgs& args);

} // namespace wuv_server::main
