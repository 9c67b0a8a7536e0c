#include "wuv_grpc/adapters.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/grpc/health/v1/health.pb.h"
#include "wuv/report.hpp"
#include "wuv_grpc/testing/fake_call.hpp"

namespace wuv_grpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using testing::FakeCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string request(std::string_view service) {
  HealthCheckRequest message;
  message.set_service(std::string(service));
  return message.SerializeAsString();
}

// Field 1 declares 5 bytes, 2 follow.
const std::string kMalformed("\x0a\x05" "ab", 4);
const std::string kDecodeFault = "13 failed to decode Protobuf message: HealthCheckRequest: invalid wire data";
const std::string kServingReply("\x08\x01", 2);

std::string describe(const std::optional<Status>& status) {
  if (!status) return "(not finished)";
  if (status->message.empty()) return fmt::format("{}", static_cast<int>(status->code));
  return fmt::format("{} {}", static_cast<int>(status->code), status->message);
}

Status failure(StatusCode code, std::string message) { return make_status(code, std::move(message)); }

// What a handler saw of its call.
struct Seen {
  int calls = 0;
  std::vector<std::string> services;
  std::vector<Metadata::Entry> headers;
  const int* extension = nullptr;
};

// Replies SERVING; the request's service name picks a failure instead.
CallHandler unary_echo(Seen& seen) {
  return unary<HealthCheckRequest, HealthCheckResponse>(
      [&seen](const CallContext& context,
              HealthCheckRequest req) -> asio::awaitable<std::expected<HealthCheckResponse, Status>> {
        ++seen.calls;
        seen.services.push_back(req.service());
        seen.headers.assign(context.head.headers.begin(), context.head.headers.end());
        seen.extension = context.extensions.get<int>();
        context.response_headers.add("x-reply", "1");
        context.response_headers.add("grpc-status", "0");
        context.response_headers.add("content-type", "text/plain");
        if (req.service() == "refuse") co_return std::unexpected(failure(StatusCode::PermissionDenied, "no"));
        if (req.service() == "panic") wuv::panic("boom");
        if (req.service() == "throw") throw std::runtime_error("thrown");
        HealthCheckResponse reply;
        reply.set_status(HealthCheckResponse::SERVING);
        co_return reply;
      });
}

struct AdapterFixture : ::testing::Test {
  FakeCall& new_call(std::vector<std::expected<std::string, Status>> inbound) {
    calls.push_back(std::make_unique<FakeCall>(context.get_executor()));
    FakeCall& call = *calls.back();
    call.inbound.assign(inbound.begin(), inbound.end());
    return call;
  }

  asio::io_context context;
  std::vector<std::unique_ptr<FakeCall>> calls;
};

