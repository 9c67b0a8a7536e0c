// The blocking pool of the runtime: threads for work that blocks (database calls, file
// system scans), so that no I/O thread ever waits. Threads are made on demand up to a bound
// and retire after being idle for a while. Coroutines on an io_context hand work over with
// `co_await run_blocking(pool, fn)` and get fn's result back, or its exception (a wuv::Panic
// included) rethrown in the coroutine. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "wuv/trace.hpp"

namespace wuv::blocking {

struct PoolLimits {
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_retire{10'000}; // an idle thread ends after this long
};

class BlockingPool {
public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(PoolLimits limits = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Runs every job still queued, then waits for all threads to end.
  ~BlockingPool();

  // Queues `job`; a new thread starts when no idle one will take it and the bound allows.
  // A job must not throw (run_blocking catches for its callers); one that does ends the
  // process.
  void submit(Job job);

  std::size_t thread_count() const;

  struct State; // shared with the threads, which may outlive a retiring call

private:
  std::shared_ptr<State> state_;
};

namespace detail {

// Stands in for a result that is never built: asio's awaitable handler takes a value
// argument even when it completes with an exception, and then ignores it.
template <class R>
struct NoValue {
  [[noreturn]] operator R() && { std::terminate(); }
};

template <class F>
using BlockingResult = std::invoke_result_t<F&>;

template <class Handler>
auto tracked_executor(const Handler& handler) {
  return asio::prefer(asio::get_associated_executor(handler),
                      asio::execution::outstanding_work.tracked);
}

} // namespace detail

// Runs `fn()` on `pool` with the calling thread's current span entered, and resumes the
// awaiting coroutine on its own executor with fn's result. An exception leaving fn is
// rethrown in the coroutine. The io_context counts the job as outstanding work, so run()
// does not return while it runs. A plain function (not a coroutine) so that callers may
// pass temporaries; build `fn` outside the co_await expression.
template <class F>
asio::awaitable<detail::BlockingResult<F>> run_blocking(BlockingPool& pool, F fn) {
  using R = detail::BlockingResult<F>;
  if constexpr (std::is_void_v<R>) {
    auto initiation = [&pool, fn = std::move(fn), span = trace::Span::current()](auto handler) mutable {
      auto work = detail::tracked_executor(handler);
      pool.submit([fn = std::move(fn), span = std::move(span), handler = std::move(handler),
                   work = std::move(work)]() mutable {
        std::exception_ptr failure;
        {
          const trace::SpanGuard guard = span.enter();
          try {
            fn();
          } catch (...) {
            failure = std::current_exception();
          }
        }
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), failure = std::move(failure)]() mutable { std::move(handler)(failure); });
      });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(initiation), asio::use_awaitable);
  } else {
    auto initiation = [&pool, fn = std::move(fn), span = trace::Span::current()](auto handler) mutable {
      auto work = detail::tracked_executor(handler);
      pool.submit([fn = std::move(fn), span = std::move(span), handler = std::move(handler),
                   work = std::move(work)]() mutable {
        std::optional<R> value;
        std::exception_ptr failure;
        {
          const trace::SpanGuard guard = span.enter();
          try {
            value.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
        }
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), failure = std::move(failure), value = std::move(value)]() mutable {
          if (failure) {
            std::move(handler)(failure, detail::NoValue<R>{});
          } else {
            std::move(handler)(std::exception_ptr(), std::move(*value));
          }
        });
      });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        std::move(initiation), asio::use_awaitable);
  }
}

namespace detail {

// What a timed blocking call and its deadline share: whichever finishes first completes the
// waiting coroutine; the other finds `done` set and does nothing (a late result is dropped
// on the worker thread). The timer is only touched under the lock.
template <class R, class Handler>
struct Race {
  std::mutex mutex;
  bool done = false;
  std::optional<asio::steady_timer> timer;
  std::optional<Handler> handler;

  void complete(std::exception_ptr failure, std::optional<R> value) {
    Handler h = std::move(*handler);
    handler.reset();
    auto executor = asio::get_associated_executor(h);
    asio::post(executor, [h = std::move(h), failure = std::move(failure), value = std::move(value)]() mutable {
      std::move(h)(failure, std::move(value));
    });
  }
};

} // namespace detail

// Like run_blocking, but stops waiting after `limit` (none: no limit) and then yields
// nothing. The work is not interrupted: it runs to its end on its thread, and a result that
// comes too late, or an exception it throws then, is dropped there. fn must return a value.
template <class F>
asio::awaitable<std::optional<detail::BlockingResult<F>>> run_blocking_for(
    BlockingPool& pool, std::optional<std::chrono::nanoseconds> limit, F fn) {
  using R = detail::BlockingResult<F>;
  static_assert(!std::is_void_v<R>, "run_blocking_for needs a result to tell completion apart");
  auto initiation = [&pool, limit, fn = std::move(fn), span = trace::Span::current()](auto handler) mutable {
    using Handler = decltype(handler);
    auto race = std::make_shared<detail::Race<R, Handler>>();
    auto work = detail::tracked_executor(handler);
    {
      std::lock_guard lock(race->mutex);
      if (limit) {
        race->timer.emplace(asio::get_associated_executor(handler), *limit);
        race->timer->async_wait([race](const std::error_code&) {
          std::lock_guard lock(race->mutex);
          if (race->done) return;
          race->done = true;
          race->complete(std::exception_ptr(), std::nullopt);
        });
      }
      race->handler.emplace(std::move(handler));
    }
    pool.submit([fn = std::move(fn), span = std::move(span), race, work = std::move(work)]() mutable {
      std::optional<R> value;
      std::exception_ptr failure;
      {
        const trace::SpanGuard guard = span.enter();
        try {
          value.emplace(fn());
        } catch (...) {
          failure = std::current_exception();
        }
      }
      std::unique_lock lock(race->mutex);
      if (race->done) {
        lock.unlock();
        return; // the caller stopped waiting; `value` is dropped here
      }
      race->done = true;
      if (race->timer) race->timer->cancel();
      race->complete(std::move(failure), std::move(value));
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
      std::move(initiation), asio::use_awaitable);
}

} // namespace wuv::blocking
