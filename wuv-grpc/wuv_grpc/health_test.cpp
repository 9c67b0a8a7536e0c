#include "wuv_grpc/health.hpp"

#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/grpc/health/v1/health.pb.h"
#include "wuv_grpc/testing/fake_call.hpp"

namespace wuv_grpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using testing::FakeCall;
using ::testing::IsEmpty;

std::string request(std::string_view service) {
  HealthCheckRequest message;
  message.set_service(std::string(service));
  return message.SerializeAsString();
}

// The encoded HealthCheckResponse for each status.
const std::string kServing("\x08\x01", 2);
const std::string kNotServing("\x08\x02", 2);

struct HealthFixture : ::testing::Test {
  HealthFixture() {
    table->set_serving("WuvUserManagement");
    table->set_serving("WuvStableNetworkApi");
    table->set_status("WuvMoma", ServingStatus::NotServing);
    EXPECT_TRUE(router.add_service(health_service(table, HealthOptions{std::chrono::milliseconds(1)})));
  }

  FakeCall& call(std::string method, std::string_view service) {
    calls.push_back(std::make_unique<FakeCall>(
        context.get_executor(),
        RequestHead{.method = "POST", .path = "/grpc.health.v1.Health/" + method, .authority = "",
                    .scheme = "https", .headers = {}}));
    calls.back()->inbound.push_back(request(service));
    return *calls.back();
  }

  asio::io_context context;
  std::shared_ptr<HealthTable> table = std::make_shared<HealthTable>();
  Router router;
  std::vector<std::unique_ptr<FakeCall>> calls;
};

TEST_F(HealthFixture, CheckAnswersTheTableAndNotFoundOutsideIt) {
  struct Case {
    std::string service;
    StatusCode code;
    std::string message;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"", StatusCode::Ok, "", {kServing}},
      {"WuvUserManagement", StatusCode::Ok, "", {kServing}},
      {"WuvStableNetworkApi", StatusCode::Ok, "", {kServing}},
      {"WuvMoma", StatusCode::Ok, "", {kNotServing}},
      {"grpc.health.v1.Health", StatusCode::NotFound, "service not registered", {}},
      {"wuvusermanagement", StatusCode::NotFound, "service not registered", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    FakeCall& fake = call("Check", c.service);
    ASSERT_TRUE(testing::run_until_idle(context, router.dispatch(fake)));
    ASSERT_TRUE(fake.status.has_value());
    EXPECT_EQ(fake.status->code, c.code);
    EXPECT_EQ(fake.status->message, c.message);
    EXPECT_EQ(fake.written, c.written);
    ASSERT_TRUE(fake.config.has_value());
    EXPECT_FALSE(fake.config->accept_zstd); // never compressed
    EXPECT_FALSE(fake.config->send_zstd);
    EXPECT_THAT(fake.misuse, IsEmpty());
  }
}

TEST_F(HealthFixture, WatchSendsTheStatusThenChangesUntilTheClientLeaves) {
  FakeCall& fake = call("Watch", "WuvUserManagement");
  auto task = testing::spawn(context, router.dispatch(fake));
  ASSERT_TRUE(testing::run_until(context, [&] { return fake.written.size() == 1; }));
  EXPECT_EQ(fake.written[0], kServing);
  EXPECT_FALSE(task->done); // the stream stays open

  table->set_status("WuvUserManagement", ServingStatus::NotServing);
  ASSERT_TRUE(testing::run_until(context, [&] { return fake.written.size() == 2; }));
  EXPECT_EQ(fake.written[1], kNotServing);
  EXPECT_FALSE(task->done);

  fake.cancel();
  ASSERT_TRUE(testing::run_until(context, [&] { return task->done; }));
  EXPECT_FALSE(task->failure);
  EXPECT_EQ(fake.written.size(), 2u);
  EXPECT_THAT(fake.misuse, IsEmpty());
}

TEST_F(HealthFixture, WatchOfAnUnknownNameIsNotFound) {
  FakeCall& fake = call("Watch", "WuvNoSuchService");
  ASSERT_TRUE(testing::run_until_idle(context, router.dispatch(fake)));
  ASSERT_TRUE(fake.status.has_value());
  EXPECT_EQ(fake.status->code, StatusCode::NotFound);
  EXPECT_EQ(fake.status->message, "service not registered");
  EXPECT_TRUE(fake.written.empty());
}

TEST(HealthTable, StartsWithTheServerAsAWholeServing) {
  const HealthTable table;
  EXPECT_EQ(table.status(""), ServingStatus::Serving);
  EXPECT_EQ(table.status("WuvMoma"), std::nullopt);
}

} // namespace
} // namespace wuv_grpc
