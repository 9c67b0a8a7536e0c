// The OTLP sender against a plaintext loopback server.
#include "wuv_grpc/otlp_sender.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "wuv_grpc/server.hpp"

namespace wuv_grpc {
namespace {

using namespace std::chrono_literals;

class OtlpSender : public ::testing::Test {
protected:
  void SetUp() override {
    ServerOptions options;
    options.port = 0; // plaintext: options.tls stays null
    auto server = Server::start(io_.get_executor(), options, [this](ServerCall& call) {
      return handle(call);
    });
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    port_ = server_->local_endpoint().port();
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    if (server_) server_->stop();
    work_.reset();
    std::this_thread::sleep_for(50ms); // let closing connections finish
    io_.stop();
    thread_.join();
  }

  asio::awaitable<void> handle(ServerCall& call) {
    auto message = co_await call.read_message();
    {
      std::lock_guard lock(mutex_);
      path_ = call.head().path;
      if (message && *message) body_ = **message;
    }
    co_await call.finish(answer_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string path_;
  std::optional<std::string> body_;
  Status answer_;
};

TEST_F(OtlpSender, MakesOneUnaryExportCall) {
  auto sender = make_otlp_sender(endpoint(), 10s);
  ASSERT_TRUE(sender.has_value()) << sender.error();
  const std::string body("\x0a\x03\x01\x02\x00", 5);
  EXPECT_TRUE((*sender)(wuv_helper::opentelemetry_helper::kOtlpExportPath, body));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(path_, "/opentelemetry.proto.collector.trace.v1.TraceService/Export");
  EXPECT_EQ(body_, body);
}

TEST_F(OtlpSender, CollectorErrorFailsTheExport) {
  answer_ = make_status(StatusCode::Unavailable, "busy");
  auto sender = make_otlp_sender(endpoint(), 10s);
  ASSERT_TRUE(sender.has_value());
  EXPECT_FALSE((*sender)(wuv_helper::opentelemetry_helper::kOtlpExportPath, "x"));
}

TEST_F(OtlpSender, UnreachableCollectorFailsTheExportNotTheBuild) {
  const std::uint16_t port = port_;
  server_->stop();
  server_.reset();
  auto sender = make_otlp_sender("http://127.0.0.1:" + std::to_string(port), 10s);
  ASSERT_TRUE(sender.has_value());
  EXPECT_FALSE((*sender)(wuv_helper::opentelemetry_helper::kOtlpExportPath, "x"));
}

TEST(OtlpEndpoint, ParsesHostAndPort) {
  struct Case {
    std::string_view endpoint;
    std::optional<std::string_view> host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://collector:4317", "collector", 4317},
      {"http://a/http://b", "a", 80},
      {"http://[::1]:4317", "::1", 4317},
      {"http://", std::nullopt, 0},
      {"https://collector:4317", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto target = parse_otlp_endpoint(c.endpoint);
    ASSERT_EQ(target.has_value(), c.host.has_value());
    if (!target) continue;
    EXPECT_EQ(target->host, *c.host);
    EXPECT_EQ(target->port, c.port);
  }
}

} // namespace
} // namespace wuv_grpc
