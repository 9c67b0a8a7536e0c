// Entry point of the wuv-server program: the command line, the logging
// set-up, then one of the three branches (serving, maintenance, health check).
#include <cstdio>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv_helper/gdal_helper.hpp"
#include "wuv_server/cli_args.hpp"
#include "wuv_server/config.hpp"
#include "wuv_server/main/health_check.hpp"
#include "wuv_server/main/logging.hpp"
#include "wuv_server/main/serve.hpp"
#include "wuv_server/maintenance/exit_code.hpp"

namespace {

// A fatal stop: the message on standard error and exit status 101.
constexpr int kFatalExitCode = 101;

int run(int argc, char** argv) {
  auto args = wuv_server::CliArgs::parse(argc, argv);
  if (!args) {
    auto* stream = args.error().stream == wuv_server::CliExit::Stream::Stdout ? stdout : stderr;
    fmt::print(stream, "{}", args.error().text);
    return args.error().exit_code;
  }
  wuv::trace::TraceExportSlot* export_slot = wuv_server::main::setup_logging(*args);

  if (args->command) {
    if (const auto* check = std::get_if<wuv_server::HealthCheck>(&*args->command))
      return wuv_server::main::run_health_check(*check);
    fmt::print(stderr, "The maintenance mode is not available in this build yet.\n");
    return 2;
  }

  auto config_path = wuv_server::require_config(*args);
  if (!config_path) {
    fmt::print(stderr, "{}", config_path.error().text);
    return config_path.error().exit_code;
  }
  auto config = wuv_server::config::load_config(*config_path);
  if (!config) {
    fmt::print("{}\n", config.error().full());
    return wuv_server::maintenance::exit_code_for_error(config.error());
  }
  // The spatial-reference library's data directory; a temporary one lives as
  // long as its guard, that is until the process ends.
  const auto env = config->environment.value_or(wuv_server::config::EnvConfig{});
  std::optional<std::filesystem::path> internal_gdal_path;
  if (env.internal_gdal_path) internal_gdal_path = *env.internal_gdal_path;
  auto gdal_dir = wuv_helper::gdal_helper::setup_gdal(env.grid_path, env.gdal_data, internal_gdal_path);
  if (!gdal_dir) {
    fmt::print("{}\n", gdal_dir.error().full());
    return wuv_server::maintenance::exit_code_for_error(gdal_dir.error());
  }
  return wuv_server::main::serve(*config, args->telemetry, *export_slot);
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const wuv::Panic& panic) {
    fmt::print(stderr, "fatal: {} ({}:{})\n", panic.message, panic.where.file_name(),
               panic.where.line());
  } catch (const std::exception& e) {
    fmt::print(stderr, "fatal: {}\n", e.what());
  }
  return kFatalExitCode;
}
