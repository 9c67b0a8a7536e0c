#include "wuv/trace_asio.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_trace_asio_test {

inline constexpr std::string_view kLogTarget = "wuv_helper::trace_asio_test";

using namespace wuv::trace;
using ::testing::ElementsAre;

// The chain of current spans, outermost first, e.g. "a>child".
std::string current_chain() {
  const Span span = Span::current();
  std::string chain;
  for (const SpanData* s = span.data(); s != nullptr; s = s->parent) {
    chain.insert(0, chain.empty() ? std::string(s->name()) : fmt::format("{}>", s->name()));
  }
  return chain.empty() ? "(none)" : chain;
}

struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

// Records the current span after every resumption; `post` hops interleave
// deterministically on one thread.
asio::awaitable<void> posting_task(std::string name, Log& log) {
  for (int step = 0; step < 3; ++step) {
    log.add(fmt::format("{}:{}", name, current_chain()));
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  log.add(fmt::format("{}:{}", name, current_chain()));
}

TEST(TraceAsio, CoroutinesKeepTheirOwnSpanAcrossPosts) {
  ScopedDispatcher scope(filter_for_level(Level::Info), {});
  asio::io_context context;
  Log log;
  co_spawn_in_span(context.get_executor(), WUV_INFO_SPAN("a"), posting_task("A", log), asio::detached);
  co_spawn_in_span(context.get_executor(), WUV_INFO_SPAN("b"), posting_task("B", log), asio::detached);
  {
    const SpanGuard outer = WUV_INFO_SPAN("runner").entered();
    context.run();
    EXPECT_EQ(current_chain(), "runner");
  }
  EXPECT_EQ(current_chain(), "(none)");
  EXPECT_THAT(log.entries, ElementsAre("A:a", "B:b", "A:a", "B:b", "A:a", "B:b", "A:a", "B:b"));
}

// Timers on several threads: the order is free, the span is not.
asio::awaitable<void> timer_task(std::string name, const SpanData* expected, Log& mismatches) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int step = 0; step < 20; ++step) {
    timer.expires_after(std::chrono::microseconds(50 * (step % 3)));
    co_await timer.async_wait(asio::use_awaitable);
    if (Span::current().data() != expected) mismatches.add(fmt::format("{} at step {}", name, step));
    WUV_INFO("step").field("name", name);
  }
}

// Records the innermost span's fields beside the event's own.
struct SpanAndEventFields final : Layer {
  std::mutex mutex;
  std::vector<std::string>* lines;
  explicit SpanAndEventFields(std::vector<std::string>* lines) : lines(lines) {}
  void on_event(const Event& event, SpanChain spans) override {
    std::string line;
    if (spans.innermost != nullptr) append_fields(line, spans.innermost->fields);
    line += " | ";
    append_fields(line, event.fields);
    std::lock_guard lock(mutex);
    lines->push_back(std::move(line));
  }
};

TEST(TraceAsio, CoroutinesKeepTheirOwnSpanOnSeveralThreads) {
  std::vector<std::string> events;
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(std::make_unique<SpanAndEventFields>(&events));
  ScopedDispatcher scope(filter_for_level(Level::Info), std::move(layers));
  asio::io_context context;
  Log mismatches;
  for (const char* name : {"a", "b", "c"}) {
    Span span = WUV_INFO_SPAN("task").field("name", name);
    const SpanData* id = span.data();
    co_spawn_in_span(context.get_executor(), std::move(span), timer_task(name, id, mismatches),
                     asio::detached);
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&context] { context.run(); });
  }
  EXPECT_THAT(mismatches.entries, ElementsAre());
  EXPECT_EQ(events.size(), 60u);
  for (const std::string& line : events) {
    EXPECT_THAT(line, ::testing::AnyOf("name=a | name=a", "name=b | name=b", "name=c | name=c"));
  }
}

asio::awaitable<void> child_work(Log& log) {
  log.add(fmt::format("child before: {}", current_chain()));
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  log.add(fmt::format("child after: {}", current_chain()));
  // A coroutine spawned on the inherited executor runs in the same span.
  co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      [&log]() -> asio::awaitable<void> {
        log.add(fmt::format("grandchild: {}", current_chain()));
        co_return;
      },
      asio::use_awaitable);
}

asio::awaitable<int> failing_child() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("child failed");
}

asio::awaitable<void> parent_task(Log& log) {
  log.add(fmt::format("parent: {}", current_chain()));
  co_await in_span(WUV_INFO_SPAN("child"), child_work(log));
  log.add(fmt::format("parent again: {}", current_chain()));
  try {
    co_await in_span(WUV_INFO_SPAN("failing"), failing_child());
  } catch (const std::runtime_error& e) {
    log.add(fmt::format("caught {} in {}", e.what(), current_chain()));
  }
}

TEST(TraceAsio, InSpanNestsAChildSpanForAStretchOfCoroutineCode) {
  ScopedDispatcher scope(filter_for_level(Level::Info), {});
  asio::io_context context;
  Log log;
  co_spawn_in_span(context.get_executor(), WUV_INFO_SPAN("request"), parent_task(log), asio::detached);
  context.run();
  EXPECT_THAT(log.entries, ElementsAre("parent: request", "child before: request>child",
                                       "child after: request>child", "grandchild: request>child",
                                       "parent again: request", "caught child failed in request"));
  EXPECT_EQ(current_chain(), "(none)");
}

} // namespace wuv_trace_asio_test
