#include "wuv_server/cli_args.hpp"

#include "wuv_server/build_info.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace wuv_server {
namespace {

constexpr std::array<std::string_view, 6> kLevelNames = {"Off", "Error", "Warn", "Info", "Debug", "Trace"};

constexpr std::string_view kTelemetryOption = "-t";
constexpr const char* kTelemetryEnv = "TELEMETRY";

// Thrown by the version flags' callbacks as soon as the flag is read, and
// caught in `parse`: a version request wins over whatever follows it.
struct VersionRequest {
  bool long_form;
};

CliExit usage_error(std::string_view message) {
  return CliExit{CliExit::Stream::Stderr,
                 fmt::format("error: {}\n\nUsage: wuv-server [OPTIONS] [SUBCOMMAND]\n\n"
                             "For more information try --help\n",
                             message),
                 2};
}

CliExit version_output(bool long_form) {
  std::string text = fmt::format("wuv-server {}\n", build_info::version);
  if (long_form) text += fmt::format("Commit hash: {}\n", build_info::commit_hash);
  return CliExit{CliExit::Stream::Stdout, std::move(text), 0};
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_uri_char(char c) {
  static constexpr std::string_view kOther = "-._~:/?#[]@!$&'()*+,;=";
  return is_alpha(c) || is_digit(c) || kOther.find(c) != std::string_view::npos;
}

// The URI syntax (scheme, authority, path, query): absolute URIs with a
// non-empty authority after "//", bare authorities ("host:port") and paths.
// Only the characters the syntax allows, percent escapes complete.
bool is_valid_uri(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_uri_char(c)) {
      return false;
    }
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return true;
  const std::string_view scheme = text.substr(0, separator);
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string_view rest = text.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty();
}

// An unsigned decimal integer with an optional leading "+" and nothing else,
// at most 2^64 - 1.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// -t takes its value only when joined with "=", and a bare -t must not take
// the next word; the general parser cannot express that, so the top-level
// words before the subcommand are scanned first and -t is taken out.
struct TelemetryScan {
  std::vector<std::string> remaining; // program name first
  std::optional<std::string> value;
  int count = 0;
};

TelemetryScan take_telemetry(int argc, const char* const* argv) {
  TelemetryScan scan;
  scan.remaining.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "wuv-server");
  bool top_level = true;
  bool value_expected = false; // the previous word was -c, --config or -l
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (top_level) {
      const bool option_like = arg.size() > 1 && arg.front() == '-';
      if (value_expected && !option_like) {
        value_expected = false;
      } else {
        value_expected = false;
        if (arg == kTelemetryOption) {
          ++scan.count;
          scan.value = std::string(kDefaultTelemetry);
          continue;
        }
        if (arg.starts_with("-t=")) {
          ++scan.count;
          scan.value = std::string(arg.substr(3));
          continue;
        }
        if (arg == "-c" || arg == "--config" || arg == "-l") {
          value_expected = true;
        } else if (arg == "--" || !option_like) {
          top_level = false; // a subcommand: everything after it is its own
        }
      }
    }
    scan.remaining.emplace_back(arg);
  }
  return scan;
}

std::string check_logging_level(const std::string& text) {
  if (logging_level_from_name(text)) return {};
  return fmt::format("invalid value '{}': possible values are {}", text, fmt::join(kLevelNames, ", "));
}

std::string check_url(const std::string& text) {
  return is_valid_uri(text) ? std::string() : fmt::format("invalid value '{}': not a valid URI", text);
}

std::string check_timeout(const std::string& text) {
  return parse_seconds(text) ? std::string()
                             : fmt::format("invalid value '{}': expected an unsigned number of seconds", text);
}

struct Definition {
  CLI::App app{"The WUV Database", "wuv-server"};
  CLI::App* maintenance = nullptr;
  CLI::App* health_check = nullptr;
  CLI::App* help = nullptr;

