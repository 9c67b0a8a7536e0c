#include "wuv_server/cli_args.hpp"

#include "wuv_server/build_info.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every variable the parser reads, cleared for the test and restored after.
constexpr const char* kParserEnv[] = {"CONFIG",           "LOGGING_LEVEL",         "TELEMETRY",
                                      "RESET_ADMIN_PASSWORD", "DB_VACUUM",         "CHECK_DB_ORPHANS",
                                      "CHECK_STORAGE_ORPHANS", "DELETE_DB_ORPHANS", "DELETE_BAD_VERSION",
                                      "DELETE_STORAGE_ORPHANS", "FIX_GRID_ORIGINS", "URL",
                                      "TLS_CA_CERT",      "TLS_SERVER_NAME",       "TIMEOUT"};

class Environment {
public:
  explicit Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kParserEnv) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name, value, 1);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::expected<CliArgs, CliExit> parse(std::vector<std::string> words) {
  std::vector<const char*> argv{"wuv-server"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return CliArgs::parse(static_cast<int>(argv.size()), argv.data());
}

struct AcceptCase {
  std::string name;
  std::vector<std::string> words;
  std::vector<std::pair<const char*, const char*>> env;
  CliArgs expected;
};

CliArgs serving(std::string config) {
  CliArgs args;
  args.config = std::move(config);
  return args;
}

template <class F>
CliArgs with(CliArgs args, F change) {
  change(args);
  return args;
}

HealthCheck check_of(std::string url) {
  HealthCheck check;
  check.url = std::move(url);
  return check;
}

class CliAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CliAcceptTest, ParsesIntoTheRecord) {
  const AcceptCase& c = GetParam();
  Environment env({});
  for (const auto& [name, value] : c.env) setenv(name, value, 1);
  auto args = parse(c.words);
  ASSERT_TRUE(args.has_value()) << args.error().text;
  EXPECT_EQ(*args, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliAcceptTest,
    ::testing::Values(
        AcceptCase{"ConfigOnly", {"-c", "wuv.toml"}, {}, serving("wuv.toml")},
        AcceptCase{"LongConfigWithEquals", {"--config=/etc/wuv.toml"}, {}, serving("/etc/wuv.toml")},
        AcceptCase{"NoConfigLeavesItToTheLoader", {}, {}, CliArgs{}},
        AcceptCase{"ConfigFromEnvironment", {}, {{"CONFIG", "env.toml"}}, serving("env.toml")},
        AcceptCase{"CommandLineBeatsEnvironment", {"-c", "cli.toml"}, {{"CONFIG", "env.toml"}}, serving("cli.toml")},
        AcceptCase{"EveryLevelName",
                   {"-c", "x", "-l", "Trace"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.logging_level = LoggingLevel::Trace; })},
        AcceptCase{"LevelOff",
                   {"-l", "Off", "-c", "x"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.logging_level = LoggingLevel::Off; })},
        AcceptCase{"LevelFromEnvironment",
                   {"-c", "x"},
                   {{"LOGGING_LEVEL", "Debug"}},
                   with(serving("x"), [](CliArgs& a) { a.logging_level = LoggingLevel::Debug; })},
        AcceptCase{"BareTelemetryIsTheLocalCollector",
                   {"-c", "x", "-t"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = "otlp://localhost:4317"; })},
        AcceptCase{"TelemetryBeforeConfig",
                   {"-t", "-c", "x"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = "otlp://localhost:4317"; })},
        AcceptCase{"JoinedOtlpTelemetry",
                   {"-c", "x", "-t=otlp://collector:4317"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = "otlp://collector:4317"; })},
        AcceptCase{"JoinedFileTelemetry",
                   {"-t=file:///var/log/wuv", "-c", "x"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = "file:///var/log/wuv"; })},
        AcceptCase{"EmptyJoinedTelemetry",
                   {"-c", "x", "-t="},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = ""; })},
        AcceptCase{"TelemetryFromEnvironment",
                   {"-c", "x"},
                   {{"TELEMETRY", "file:///tmp/t"}},
                   with(serving("x"), [](CliArgs& a) { a.telemetry = "file:///tmp/t"; })},
        AcceptCase{"TaskConsoleFlag",
                   {"-c", "x", "--task-console"},
                   {},
                   with(serving("x"), [](CliArgs& a) { a.task_console = true; })},
        AcceptCase{"MaintenanceWithoutConfigOrFlags",
                   {"maintenance"},
                   {},
                   with(CliArgs{}, [](CliArgs& a) { a.command = MaintenanceFlags{}; })},
        AcceptCase{"MaintenanceWithConfigBeforeIt",
                   {"-c", "x", "maintenance", "--db-vacuum"},
                   {},
                   with(serving("x"),
                        [](CliArgs& a) {
                          MaintenanceFlags f;
                          f.db_vacuum = true;
                          a.command = f;
                        })},
        AcceptCase{"SeveralMaintenanceFlags",
                   {"maintenance", "--db-vacuum", "--fix-grid-origins", "--reset-admin-password"},
                   {},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          MaintenanceFlags f;
                          f.reset_admin_password = true;
                          f.db_vacuum = true;
                          f.fix_grid_origins = true;
                          a.command = f;
                        })},
        AcceptCase{"MaintenanceFlagsFromEnvironment",
                   {"maintenance", "--check-db-orphans"},
                   {{"DELETE_STORAGE_ORPHANS", "1"}, {"DELETE_BAD_VERSION", "true"}, {"DB_VACUUM", "false"}},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          MaintenanceFlags f;
                          f.check_db_orphans = true;
                          f.delete_bad_version = true;
                          f.delete_storage_orphans = true;
                          a.command = f;
                        })},
        AcceptCase{"SubcommandEnvironmentIgnoredWhenServing",
                   {"-c", "x"},
                   {{"DB_VACUUM", "not a flag value"}, {"URL", "not a uri"}, {"TIMEOUT", "soon"}},
                   serving("x")},
        AcceptCase{"HealthCheckDefaults",
                   {"health-check", "-u", "https://localhost:50051"},
                   {},
                   with(CliArgs{}, [](CliArgs& a) { a.command = check_of("https://localhost:50051"); })},
        AcceptCase{"HealthCheckEveryOption",
                   {"health-check", "--url=https://wuv.example:443/", "--tls-ca-cert", "ca.pem", "-t", "+30",
                    "--tls-server-name", "wuv.example"},
                   {},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          HealthCheck h = check_of("https://wuv.example:443/");
                          h.tls_ca_cert = "ca.pem";
                          h.timeout = 30;
                          h.tls_server_name = "wuv.example";
                          a.command = h;
                        })},
        AcceptCase{"HealthCheckZeroAndLargestTimeout",
                   {"health-check", "-u", "https://h", "--timeout", "18446744073709551615"},
                   {},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          HealthCheck h = check_of("https://h");
                          h.timeout = UINT64_MAX;
                          a.command = h;
                        })},
        AcceptCase{"HealthCheckFromEnvironment",
                   {"health-check"},
                   {{"URL", "https://env:1"}, {"TIMEOUT", "0"}, {"TLS_CA_CERT", "env.pem"}, {"TLS_SERVER_NAME", "n"}},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          HealthCheck h = check_of("https://env:1");
                          h.timeout = 0;
                          h.tls_ca_cert = "env.pem";
                          h.tls_server_name = "n";
                          a.command = h;
                        })},
        AcceptCase{"HealthCheckTimeoutFlagIsNotTelemetry",
                   {"-t", "health-check", "-u", "https://h", "-t", "5"},
                   {},
                   with(CliArgs{},
                        [](CliArgs& a) {
                          a.telemetry = "otlp://localhost:4317";
                          HealthCheck h = check_of("https://h");
                          h.timeout = 5;
                          a.command = h;
                        })}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

