#include "wuv/blocking.hpp"

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv/trace_asio.hpp"

namespace wuv::blocking {
namespace {

// Runs `task` on `context` to its end and rethrows what escaped it.
void run(asio::io_context& context, asio::awaitable<void> task) {
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  context.run();
  ASSERT_TRUE(done);
  if (failure) std::rethrow_exception(failure);
}

// Coroutines take their callables by reference: nothing is built inside a co_await.
template <class F, class Out>
asio::awaitable<void> await_into(BlockingPool& pool, F& fn, Out& out) {
  out = co_await run_blocking(pool, fn);
}

template <class F, class Out>
asio::awaitable<void> await_for_into(BlockingPool& pool, std::optional<std::chrono::nanoseconds> limit,
                                     F& fn, Out& out) {
  out = co_await run_blocking_for(pool, limit, fn);
}

template <class F, class Out>
asio::awaitable<void> await_then_release(BlockingPool& pool, F& fn, Out& out, std::latch& release) {
  out = co_await run_blocking_for(pool, std::chrono::nanoseconds(0), fn);
  release.count_down();
}

template <class F>
asio::awaitable<void> await_void(BlockingPool& pool, F& fn) {
  co_await run_blocking(pool, fn);
}

// A result type without a default constructor that can only be moved.
struct Token {
  explicit Token(int v) : value(std::make_unique<int>(v)) {}
  std::unique_ptr<int> value;
};

TEST(RunBlocking, HandsBackTheResultFromAnotherThread) {
  asio::io_context context;
  BlockingPool pool;
  std::thread::id worker;
  auto fn = [&] {
    worker = std::this_thread::get_id();
    return Token(42);
  };
  std::optional<Token> out;
  run(context, await_into(pool, fn, out));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out->value, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(RunBlocking, VoidWorkRuns) {
  asio::io_context context;
  BlockingPool pool;
  int calls = 0;
  auto fn = [&] { ++calls; };
  run(context, await_void(pool, fn));
  EXPECT_EQ(calls, 1);
}

TEST(RunBlocking, RethrowsPanicsAndExceptionsInTheCoroutine) {
  asio::io_context context;
  BlockingPool pool;
  auto panics = []() -> int { wuv::panic("closure went wrong"); };
  int out = 0;
  try {
    run(context, await_into(pool, panics, out));
    FAIL() << "no panic arrived";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "closure went wrong");
  }
  context.restart();
  auto throws = [] { throw std::runtime_error("plain exception"); };
  try {
    run(context, await_void(pool, throws));
    FAIL() << "no exception arrived";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "plain exception");
  }
}

TEST(RunBlocking, WorkRunsInsideTheCallersSpan) {
  testing::TraceRecorder recorder("trace");
  asio::io_context context;
  BlockingPool pool;
  trace::Span span = WUV_INFO_SPAN("caller");
  const trace::SpanData* seen = nullptr;
  auto fn = [&] {
    seen = trace::Span::current().data();
    return 0;
  };
  int out = -1;
  std::exception_ptr failure;
  trace::co_spawn_in_span(context.get_executor(), span, await_into(pool, fn, out),
                          [&](std::exception_ptr e) { failure = e; });
  context.run();
  ASSERT_FALSE(failure);
  EXPECT_EQ(out, 0);
  ASSERT_NE(span.data(), nullptr);
  EXPECT_EQ(seen, span.data());
}

TEST(RunBlocking, ThreadsAreMadeOnDemandSoManyCallersBlockAtOnce) {
  // Sixteen pieces of work that each wait for all the others: only one thread per caller
  // lets them finish.
  constexpr int kCallers = 16;
  asio::io_context context;
  BlockingPool pool;
  std::latch all_in(kCallers);
  auto fn = [&] {
    all_in.arrive_and_wait();
    return 1;
  };
  std::vector<int> outs(kCallers, 0);
  for (int i = 0; i < kCallers; ++i) asio::co_spawn(context, await_into(pool, fn, outs[i]), asio::detached);
  context.run();
  EXPECT_EQ(std::count(outs.begin(), outs.end(), 1), kCallers);
  EXPECT_LE(pool.thread_count(), static_cast<std::size_t>(kCallers));
}

TEST(BlockingPool, KeepsToItsBoundAndIdleThreadsRetire) {
  BlockingPool pool(PoolLimits{.max_threads = 2, .idle_retire = std::chrono::milliseconds(1)});
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::latch done(6);
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --running;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_LE(most.load(), 2);
  // Retiring is asynchronous: wait for it rather than for a fixed time.
  for (int i = 0; i < 10'000 && pool.thread_count() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, DestructionRunsQueuedJobsFirst) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool(PoolLimits{.max_threads = 1});
    for (int i = 0; i < 5; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(BlockingPool, AJobMayDropTheLastReferenceToItsPool) {
  auto pool = std::make_shared<BlockingPool>();
  std::latch go(1);
  std::latch done(1);
  pool->submit([p = pool, &go, &done]() mutable {
    go.wait();
    p.reset(); // runs the destructor on this pool's own thread
    done.count_down();
  });
  pool.reset();
  go.count_down();
  done.wait();
}

TEST(RunBlockingFor, WaitsWithoutLimitAndRethrows) {
  asio::io_context context;
  BlockingPool pool;
  auto fn = [] { return std::string("done"); };
  std::optional<std::string> out;
  run(context, await_for_into(pool, std::nullopt, fn, out));
  EXPECT_EQ(out, std::optional<std::string>("done"));

  context.restart();
  auto panics = []() -> int { wuv::panic("late panic"); };
  std::optional<int> ignored;
  try {
    run(context, await_for_into(pool, std::chrono::hours(1), panics, ignored));
    FAIL() << "no panic arrived";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "late panic");
  }
}

TEST(RunBlockingFor, ExpiryGivesNothingAndTheLateResultIsDroppedOnTheWorker) {
  asio::io_context context;
  auto pool = std::make_unique<BlockingPool>();
  std::latch release(1);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  struct Noted {
    std::shared_ptr<std::atomic<bool>> flag;
    explicit Noted(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    Noted(Noted&& other) noexcept : flag(std::move(other.flag)) {}
    Noted& operator=(Noted&& other) noexcept {
      flag = std::move(other.flag);
      return *this;
    }
    ~Noted() {
      if (flag) *flag = true;
    }
  };
  auto fn = [&] {
    release.wait();
    return Noted(dropped);
  };
  std::optional<std::optional<Noted>> out;
  // The work keeps the io_context running until it ends, so the caller releases it once it
  // has been answered.
  run(context, await_then_release(*pool, fn, out, release));
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  pool.reset(); // waits for the worker
  EXPECT_TRUE(dropped->load());
}

} // namespace
} // namespace wuv::blocking
