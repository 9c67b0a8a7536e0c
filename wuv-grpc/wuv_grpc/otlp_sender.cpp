#include "wuv_grpc/otlp_sender.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "wuv_grpc/client.hpp"

namespace wuv_grpc {

namespace {

constexpr std::string_view kHttpScheme = "http://";

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Runs on the sender's private io_context; `done` outlives it.
asio::awaitable<void> export_once(OtlpTarget target, std::chrono::milliseconds timeout,
                                  std::string path, std::string body, std::optional<bool>& done) {
  ClientOptions options;
  options.connect_timeout = timeout;
  auto client = co_await Client::connect(target.host, target.port, options);
  if (!client) {
    done = false;
    co_return;
  }
  Metadata metadata;
  UnaryResponse response = co_await (*client)->unary(std::move(path), std::move(body), std::move(metadata));
  (*client)->close();
  done = response.status.ok();
}

} // namespace

std::expected<OtlpTarget, std::string> parse_otlp_endpoint(std::string_view endpoint) {
  if (auto checked = wuv_helper::opentelemetry_helper::check_endpoint(endpoint); !checked) {
    return std::unexpected(checked.error());
  }
  const std::string_view rest = endpoint.substr(kHttpScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  OtlpTarget target;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    target.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    target.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    target.host = std::string(authority);
  }
  if (!port.empty()) target.port = std::uint16_t(*parse_number(port)); // checked above
  return target;
}

std::chrono::milliseconds otlp_timeout_from_env() {
  for (const char* name : {"OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"}) {
    const char* text = std::getenv(name);
    if (text == nullptr) continue;
    if (const auto ms = parse_number(text); ms && *ms > 0 && *ms <= 3'600'000) {
      return std::chrono::milliseconds(*ms);
    }
  }
  return std::chrono::seconds(10);
}

std::expected<wuv_helper::opentelemetry_helper::OtlpSender, std::string> make_otlp_sender(
    std::string_view endpoint, std::chrono::milliseconds timeout) {
  auto target = parse_otlp_endpoint(endpoint);
  if (!target) return std::unexpected(target.error());
  return [target = *std::move(target), timeout](std::string_view path, std::string body) {
    std::optional<bool> done; // declared before the io_context, which may hold the call
    asio::io_context io;
    asio::co_spawn(io, export_once(target, timeout, std::string(path), std::move(body), done),
                   asio::detached);
    // Returns as soon as the answer is in: the connection's shutdown need not
    // finish, destroying the io_context discards it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && !io.stopped()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      io.run_one_for(deadline - now);
    }
    return done.value_or(false);
  };
}

wuv_helper::opentelemetry_helper::OtlpSenderFactory otlp_sender_factory() {
  return [](std::string_view endpoint) { return make_otlp_sender(endpoint, otlp_timeout_from_env()); };
}

} // namespace wuv_grpc