struct RefuseCase {
  std::string name;
  std::vector<std::string> words;
  std::vector<std::pair<const char*, const char*>> env;
  std::string message_part; // a part of the error line
};

class CliRefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(CliRefuseTest, IsAUsageErrorWithStatusTwo) {
  const RefuseCase& c = GetParam();
  Environment env({});
  for (const auto& [name, value] : c.env) setenv(name, value, 1);
  auto args = parse(c.words);
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().exit_code, 2);
  EXPECT_EQ(args.error().stream, CliExit::Stream::Stderr);
  EXPECT_THAT(args.error().text, StartsWith("error: "));
  EXPECT_THAT(args.error().text, HasSubstr(c.message_part));
  EXPECT_THAT(args.error().text, HasSubstr("Usage: wuv-server"));
}

constexpr const char* kTelemetryRejection =
    "Invalid telemetry specification: http://x. Either try 'otlp://localhost:4317' or specify a logging "
    "directory with `file:///path/to/logging/directory`";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefuseTest,
    ::testing::Values(
        RefuseCase{"LowerCaseLevel", {"-c", "x", "-l", "info"}, {}, "invalid value 'info'"},
        RefuseCase{"LevelFromEnvironmentChecked", {"-c", "x"}, {{"LOGGING_LEVEL", "verbose"}}, "'verbose'"},
        RefuseCase{"TelemetryWithOtherScheme", {"-c", "x", "-t=http://x"}, {}, kTelemetryRejection},
        RefuseCase{"TelemetryFromEnvironmentChecked", {"-c", "x"}, {{"TELEMETRY", "http://x"}}, kTelemetryRejection},
        RefuseCase{"TelemetryTakesNoValueFromTheNextWord", {"-c", "x", "-t", "otlp://c:4317"}, {}, "otlp://c:4317"},
        RefuseCase{"TelemetryValueNotJoinedWithEquals", {"-c", "x", "-totlp://c:4317"}, {}, "joined to it with '='"},
        RefuseCase{"TelemetryTwice", {"-c", "x", "-t", "-t=file:///a"}, {}, "more than once"},
        RefuseCase{"ConfigAfterTheSubcommand", {"maintenance", "-c", "x"}, {}, "-c"},
        RefuseCase{"ConfigWithoutValue", {"-c"}, {}, "config"},
        RefuseCase{"ConfigFollowedByAnOption", {"-c", "-t=x"}, {}, "config"},
        RefuseCase{"UnknownOption", {"-c", "x", "--verbose"}, {}, "--verbose"},
        RefuseCase{"UnknownSubcommand", {"-c", "x", "serve"}, {}, "serve"},
        RefuseCase{"TwoSubcommands", {"maintenance", "health-check"}, {}, "health-check"},
        RefuseCase{"MaintenanceFlagFromEnvironmentChecked", {"maintenance"}, {{"DB_VACUUM", "maybe"}}, "--db-vacuum"},
        RefuseCase{"UnknownMaintenanceFlag", {"maintenance", "--vacuum"}, {}, "--vacuum"},
        RefuseCase{"HealthCheckWithoutUrl", {"health-check"}, {}, "url"},
        RefuseCase{"HealthCheckBadUrl", {"health-check", "-u", "not a url"}, {}, "not a valid URI"},
        RefuseCase{"HealthCheckUrlWithoutHost", {"health-check", "-u", "https://"}, {}, "not a valid URI"},
        RefuseCase{"HealthCheckNegativeTimeout", {"health-check", "-u", "https://h", "-t", "-5"}, {}, "-t"},
        RefuseCase{"HealthCheckFractionalTimeout", {"health-check", "-u", "https://h", "-t", "1.5"}, {}, "'1.5'"},
        RefuseCase{"HealthCheckTimeoutTooLarge",
                   {"health-check", "-u", "https://h", "-t", "18446744073709551616"},
                   {},
                   "'18446744073709551616'"},
        RefuseCase{"HealthCheckTimeoutFromEnvironmentChecked",
                   {"health-check", "-u", "https://h"},
                   {{"TIMEOUT", "soon"}},
                   "'soon'"},
        RefuseCase{"HelpForUnknownSubcommand", {"help", "serve"}, {}, "serve"}),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return info.param.name; });

