#include "wuv_grpc/router.hpp"

#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_grpc/testing/fake_call.hpp"

namespace wuv_grpc {
namespace {

using testing::FakeCall;
using ::testing::ElementsAre;

// A handler that records which method ran and with which settings.
struct Ran {
  std::string method;
  std::optional<CallConfig> config;
};

CallHandler recording(std::string name, std::vector<Ran>& log) {
  return [name, &log](ServerCall& call) -> asio::awaitable<void> {
    auto& fake = static_cast<FakeCall&>(call);
    log.push_back(Ran{name, fake.config});
    Status ok; // named: see Router::dispatch
    co_await call.finish(std::move(ok));
  };
}

struct RouterFixture : ::testing::Test {
  RouterFixture() {
    CallConfig zstd{.accept_zstd = true, .send_zstd = true,
                    .max_request_message_size = std::nullopt, .max_response_message_size = std::nullopt};
    EXPECT_TRUE(router.add_service(ServiceRoute{
        .name = "WuvStableNetworkApi",
        .config = CallConfig{},
        .methods = {{"GetCompressionConfig", recording("GetCompressionConfig", log)},
                    {"GetVersionXXX", recording("GetVersionXXX", log)}},
    }));
    EXPECT_TRUE(router.add_service(ServiceRoute{
        .name = "WuvWeb",
        .config = zstd,
        // Equal lengths: told apart by their bytes.
        .methods = {{"DropWebUser", recording("DropWebUser", log)},
                    {"EditWebUser", recording("EditWebUser", log)}},
    }));
  }

  // Dispatches one request; the body holds one message that must stay unread
  // unless a method runs.
  FakeCall& dispatch(std::string path, std::string method = "POST") {
    calls.push_back(std::make_unique<FakeCall>(
        context.get_executor(), RequestHead{.method = std::move(method), .path = std::move(path),
                                            .authority = "localhost", .scheme = "https", .headers = {}}));
    FakeCall& call = *calls.back();
    call.inbound.push_back(std::string("\x0a\x01x", 3));
    EXPECT_TRUE(testing::run_until_idle(context, router.dispatch(call)));
    EXPECT_THAT(call.misuse, ::testing::IsEmpty());
    return call;
  }

  asio::io_context context;
  Router router;
  std::vector<Ran> log;
  std::vector<std::unique_ptr<FakeCall>> calls;
};

const std::vector<Metadata::Entry> kUnknownMethod = {{"grpc-status", "12"}, {"content-type", "application/grpc"}};
const std::vector<Metadata::Entry> kUnknownService = {{"content-type", "application/grpc"}, {"grpc-status", "12"}};

TEST_F(RouterFixture, SelectsOnlyExactMethodPaths) {
  struct Case {
    std::string path;
    std::string ran; // empty: no method ran
    const std::vector<Metadata::Entry>* answer;
  };
  const std::vector<Case> cases = {
      {"/WuvStableNetworkApi/GetCompressionConfig", "GetCompressionConfig", nullptr},
      {"/WuvStableNetworkApi/GetCompressionConfig?a=1&b=/x", "GetCompressionConfig", nullptr},
      {"/WuvWeb/DropWebUser", "DropWebUser", nullptr},
      {"/WuvWeb/EditWebUser", "EditWebUser", nullptr},
      {"/WuvStableNetworkApi/GetCompressionConfig/", "", &kUnknownMethod},
      {"/WuvStableNetworkApi/getCompressionConfig", "", &kUnknownMethod},
      {"/WuvStableNetworkApi/GetCompressionConfi", "", &kUnknownMethod},
      {"/WuvStableNetworkApi/GetCompressionConfig%20", "", &kUnknownMethod},
      {"/WuvWeb/DropWebUsers", "", &kUnknownMethod},
      {"/WuvWeb/", "", &kUnknownMethod},
      {"/WuvWeb/DropWebUser/x", "", &kUnknownMethod},
      {"/wuvweb/DropWebUser", "", &kUnknownService},
      {"/WuvWebX/DropWebUser", "", &kUnknownService},
      {"/WuvWeb", "", &kUnknownService},
      {"//WuvWeb/DropWebUser", "", &kUnknownService},
      {"WuvWeb/DropWebUser", "", &kUnknownService},
      {"/", "", &kUnknownService},
      {"", "", &kUnknownService},
      {"?/WuvWeb/DropWebUser", "", &kUnknownService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log.clear();
    FakeCall& call = dispatch(c.path);
    if (c.answer == nullptr) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].method, c.ran);
      EXPECT_FALSE(call.header_block.has_value());
    } else {
      EXPECT_TRUE(log.empty());
      ASSERT_TRUE(call.header_block.has_value());
      EXPECT_EQ(*call.header_block, *c.answer);
      EXPECT_EQ(call.reads, 0u); // the body is left unread
      EXPECT_FALSE(call.config.has_value());
      EXPECT_FALSE(call.status.has_value());
      EXPECT_TRUE(call.written.empty());
    }
  }
}

