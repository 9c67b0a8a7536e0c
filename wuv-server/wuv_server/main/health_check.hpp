// The `health-check` subcommand: one connection to a running server, then the
// standard health service asked for each registry service in registry order,
// one line per service on `out`. Exit code 0 when every service is Serving;
// otherwise one line on `err` and exit code 1.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "wuv_server/cli_args.hpp"

namespace wuv_server::main {

// The parts of a URL that the health check needs.
struct HealthCheckUrl {
  std::string scheme;
  std::optional<std::string> host; // without brackets for IPv6; absent without authority
  std::uint16_t port = 0;          // the default of the scheme when the URL has none
};

// Parses "scheme://[user@]host[:port][/path][?query]"; no value for a text of
// another shape.
std::optional<HealthCheckUrl> parse_health_check_url(std::string_view url);

int run_health_check(const HealthCheck& args, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace wuv_server::main