TEST_F(AdapterFixture, UnaryReadsOneRequestAndAnswersOnce) {
  struct Case {
    std::string name;
    std::vector<std::expected<std::string, Status>> inbound;
    std::string status;
    std::vector<std::string> written;
    std::vector<std::string> handled; // services the handler saw
    std::size_t reads;
  };
  const Status too_long = failure(StatusCode::OutOfRange, "Error, decoded message length too large");
  const std::vector<Case> cases = {
      {"one message", {request("a")}, "0", {kServingReply}, {"a"}, 2},
      {"empty message", {std::string()}, "0", {kServingReply}, {""}, 2},
      {"no message", {}, "13 Missing request message.", {}, {}, 1},
      {"extra messages read and dropped", {request("a"), request("b"), std::string()}, "0", {kServingReply}, {"a"}, 4},
      {"malformed first message", {kMalformed}, kDecodeFault, {}, {}, 1},
      {"malformed extra message", {request("a"), kMalformed}, kDecodeFault, {}, {}, 2},
      {"read fault first", {std::unexpected(too_long)}, describe(too_long), {}, {}, 1},
      {"read fault after the message", {request("a"), std::unexpected(too_long)}, describe(too_long), {}, {}, 2},
      {"handler status", {request("refuse")}, "7 no", {}, {"refuse"}, 2},
      {"handler panic", {request("panic")}, "13 Internal error", {}, {"panic"}, 2},
      {"handler exception", {request("throw")}, "13 Internal error", {}, {"throw"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    const CallHandler handler = unary_echo(seen);
    FakeCall& call = new_call(c.inbound);
    ASSERT_TRUE(testing::run_until_idle(context, handler(call)));
    EXPECT_EQ(describe(call.status), c.status);
    EXPECT_EQ(call.written, c.written);
    EXPECT_EQ(seen.services, c.handled);
    EXPECT_EQ(call.reads, c.reads);
    EXPECT_THAT(call.misuse, IsEmpty());
  }
}

TEST_F(AdapterFixture, UnaryMergesTrailersAndFiltersReservedReplyHeaders) {
  Seen seen;
  FakeCall& call = new_call({request("a")});
  call.request_head.headers.add("x-a", "header");
  call.request_head.headers.add("x-b", "header 1");
  call.request_head.headers.add("x-b", "header 2");
  call.trailers.add("x-b", "trailer");
  call.trailers.add("x-c", "trailer");
  call.request_extensions.insert(42);
  ASSERT_TRUE(testing::run_until_idle(context, unary_echo(seen)(call)));
  EXPECT_THAT(seen.headers, ElementsAre(Metadata::Entry{"x-a", "header"}, Metadata::Entry{"x-b", "trailer"},
                                        Metadata::Entry{"x-c", "trailer"}));
  ASSERT_NE(seen.extension, nullptr);
  EXPECT_EQ(*seen.extension, 42);
  EXPECT_THAT(std::vector<Metadata::Entry>(call.headers.begin(), call.headers.end()),
              ElementsAre(Metadata::Entry{"x-reply", "1"}));
}

TEST_F(AdapterFixture, UnaryPanicEndsOnlyItsOwnCall) {
  Seen seen;
  const CallHandler handler = unary_echo(seen);
  FakeCall& panicking = new_call({request("panic")});
  FakeCall& healthy = new_call({request("a")});
  auto first = testing::spawn(context, handler(panicking));
  auto second = testing::spawn(context, handler(healthy));
  context.run();
  EXPECT_TRUE(first->done && second->done);
  EXPECT_FALSE(first->failure);
  EXPECT_EQ(describe(panicking.status), "13 Internal error");
  EXPECT_EQ(describe(healthy.status), "0");
  EXPECT_EQ(healthy.written, std::vector<std::string>{kServingReply});
}

// Sends as many SERVING replies as the request's service name says, then ends
// with the status named after a "/", e.g. "2/8" (two replies, then 8).
CallHandler counting_stream(std::vector<bool>& sends) {
  return server_streaming<HealthCheckRequest, HealthCheckResponse>(
      [&sends](const CallContext&, HealthCheckRequest req,
               ReplySink<HealthCheckResponse>& sink) -> asio::awaitable<Status> {
        const std::string& spec = req.service();
        const int count = std::stoi(spec.substr(0, spec.find('/')));
        HealthCheckResponse reply;
        reply.set_status(HealthCheckResponse::SERVING);
        for (int i = 0; i < count; ++i) {
          const bool sent = co_await sink.send(reply);
          sends.push_back(sent);
          if (!sent) co_return failure(StatusCode::Cancelled, "stopped");
          if (spec.ends_with("/panic") && i == 0) wuv::panic("stream boom");
        }
        if (spec.ends_with("/8")) co_return failure(StatusCode::ResourceExhausted, "too much");
        Status ok;
        co_return ok;
      });
}

TEST_F(AdapterFixture, ServerStreamingSendsItemsThenTheFinalStatus) {
  struct Case {
    std::string request;
    std::string status;
    std::size_t written;
  };
  const std::vector<Case> cases = {
      {"2", "0", 2},
      {"0", "0", 0},
      {"2/8", "8 too much", 2},
      {"0/8", "8 too much", 0},
      {"3/panic", "13 Internal error", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<bool> sends;
    FakeCall& call = new_call({request(c.request)});
    ASSERT_TRUE(testing::run_until_idle(context, counting_stream(sends)(call)));
    EXPECT_EQ(describe(call.status), c.status);
    EXPECT_EQ(call.written, std::vector<std::string>(c.written, kServingReply));
    EXPECT_THAT(call.misuse, IsEmpty());
  }
}

TEST_F(AdapterFixture, ServerStreamingNeedsARequestMessage) {
  std::vector<bool> sends;
  FakeCall& call = new_call({});
  ASSERT_TRUE(testing::run_until_idle(context, counting_stream(sends)(call)));
  EXPECT_EQ(describe(call.status), "13 Missing request message.");
  EXPECT_TRUE(sends.empty());
}

TEST_F(AdapterFixture, ServerStreamingProducerStopsWhenTheClientIsGone) {
  std::vector<bool> sends;
  FakeCall& call = new_call({request("10")});
  call.gone_after_writes = 2;
  ASSERT_TRUE(testing::run_until_idle(context, counting_stream(sends)(call)));
  EXPECT_THAT(sends, ElementsAre(true, true, false));
  EXPECT_EQ(call.written.size(), 2u);
  EXPECT_FALSE(call.status.has_value()); // nobody is left to answer
}

TEST_F(AdapterFixture, ServerStreamingProducerWaitsWhileTheClientTakesNoData) {
  std::vector<bool> sends;
  FakeCall& call = new_call({request("3")});
  call.block_writes();
  auto task = testing::spawn(context, counting_stream(sends)(call));
  context.poll();
  EXPECT_FALSE(task->done);
  EXPECT_TRUE(call.write_suspended);
  EXPECT_TRUE(sends.empty());
  EXPECT_TRUE(call.written.empty());

  call.unblock_writes();
  context.restart();
  context.poll();
  EXPECT_TRUE(task->done);
  EXPECT_THAT(sends, ElementsAre(true, true, true));
  EXPECT_EQ(describe(call.status), "0");
}

TEST_F(AdapterFixture, ServerStreamingClientLeavingDuringABlockedWriteStopsTheProducer) {
  std::vector<bool> sends;
  FakeCall& call = new_call({request("3")});
  call.block_writes();
  auto task = testing::spawn(context, counting_stream(sends)(call));
  context.poll();
  ASSERT_FALSE(task->done);
  call.cancel();
  context.restart();
  context.poll();
  EXPECT_TRUE(task->done);
  EXPECT_THAT(sends, ElementsAre(false));
  EXPECT_TRUE(call.written.empty());
}

// Describes every item it pulls; a request named "refuse" makes it fail.
CallHandler collecting_upload(std::vector<std::string>& items) {
  return client_streaming<HealthCheckRequest, HealthCheckResponse>(
      [&items](const CallContext&, RequestStream<HealthCheckRequest>& stream)
          -> asio::awaitable<std::expected<HealthCheckResponse, Status>> {
        bool refuse = false;
        for (;;) {
          auto item = co_await stream.next(); // never inside a condition: g++ 12
          if (!item) break;
          if (*item) {
            items.push_back("message " + (*item)->service());
            refuse = refuse || (*item)->service() == "refuse";
          } else {
            items.push_back("error " + describe(item->error()));
          }
        }
        if (refuse) co_return std::unexpected(failure(StatusCode::InvalidArgument, "refused"));
        HealthCheckResponse reply;
        reply.set_status(HealthCheckResponse::SERVING);
        co_return reply;
      });
}

TEST_F(AdapterFixture, ClientStreamingHandsItemsToTheHandler) {
  const Status cut = failure(StatusCode::Internal, "Unexpected EOF decoding stream.");
  struct Case {
    std::string name;
    std::vector<std::expected<std::string, Status>> inbound;
    std::vector<std::string> items;
    std::string status;
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {"messages", {request("a"), request("b")}, {"message a", "message b"}, "0", 3},
      {"empty stream", {}, {}, "0", 1},
      {"decode fault is one item", {request("a"), kMalformed, request("c")},
       {"message a", "error " + kDecodeFault, "message c"}, "0", 4},
      {"read fault ends the stream", {request("a"), std::unexpected(cut), request("c")},
       {"message a", "error 13 Unexpected EOF decoding stream."}, "0", 2},
      {"handler status", {request("refuse")}, {"message refuse"}, "3 refused", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> items;
    FakeCall& call = new_call(c.inbound);
    ASSERT_TRUE(testing::run_until_idle(context, collecting_upload(items)(call)));
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(describe(call.status), c.status);
    EXPECT_EQ(call.written, c.status == "0" ? std::vector<std::string>{kServingReply}
                                             : std::vector<std::string>{});
    EXPECT_EQ(call.reads, c.reads);
    EXPECT_THAT(call.misuse, IsEmpty());
  }
}

TEST(AdapterHelpers, TrailersReplaceHeadersOfTheirName) {
  Metadata headers;
  headers.add("a", "1");
  headers.add("b", "2");
  headers.add("b", "3");
  Metadata trailers;
  trailers.add("b", "4");
  trailers.add("b", "5");
  trailers.add("c", "6");
  adapter_detail::merge_trailers(headers, trailers);
  EXPECT_THAT(std::vector<Metadata::Entry>(headers.begin(), headers.end()),
              ElementsAre(Metadata::Entry{"a", "1"}, Metadata::Entry{"b", "4"}, Metadata::Entry{"b", "5"},
                          Metadata::Entry{"c", "6"}));
}

} // namespace
} // namespace wuv_grpc
