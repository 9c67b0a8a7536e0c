// The registered services over the real transport with the project's own
// client: message compression as the configuration sets it.
#include <future>
#include <thread>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "wuv_grpc/client.hpp"
#include "wuv_grpc/server.hpp"
#include "wuv_grpc/tls.hpp"
#include "wuv_server/registration.hpp"

namespace {

using wuv_grpc::Metadata;
using wuv_server::config::GrpcCompression;

const std::string kVersionReply = std::string("\x08\x01\x12\x06", 4) + "3.18.1";

class Compression : public ::testing::TestWithParam<std::optional<GrpcCompression>> {
protected:
  void SetUp() override {
    auto pem = wuv_grpc::make_self_signed_certificate({"localhost"});
    ASSERT_TRUE(pem) << pem.error();
    auto server_tls = wuv_grpc::make_server_tls(pem->cert_pem, pem->key_pem);
    auto client_tls = wuv_grpc::make_client_tls(pem->cert_pem);
    ASSERT_TRUE(server_tls && client_tls);
    client_tls_ = *client_tls;

    auto health = std::make_shared<wuv_grpc::HealthTable>();
    wuv_server::mark_all_serving(*health);
    auto handler = wuv_server::register_all_services(GetParam(), health);
    ASSERT_TRUE(handler) << handler.error().full();
    wuv_grpc::ServerOptions options;
    options.port = 0;
    options.tls = *server_tls;
    auto server = wuv_grpc::Server::start(io_.get_executor(), options, std::move(*handler));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    if (server_) server_->stop();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // One unary call with a client that sends and accepts zstd.
  wuv_grpc::UnaryResponse call_with_zstd(std::string path) {
    wuv_grpc::ClientOptions options;
    options.tls = client_tls_;
    options.server_name = "localhost";
    options.send_zstd = true;
    options.accept_zstd = true;
    const auto port = server_->local_endpoint().port();
    auto run = [options, port, path]() -> asio::awaitable<wuv_grpc::UnaryResponse> {
      std::string host = "127.0.0.1";
      wuv_grpc::ClientOptions opts = options;
      auto client = co_await wuv_grpc::Client::connect(std::move(host), port, std::move(opts));
      if (!client) throw std::runtime_error(client.error());
      std::string p = path;
      std::string payload;
      Metadata metadata;
      co_return co_await (*client)->unary(std::move(p), std::move(payload), std::move(metadata));
    };
    return asio::co_spawn(io_, run(), asio::use_future).get();
  }

  static std::optional<std::string> head_field(const wuv_grpc::UnaryResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.head)
      if (n == name) return v;
    return std::nullopt;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<wuv_grpc::Server> server_;
  std::thread thread_;
  wuv_grpc::TlsContext client_tls_;
};

TEST_P(Compression, VersionReplyIsCompressedUnlessTheConfigurationSaysNone) {
  const auto response = call_with_zstd("/WuvNetworkApi/get_version");
  if (GetParam() == GrpcCompression::None) {
    // The request's zstd is refused, naming the one encoding accepted.
    EXPECT_EQ(response.status.code, wuv_grpc::StatusCode::Unimplemented);
    EXPECT_EQ(response.status.message, "Content is compressed with `zstd` which isn't supported");
    EXPECT_EQ(response.status.metadata.get("grpc-accept-encoding"), "identity");
  } else {
    ASSERT_TRUE(response.status.ok()) << response.status.message;
    EXPECT_EQ(head_field(response, "grpc-encoding"), "zstd");
    ASSERT_EQ(response.messages.size(), 1u);
    EXPECT_EQ(response.messages[0], kVersionReply);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, Compression,
                         ::testing::Values(std::nullopt, std::optional(GrpcCompression::Zstd),
                                           std::optional(GrpcCompression::None)));

} // namespace