TEST_F(RouterFixture, ConfiguresTheCallWithItsServiceSettingsBeforeTheHandlerRuns) {
  dispatch("/WuvWeb/EditWebUser");
  dispatch("/WuvStableNetworkApi/GetVersionXXX");
  ASSERT_EQ(log.size(), 2u);
  ASSERT_TRUE(log[0].config && log[1].config);
  EXPECT_TRUE(log[0].config->accept_zstd);
  EXPECT_TRUE(log[0].config->send_zstd);
  EXPECT_FALSE(log[1].config->accept_zstd);
  EXPECT_FALSE(log[1].config->send_zstd);
}

TEST_F(RouterFixture, IgnoresTheHttpMethod) {
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    log.clear();
    dispatch("/WuvWeb/DropWebUser", method);
    ASSERT_EQ(log.size(), 1u) << method;
    EXPECT_EQ(log[0].method, "DropWebUser");
  }
}

TEST(Router, RefusesDuplicateAndMalformedRegistrations) {
  Router router;
  ASSERT_TRUE(router.add_service(ServiceRoute{.name = "WuvMoma", .config = {}, .methods = {}}));
  struct Case {
    ServiceRoute service;
    std::string error;
  };
  auto noop = [](ServerCall&) -> asio::awaitable<void> { co_return; };
  std::vector<Case> cases;
  cases.push_back({{.name = "WuvMoma", .config = {}, .methods = {}},
                   "gRPC service `WuvMoma` is already registered"});
  cases.push_back({{.name = "", .config = {}, .methods = {}},
                   "invalid gRPC service name ``: it must be non-empty and hold neither '/' nor '?'"});
  cases.push_back({{.name = "Wuv/Moma", .config = {}, .methods = {}},
                   "invalid gRPC service name `Wuv/Moma`: it must be non-empty and hold neither '/' nor '?'"});
  cases.push_back({{.name = "WuvWeb", .config = {}, .methods = {{"A?b", noop}}},
                   "invalid method name `A?b` in gRPC service `WuvWeb`"});
  cases.push_back({{.name = "WuvWeb", .config = {}, .methods = {{"A", noop}, {"A", noop}}},
                   "method `A` appears twice in gRPC service `WuvWeb`"});
  for (Case& c : cases) {
    const auto added = router.add_service(std::move(c.service));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().display(), c.error);
  }
  // A refused service leaves nothing behind.
  EXPECT_TRUE(router.add_service(ServiceRoute{.name = "WuvWeb", .config = {}, .methods = {{"A", noop}}}));
}

TEST(Router, HandlerKeepsTheRouterAliveForItsCalls) {
  asio::io_context context;
  std::vector<Ran> log;
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->add_service(
      ServiceRoute{.name = "WuvMoma", .config = {}, .methods = {{"ChownElement", recording("Chown", log)}}}));
  std::weak_ptr<Router> weak = router;
  CallHandler handler = make_call_handler(std::move(router));
  FakeCall call(context.get_executor(), RequestHead{.method = "POST", .path = "/WuvMoma/ChownElement",
                                                    .authority = "", .scheme = "https", .headers = {}});
  auto pending = handler(call);
  handler = nullptr;
  EXPECT_FALSE(weak.expired());
  EXPECT_TRUE(testing::run_until_idle(context, std::move(pending)));
  EXPECT_TRUE(weak.expired());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "Chown");
}

} // namespace
} // namespace wuv_grpc
