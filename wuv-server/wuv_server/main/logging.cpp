#include "wuv_server/main/logging.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/trace_console.hpp"

namespace wuv_server::main {

wuv::trace::Level trace_level(LoggingLevel level) noexcept {
  using wuv::trace::Level;
  switch (level) {
  case LoggingLevel::Off: return Level::Off;
  case LoggingLevel::Error: return Level::Error;
  case LoggingLevel::Warn: return Level::Warn;
  case LoggingLevel::Info: return Level::Info;
  case LoggingLevel::Debug: return Level::Debug;
  case LoggingLevel::Trace: return Level::Trace;
  }
  return Level::Error;
}

wuv::trace::TraceExportSlot* setup_logging(const CliArgs& args) {
  if (args.task_console) {
    fmt::print(stderr, "The task console needs a server built with task tracing support.\n");
    wuv::panic("Task tracing is not available in this build");
  }
  auto filter = wuv::trace::filter_from_env_or_level(wuv::trace::kFilterEnvVar,
                                                      trace_level(args.logging_level));
  wuv::trace::ConsoleOptions console;
  console.colour = wuv::trace::colour_from_environment();
  std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
  layers.push_back(wuv::trace::make_console_layer(std::move(console)));
  auto slot = wuv::trace::install_default(std::move(filter), std::move(layers));
  if (!slot) wuv::panic(fmt::format("Failed to setup tracing: {}", slot.error()));
  return *slot;
}

} // namespace wuv_server::main
