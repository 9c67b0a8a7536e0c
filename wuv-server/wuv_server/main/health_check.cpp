#include "wuv_server/main/health_check.hpp"

#include <charconv>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "proto/grpc/health/v1/health.pb.h"
#include "wuv_grpc/client.hpp"
#include "wuv_grpc/tls.hpp"
#include "wuv_network_helper/read_certificate.hpp"
#include "wuv_server/service_registry.hpp"

namespace wuv_server::main {
namespace {

struct Failure {
  std::string message;
};

std::string render_status(const wuv_grpc::Status& status) {
  std::string metadata;
  for (const auto& [name, value] : status.metadata)
    metadata += fmt::format("{}{:?}: {:?}", metadata.empty() ? "" : ", ", name, value);
  return fmt::format("status: {}, message: {:?}, details: {} bytes, metadata: {{{}}}",
                     wuv_grpc::status_code_name(status.code), status.message,
                     status.details.size(), metadata);
}

std::string_view serving_status_name(int value) {
  switch (value) {
  case 1: return "Serving";
  case 2: return "NotServing";
  case 3: return "ServiceUnknown";
  default: return "Unknown";
  }
}

asio::awaitable<std::optional<Failure>> check_all(const HealthCheck& args, std::FILE* out) {
  const auto url = parse_health_check_url(args.url);
  if (!url) co_return Failure{fmt::format("Invalid connection: invalid URL {:?}", args.url)};

  std::string server_name;
  if (args.tls_server_name)
    server_name = *args.tls_server_name;
  else if (url->host)
    server_name = *url->host;
  else
    co_return Failure{"No hostname to verify certificate found"};

  std::optional<std::string> ca_pem;
  if (args.tls_ca_cert) {
    auto pem = wuv_network_helper::read_certificate(*args.tls_ca_cert);
    if (!pem)
      co_return Failure{fmt::format("Failed to read certificate from `{}`: {}", *args.tls_ca_cert,
                                    pem.error().display())};
    ca_pem = std::move(*pem);
  }
  auto tls = wuv_grpc::make_client_tls(ca_pem);
  if (!tls) co_return Failure{fmt::format("Failed to configure TLS setup: {}", tls.error())};

  wuv_grpc::ClientOptions options;
  if (url->scheme == "https") options.tls = std::move(*tls);
  options.server_name = server_name;
  options.connect_timeout = std::chrono::seconds(args.timeout);
  // Coroutine arguments are named values: g++ 12 mishandles class
  // temporaries passed to a coroutine.
  std::string host = url->host.value_or(server_name);
  auto client = co_await wuv_grpc::Client::connect(std::move(host), url->port, std::move(options));
  if (!client) co_return Failure{fmt::format("Failed to connect: {}", client.error())};

  for (const ServiceEntry& service : service_registry()) {
    fmt::print(out, "Check: {} -> ", service.name);
    std::fflush(out);
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(std::string(service.name));
    std::string payload = request.SerializeAsString();
    std::string path = "/grpc.health.v1.Health/Check";
    wuv_grpc::Metadata metadata;
    const auto response =
        co_await (*client)->unary(std::move(path), std::move(payload), std::move(metadata));
    grpc::health::v1::HealthCheckResponse answer;
    if (!response.status.ok() || response.messages.size() != 1 ||
        !answer.ParseFromString(response.messages.front())) {
      fmt::print(out, "ERROR\n");
      wuv_grpc::Status status = response.status;
      if (status.ok()) status = wuv_grpc::make_status(wuv_grpc::StatusCode::Internal, "malformed response");
      co_return Failure{fmt::format("Failed to receive response: {}", render_status(status))};
    }
    fmt::print(out, "{}\n", serving_status_name(answer.status()));
    if (answer.status() != grpc::health::v1::HealthCheckResponse::SERVING)
      co_return Failure{fmt::format("{} failed to respond", service.name)};
  }
  co_return std::nullopt;
}

} // namespace

std::optional<HealthCheckUrl> parse_health_check_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  HealthCheckUrl parsed;
  parsed.scheme = std::string(url.substr(0, scheme_end));
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.empty()) return parsed;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
    parsed.port = value;
  }
  parsed.host = std::string(host);
  return parsed;
}

int run_health_check(const HealthCheck& args, std::FILE* out, std::FILE* err) {
  asio::io_context io;
  auto outcome = asio::co_spawn(io, check_all(args, out), asio::use_future);
  io.run();
  const auto failure = outcome.get();
  std::fflush(out);
  if (!failure) return 0;
  fmt::print(err, "{}\n", failure->message);
  std::fflush(err);
  return 1;
}

} // namespace wuv_server::main