  std::string config;
  std::string logging_level = "Error";
  std::string telemetry_in_parser; // only reached by forms like -tVALUE, which are refused
  bool task_console = false;
  MaintenanceFlags flags;
  std::string url;
  std::string tls_ca_cert;
  std::string timeout = "1";
  std::string tls_server_name;

  Definition() {
    app.require_subcommand(0, 1);
    app.add_flag_callback("-V", [] { throw VersionRequest{false}; }, "Print version")->trigger_on_parse();
    app.add_flag_callback("--version", [] { throw VersionRequest{true}; }, "Print version and commit hash")
        ->trigger_on_parse();
    app.add_option("-c,--config", config, "Path to the WUV-Server config file")
        ->type_name("CONFIG")
        ->envname("CONFIG");
    app.add_option("-l", logging_level, "Logging level")
        ->type_name("LOGGING_LEVEL")
        ->check(check_logging_level, "Off|Error|Warn|Info|Debug|Trace")
        ->capture_default_str()
        ->envname("LOGGING_LEVEL");
    app.add_option(std::string(kTelemetryOption), telemetry_in_parser,
                   "Enable opentelemetry logging; -t alone: otlp://localhost:4317 (Env:TELEMETRY)")
        ->type_name("[=TELEMETRY]")
        ->expected(0, 1);
    app.add_flag("--task-console", task_console, "Enable support for the runtime's live task console");

    maintenance = app.add_subcommand("maintenance", "Maintenance mode for wuv-server");
    maintenance->add_flag("--reset-admin-password", flags.reset_admin_password,
                          "Resets the admin password back to the default value")
        ->envname("RESET_ADMIN_PASSWORD");
    maintenance->add_flag("--db-vacuum", flags.db_vacuum, "Perform VACUUM operation on non-oracle database")
        ->envname("DB_VACUUM");
    maintenance->add_flag("--check-db-orphans", flags.check_db_orphans,
                          "Check for orphaned tiles in the database (No corresponding files in WUV storage)")
        ->envname("CHECK_DB_ORPHANS");
    maintenance->add_flag("--check-storage-orphans", flags.check_storage_orphans,
                          "Check for orphaned files in the WUV storage directory (no corresponding tiles in DB)")
        ->envname("CHECK_STORAGE_ORPHANS");
    maintenance->add_flag("--delete-db-orphans", flags.delete_db_orphans, "Delete any orphaned tiles in the database")
        ->envname("DELETE_DB_ORPHANS");
    maintenance->add_flag("--delete-bad-version", flags.delete_bad_version,
                          "Delete any orphaned versions in the database")
        ->envname("DELETE_BAD_VERSION");
    maintenance->add_flag("--delete-storage-orphans", flags.delete_storage_orphans,
                          "Delete any orphaned files in the WUV storage directory")
        ->envname("DELETE_STORAGE_ORPHANS");
    maintenance->add_flag("--fix-grid-origins", flags.fix_grid_origins,
                          "Check for incorrect (offset) grid origins and fix them")
        ->envname("FIX_GRID_ORIGINS");

    health_check = app.add_subcommand(
        "health-check",
        "A healtheck subcommand that verifies that a wuv-server instance at the given URL is up and running");
    health_check->add_option("-u,--url", url, "Url of the server to check")
        ->type_name("URL")
        ->check(check_url, "URI")
        ->required()
        ->envname("URL");
    health_check
        ->add_option("--tls-ca-cert", tls_ca_cert,
                     "Optional certificate to use\n\nOtherwise the system certificate chain is used")
        ->type_name("TLS_CA_CERT")
        ->envname("TLS_CA_CERT");
    health_check->add_option("-t,--timeout", timeout, "Timeout in seconds")
        ->type_name("TIMEOUT")
        ->check(check_timeout, "SECONDS")
        ->capture_default_str()
        ->envname("TIMEOUT");
    health_check
        ->add_option("--tls-server-name", tls_server_name, "The tls server name to verify the certificate against")
        ->type_name("TLS_SERVER_NAME")
        ->envname("TLS_SERVER_NAME");

    // With a completion callback, a subcommand reads its environment
    // variables only when it is used: a stray DB_VACUUM or URL must not
    // disturb serving.
    maintenance->parse_complete_callback([] {});
    health_check->parse_complete_callback([] {});

    help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    help->allow_extras();
  }

