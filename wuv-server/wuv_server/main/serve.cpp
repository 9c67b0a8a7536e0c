#include "wuv_server/main/serve.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_grpc/health.hpp"
#include "wuv_grpc/otlp_sender.hpp"
#include "wuv_helper/opentelemetry_helper.hpp"
#include "wuv_grpc/server.hpp"
#include "wuv_grpc/tls.hpp"
#include "wuv_server/context.hpp"
#include "wuv_server/maintenance/exit_code.hpp"
#include "wuv_server/registration.hpp"

namespace wuv_server::main {
namespace {

// An error of the transport: the TLS set-up or the listener.
using TransportError = wuv::TextError<struct TransportTag>;

inline constexpr std::string_view kLogTarget = "wuv_server::main";

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The server routine: health table, TLS, registration, listener; then it runs
// the runtime until the transport stops. Its failures come back as reports.
wuv::Result<void> run_server(const config::Config& config, const config::ListenAddress& address,
                             const std::string& cert, const std::string& key) {
  auto health = std::make_shared<wuv_grpc::HealthTable>();
  mark_all_serving(*health);

  auto tls = wuv_grpc::make_server_tls(cert, key);
  if (!tls) return std::unexpected(wuv::Report(TransportError{tls.error()}));

  auto handler = WUV_TRY(register_all_services(config.server.grpc_compression, health));

  asio::io_context io;
  wuv_grpc::ServerOptions options;
  options.address = address.ip;
  options.port = address.port;
  options.tls = std::move(*tls);
  auto server = wuv_grpc::Server::start(io.get_executor(), std::move(options), std::move(handler));
  if (!server) return std::unexpected(wuv::Report(TransportError{server.error()}));

  fmt::print("Server is now running\n");
  std::fflush(stdout);

  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  return std::unexpected(wuv::Report(TransportError{"the listener stopped"}));
}

} // namespace

int serve(const config::Config& config, const std::optional<std::string>& telemetry,
          wuv::trace::TraceExportSlot& slot) {
  auto address = config::socket_address(config.server);
  if (!address) {
    fmt::print("{}\n", address.error().full());
    return maintenance::exit_code_for_error(address.error());
  }
  const auto cert = read_file(config.server.cert_path);
  if (!cert) wuv::panic(fmt::format("Failed to read cert file {}", config.server.cert_path));
  const auto key = read_file(config.server.key_path);
  if (!key) wuv::panic(fmt::format("Failed to read key file {}", config.server.key_path));

  wuv_helper::opentelemetry_helper::SetupOptions export_options;
  export_options.make_otlp_sender = wuv_grpc::otlp_sender_factory();
  std::optional<std::string_view> telemetry_value;
  if (telemetry) telemetry_value = *telemetry;
  slot.replace(wuv_helper::opentelemetry_helper::setup_otlp(telemetry_value, "WUV-SERVER",
                                                              std::move(export_options)));

  auto database = context::start_database(config);
  if (!database) {
    WUV_ERROR("Failed to create the server context: {}", database.error().full());
    return 1;
  }

  auto outcome = run_server(config, *address, *cert, *key);
  if (outcome) return 0;
  WUV_ERROR("Main server loop failed: {}", outcome.error().full());
  return 1;
}

} // namespace wuv_server::main
