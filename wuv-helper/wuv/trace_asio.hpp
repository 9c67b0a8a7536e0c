// Carries a span across the suspensions of Asio coroutines. SpanExecutor wraps
// an executor so that every function it runs (each resumption of a
// coroutine spawned on it) runs with its span as the thread's current span;
// the thread's own current span is restored afterwards. Only coroutine code
// includes this header, so that Asio stays out of trace.hpp.
//
// A coroutine spawned on `co_await asio::this_coro::executor` inherits the
// span of its parent. Do not hold a SpanGuard across a `co_await`: enter a
// child span for a stretch of coroutine code with `in_span` instead.
#pragma once

#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "wuv/trace.hpp"

namespace wuv::trace {

template <class Executor>
class SpanExecutor {
public:
  using inner_executor_type = Executor;

  SpanExecutor(Executor inner, Span span) : inner_(std::move(inner)), span_(std::move(span)) {}

  const Executor& get_inner_executor() const noexcept { return inner_; }
  const Span& span() const noexcept { return span_; }

  template <class Property>
    requires asio::can_query<const Executor&, Property>::value
  decltype(auto) query(const Property& property) const
      noexcept(asio::is_nothrow_query<const Executor&, Property>::value) {
    return asio::query(inner_, property);
  }

  template <class Property>
    requires asio::can_require<const Executor&, Property>::value
  auto require(const Property& property) const
      -> SpanExecutor<std::decay_t<typename asio::require_result<const Executor&, Property>::type>> {
    return {asio::require(inner_, property), span_};
  }

  template <class Property>
    requires asio::can_prefer<const Executor&, Property>::value
  auto prefer(const Property& property) const
      -> SpanExecutor<std::decay_t<typename asio::prefer_result<const Executor&, Property>::type>> {
    return {asio::prefer(inner_, property), span_};
  }

  template <class Function>
  void execute(Function&& function) const {
    asio::execution::execute(inner_, InSpan<std::decay_t<Function>>{span_, std::forward<Function>(function)});
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_.data() == b.span_.data();
  }

private:
  template <class Function>
  struct InSpan {
    Span span;
    Function function;
    void operator()() {
      const SpanGuard guard = span.enter();
      std::move(function)();
    }
  };

  Executor inner_;
  Span span_;
};

namespace detail {

// The executor under any span wrappers, so that nesting spans does not nest
// wrappers.
inline asio::any_io_executor without_span(const asio::any_io_executor& executor) {
  if (const auto* wrapped = executor.target<SpanExecutor<asio::io_context::executor_type>>()) {
    return wrapped->get_inner_executor();
  }
  if (const auto* wrapped = executor.target<SpanExecutor<asio::any_io_executor>>()) {
    return wrapped->get_inner_executor();
  }
  return executor;
}

} // namespace detail

// Spawns `task` so that it runs in `span` at every resumption.
template <class Executor, class T, class AwaitableExecutor, class CompletionToken>
auto co_spawn_in_span(const Executor& executor, Span span, asio::awaitable<T, AwaitableExecutor> task,
                      CompletionToken&& token) {
  return asio::co_spawn(SpanExecutor<Executor>(executor, std::move(span)), std::move(task),
                        std::forward<CompletionToken>(token));
}

// Awaits `task` with `span` as the current span at each of its resumptions
// (the calling coroutine's span is current again afterwards). Exceptions
// propagate. Costs one spawned coroutine, so use it for spans around real
// work, not around every await.
template <class T>
asio::awaitable<T> in_span(Span span, asio::awaitable<T> task) {
  const asio::any_io_executor executor = detail::without_span(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(SpanExecutor<asio::any_io_executor>(executor, std::move(span)),
                                    std::move(task), asio::use_awaitable);
}

} // namespace wuv::trace