  // The help text of `help [SUBCOMMAND]`.
  std::expected<std::string, CliExit> help_text() const {
    const auto words = help->remaining();
    if (words.empty()) return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    if (words.size() == 1) {
      for (CLI::App* sub : {maintenance, health_check}) {
        if (words.front() == sub->get_name()) return sub->help();
      }
    }
    return std::unexpected(usage_error(fmt::format("unrecognized subcommand '{}'", words.front())));
  }
};

} // namespace

std::string_view logging_level_name(LoggingLevel level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  return index < kLevelNames.size() ? kLevelNames[index] : std::string_view("Unknown");
}

std::optional<LoggingLevel> logging_level_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (kLevelNames[i] == name) return static_cast<LoggingLevel>(i);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> CliArgs::parse_telemetry(std::string_view text) {
  if (text.empty() || text.starts_with("otlp://") || text.starts_with("file://")) return std::string(text);
  return std::unexpected(fmt::format(
      "Invalid telemetry specification: {}. Either try 'otlp://localhost:4317' or specify a logging "
      "directory with `file:///path/to/logging/directory`",
      text));
}

std::expected<CliArgs, CliExit> CliArgs::parse(int argc, const char* const* argv) {
  TelemetryScan scan = take_telemetry(argc, argv);
  Definition def;
  try {
    std::vector<std::string> reversed(scan.remaining.rbegin(), scan.remaining.rend() - 1);
    def.app.parse(reversed);
  } catch (const VersionRequest& request) {
    return std::unexpected(version_output(request.long_form));
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(CliExit{CliExit::Stream::Stdout, def.app.help(), 0});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(CliExit{CliExit::Stream::Stdout, def.app.help("", CLI::AppFormatMode::All), 0});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(usage_error(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(usage_error(e.what()));
  }

  if (def.help->parsed()) {
    auto text = def.help_text();
    if (!text) return std::unexpected(std::move(text).error());
    return std::unexpected(CliExit{CliExit::Stream::Stdout, std::move(*text), 0});
  }
  if (def.app.count(std::string(kTelemetryOption)) > 0) {
    return std::unexpected(usage_error("the value of -t must be joined to it with '=' (-t=TELEMETRY)"));
  }
  if (scan.count > 1) {
    return std::unexpected(usage_error("the argument '-t' cannot be used more than once"));
  }
  if (scan.count == 0) {
    const char* env = std::getenv(kTelemetryEnv);
    if (env != nullptr && *env != '\0') scan.value = std::string(env);
  }

  CliArgs args;
  if (scan.value) {
    auto checked = parse_telemetry(*scan.value);
    if (!checked) {
      return std::unexpected(usage_error(fmt::format("invalid value '{}' for -t: {}", *scan.value, checked.error())));
    }
    args.telemetry = std::move(*checked);
  }
  if (def.app.count("--config") > 0) args.config = def.config;
  // Checked by the parser already; an unknown name cannot get here.
  args.logging_level = logging_level_from_name(def.logging_level).value_or(LoggingLevel::Error);
  args.task_console = def.task_console;

  if (def.maintenance->parsed()) {
    args.command = def.flags;
  } else if (def.health_check->parsed()) {
    HealthCheck check;
    check.url = def.url;
    if (def.health_check->count("--tls-ca-cert") > 0) check.tls_ca_cert = def.tls_ca_cert;
    if (def.health_check->count("--tls-server-name") > 0) check.tls_server_name = def.tls_server_name;
    check.timeout = parse_seconds(def.timeout).value_or(1);
    args.command = std::move(check);
  }
  return args;
}

std::expected<std::string, CliExit> require_config(const CliArgs& args) {
  if (args.config) return *args.config;
  return std::unexpected(CliExit{CliExit::Stream::Stderr, fmt::format("{}\n", kMissingConfigText), 1});
}

} // namespace wuv_server
