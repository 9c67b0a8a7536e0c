#include "wuv_server/registration.hpp"

#include <gtest/gtest.h>

#include "proto/grpc/health/v1/health.pb.h"
#include "proto/network.pb.h"
#include "wuv_grpc/testing/fake_call.hpp"
#include "wuv_server/build_info.hpp"
#include "wuv_server/service_registry.hpp"

namespace {

using wuv_grpc::testing::FakeCall;

class Registration : public ::testing::Test {
protected:
  Registration() {
    wuv_server::mark_all_serving(*health_);
    auto handler = wuv_server::register_all_services(std::nullopt, health_);
    EXPECT_TRUE(handler) << handler.error().full();
    handler_ = std::move(*handler);
  }

  FakeCall& call(std::string path, std::string payload = {}) {
    wuv_grpc::RequestHead head;
    head.method = "POST";
    head.path = std::move(path);
    calls_.push_back(std::make_unique<FakeCall>(context_.get_executor(), std::move(head)));
    FakeCall& c = *calls_.back();
    c.inbound.push_back(std::move(payload));
    EXPECT_TRUE(wuv_grpc::testing::run_until_idle(context_, handler_(c)));
    return c;
  }

  asio::io_context context_;
  std::shared_ptr<wuv_grpc::HealthTable> health_ = std::make_shared<wuv_grpc::HealthTable>();
  wuv_grpc::CallHandler handler_;
  std::vector<std::unique_ptr<FakeCall>> calls_;
};

TEST_F(Registration, GetVersionAnswersVersionOneAndTheVersionText) {
  FakeCall& c = call("/WuvNetworkApi/get_version");
  ASSERT_TRUE(c.status && c.status->ok());
  ASSERT_EQ(c.written.size(), 1u);
  EXPECT_EQ(c.written[0], std::string("\x08\x01\x12\x06", 4) + "3.18.1");
  ASSERT_TRUE(c.config);
  EXPECT_TRUE(c.config->accept_zstd);
  EXPECT_TRUE(c.config->send_zstd);
}

TEST_F(Registration, GetBuildInfoAnswersVersionAndRevision) {
  FakeCall& c = call("/WuvNetworkApi/get_build_info");
  ASSERT_TRUE(c.status && c.status->ok());
  ASSERT_EQ(c.written.size(), 1u);
  GetBuildInfoResponse response;
  ASSERT_TRUE(response.ParseFromString(c.written[0]));
  EXPECT_EQ(response.version(), "3.18.1");
  EXPECT_EQ(response.revision(), wuv_server::build_info::commit_hash);
}

TEST_F(Registration, MethodsWithoutHandlersAnswerUnimplemented) {
  // A registered service whose handlers are not built, a wrong-case path, and
  // a path outside every service.
  const std::vector<wuv_grpc::Metadata::Entry> method_answer = {
      {"grpc-status", "12"}, {"content-type", "application/grpc"}};
  const std::vector<wuv_grpc::Metadata::Entry> fallback_answer = {
      {"content-type", "application/grpc"}, {"grpc-status", "12"}};
  EXPECT_EQ(call("/WuvFeatureApi/load_feature2").header_block, method_answer);
  EXPECT_EQ(call("/WuvNetworkApi/GetVersion").header_block, method_answer);
  EXPECT_EQ(call("/NoSuchService/get_version").header_block, fallback_answer);
}

TEST_F(Registration, HealthAnswersServingForEveryRegistryName) {
  for (const auto& service : wuv_server::service_registry()) {
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(std::string(service.name));
    FakeCall& c = call("/grpc.health.v1.Health/Check", request.SerializeAsString());
    ASSERT_TRUE(c.status && c.status->ok()) << service.name;
    grpc::health::v1::HealthCheckResponse response;
    ASSERT_EQ(c.written.size(), 1u);
    ASSERT_TRUE(response.ParseFromString(c.written[0]));
    EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING) << service.name;
  }
}

} // namespace