TEST(CliArgsTest, ShortVersionPrintsNameAndVersion) {
  Environment env({});
  auto args = parse({"-V"});
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error(), (CliExit{CliExit::Stream::Stdout, "wuv-server 3.18.1\n", 0}));
}

TEST(CliArgsTest, LongVersionAddsTheCommitHash) {
  Environment env({});
  auto args = parse({"--version"});
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error(),
            (CliExit{CliExit::Stream::Stdout,
                     fmt::format("wuv-server 3.18.1\nCommit hash: {}\n", build_info::commit_hash), 0}));
}

TEST(CliArgsTest, VersionWinsOverAMissingRequiredValue) {
  Environment env({});
  auto args = parse({"-V", "health-check"});
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().exit_code, 0);
}

struct HelpCase {
  std::vector<std::string> words;
  std::string must_contain;
};

TEST(CliArgsTest, HelpGoesToStdoutWithStatusZero) {
  Environment env({});
  for (const HelpCase& c : std::vector<HelpCase>{
           {{"-h"}, "The WUV Database"},
           {{"--help"}, "Path to the WUV-Server config file"},
           {{"help"}, "Enable opentelemetry logging"},
           {{"help", "maintenance"}, "Resets the admin password back to the default value"},
           {{"maintenance", "--help"}, "Check for incorrect (offset) grid origins and fix them"},
           {{"health-check", "-h"}, "Otherwise the system certificate chain is used"},
       }) {
    auto args = parse(c.words);
    ASSERT_FALSE(args.has_value()) << c.words.front();
    EXPECT_EQ(args.error().exit_code, 0);
    EXPECT_EQ(args.error().stream, CliExit::Stream::Stdout);
    EXPECT_THAT(args.error().text, HasSubstr(c.must_contain));
  }
}

