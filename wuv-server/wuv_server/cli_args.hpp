// The server's command line: what the process does (serve, maintenance mode,
// health check of another server) and the few settings that are not in the
// configuration file. Parsing never prints and never exits: help, version and
// usage errors come back as a `CliExit` that the program's entry carries out,
// so that every outcome can be tested. Every option also reads an environment
// variable when it is not given (`CONFIG`, `LOGGING_LEVEL`, `TELEMETRY`, the
// maintenance flags, `URL`, `TLS_CA_CERT`, `TLS_SERVER_NAME`, `TIMEOUT`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wuv_server {

enum class LoggingLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "Off", "Error", ...: the command-line spelling.
std::string_view logging_level_name(LoggingLevel level) noexcept;
// Exactly one of the six names, letter case significant.
std::optional<LoggingLevel> logging_level_from_name(std::string_view name) noexcept;

// The flags of the `maintenance` subcommand, in their fixed order. Several may
// be set; the maintenance mode decides which one runs.
struct MaintenanceFlags {
  bool reset_admin_password = false;
  bool db_vacuum = false;
  bool check_db_orphans = false;
  bool check_storage_orphans = false;
  bool delete_db_orphans = false;
  bool delete_bad_version = false;
  bool delete_storage_orphans = false;
  bool fix_grid_origins = false;
  friend bool operator==(const MaintenanceFlags&, const MaintenanceFlags&) = default;
};

// The `health-check` subcommand.
struct HealthCheck {
  std::string url;                            // checked as a URI
  std::optional<std::string> tls_ca_cert;     // path as written; absent: system roots
  std::uint64_t timeout = 1;                  // seconds
  std::optional<std::string> tls_server_name; // absent: the URL's host
  friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};

using CliCommand = std::variant<MaintenanceFlags, HealthCheck>;

// What the program's entry does instead of running: write `text` to the
// stream and exit with `exit_code` (0 after help or version, 2 for a usage
// error, 1 for a missing configuration).
struct CliExit {
  enum class Stream : std::uint8_t { Stdout, Stderr };
  Stream stream = Stream::Stderr;
  std::string text; // ends with a line break
  int exit_code = 2;
  friend bool operator==(const CliExit&, const CliExit&) = default;
};

inline constexpr std::string_view kDefaultTelemetry = "otlp://localhost:4317";
inline constexpr std::string_view kMissingConfigText = "Require a config, but no config was provided";

struct CliArgs {
  std::optional<std::string> config;     // path of the TOML file, as written
  LoggingLevel logging_level = LoggingLevel::Error;
  std::optional<std::string> telemetry;  // absent: no trace export
  bool task_console = false;             // asked for, then refused by the logging set-up
  std::optional<CliCommand> command;     // absent: serve

  friend bool operator==(const CliArgs&, const CliArgs&) = default;

  // `argv[0]` is the program name. Reads the environment fallbacks from the
  // process environment.
  static std::expected<CliArgs, CliExit> parse(int argc, const char* const* argv);

  // The value check of -t: empty, "otlp://…" or "file://…" come back
  // unchanged; anything else gives the rejection text.
  static std::expected<std::string, std::string> parse_telemetry(std::string_view text);
};

// The configuration path that serving and the maintenance mode need, or the
// refusal (missing-configuration text on stderr, exit code 1).
std::expected<std::string, CliExit> require_config(const CliArgs& args);

} // namespace wuv_server