TEST(CliArgsTest, TelemetryCheckAcceptsOnlyItsTwoSchemes) {
  EXPECT_EQ(CliArgs::parse_telemetry(""), "");
  EXPECT_EQ(CliArgs::parse_telemetry("otlp://a:1"), "otlp://a:1");
  EXPECT_EQ(CliArgs::parse_telemetry("file:///d"), "file:///d");
  EXPECT_EQ(CliArgs::parse_telemetry("OTLP://a:1").error(),
            "Invalid telemetry specification: OTLP://a:1. Either try 'otlp://localhost:4317' or specify a "
            "logging directory with `file:///path/to/logging/directory`");
}

TEST(CliArgsTest, MissingConfigIsRefusedWithStatusOne) {
  EXPECT_EQ(require_config(CliArgs{}).error(),
            (CliExit{CliExit::Stream::Stderr, "Require a config, but no config was provided\n", 1}));
  EXPECT_EQ(require_config(serving("a.toml")), "a.toml");
}

TEST(CliArgsTest, LevelNamesRoundTrip) {
  for (auto level : {LoggingLevel::Off, LoggingLevel::Error, LoggingLevel::Warn, LoggingLevel::Info,
                     LoggingLevel::Debug, LoggingLevel::Trace}) {
    EXPECT_EQ(logging_level_from_name(logging_level_name(level)), level);
  }
  EXPECT_EQ(logging_level_from_name("error"), std::nullopt);
  EXPECT_EQ(static_cast<int>(LoggingLevel::Trace), 5);
}

} // namespace
} // namespace wuv_server
