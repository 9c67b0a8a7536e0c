// The database context: the metadata connection pool and the pools of the external
// (constrained-search) databases, and `exec_with_connection`, the one way database work
// runs: a closure gets a pooled connection to itself on a thread of the blocking pool, and
// every failed call is logged once at ERROR. Built once at start-up and shared read-only;
// every function here may be called from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/pool.hpp"

namespace wuv_database::context {

inline constexpr std::string_view kLogTarget = "wuv_database::context";

using wuv_database_core::connection::ConnectionPool;
using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::connection::SlotFailure;

// One configured external database. `id` is its row in `constrained_urls`, the identifier
// the metadata tables refer to it by. An entry for the metadata database's own URL shares
// the metadata pool.
struct ConstrainedConnection {
  std::string url;
  std::int32_t id = 0;
  std::shared_ptr<ConnectionPool> pool;
};

// Never changed after start-up, so readers need no lock.
using ConstrainedConnections = std::shared_ptr<const std::vector<ConstrainedConnection>>;

struct Context {
  std::shared_ptr<ConnectionPool> pool;
  ConstrainedConnections constrained_connections;
};

// `Context { backend: "SQLite" }`: the backend the metadata pool connects to.
void write_readable(wuv::text::Formatter& f, const Context& context);

// The text of PoolError for a failed pooled task: "Aborted" when the connection was gone,
// else the panic sentence, ": " and the panic's text.
std::string interact_error_message(SlotFailure failure);

// The first entry with `id`; else a report whose root is MissingConstrainedDatabase, logged
// once at ERROR inside the lookup's span. The reference lives as long as the list.
wuv::Result<std::reference_wrapper<const ConstrainedConnection>> find_constrained_connection_by_id(
    const std::vector<ConstrainedConnection>& connections, std::int32_t id);
// The first entry whose URL has exactly these bytes; else MissingConstrainedDatabaseConnection
// with a copy of `url`, not logged.
wuv::Result<std::reference_wrapper<const ConstrainedConnection>> find_constrained_connection_by_url(
    const std::vector<ConstrainedConnection>& connections, const std::string& url);

namespace detail {

using Work = std::move_only_function<wuv::Result<void>(DatabaseConnection&)>;

// The whole call without the closure's value: the span, one checkout, the work on the
// blocking pool, the give-back and the ERROR event of a failure.
asio::awaitable<wuv::Result<void>> exec_erased(std::shared_ptr<ConnectionPool> pool, Work work);

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<wuv::Result<T>> : std::true_type {
  using Value = T;
};

} // namespace detail

namespace detail {
// Awaits the call and hands out the value the work left behind. `value` is shared with the
// work, which may outlive this frame when the caller goes away.
template <class T>
asio::awaitable<wuv::Result<T>> exec_for_value(std::shared_ptr<ConnectionPool> pool, Work work,
                                               std::shared_ptr<std::optional<T>> value) {
  wuv::Result<void> done = co_await exec_erased(std::move(pool), std::move(work));
  if (!done) co_return std::unexpected(std::move(done).error());
  co_return std::move(**value);
}
} // namespace detail

// Runs `fn(DatabaseConnection&)`, which returns a wuv::Result<T>, on a connection of `pool`
// and hands back its result. A failed checkout comes back as the pool's own report, a panic
// (or exception) in fn or a connection that is gone as DatabaseError PoolError; fn's own
// failures come back unchanged. Nothing happens before the first resumption. If the caller
// stops waiting, fn still runs to its end and its result is dropped.
template <class F>
  requires detail::IsResult<std::invoke_result_t<F&, DatabaseConnection&>>::value
asio::awaitable<std::invoke_result_t<F&, DatabaseConnection&>> exec_with_connection(
    std::shared_ptr<ConnectionPool> pool, F fn) {
  using T = typename detail::IsResult<std::invoke_result_t<F&, DatabaseConnection&>>::Value;
  if constexpr (std::is_void_v<T>) {
    return detail::exec_erased(std::move(pool), detail::Work(std::move(fn)));
  } else {
    auto value = std::make_shared<std::optional<T>>();
    detail::Work work = [fn = std::move(fn), value](DatabaseConnection& c) mutable -> wuv::Result<void> {
      auto result = fn(c);
      if (!result) return std::unexpected(std::move(result).error());
      value->emplace(std::move(*result));
      return {};
    };
    return detail::exec_for_value<T>(std::move(pool), std::move(work), std::move(value));
  }
}

template <class F>
auto exec_with_connection(const Context& context, F fn) {
  return exec_with_connection(context.pool, std::move(fn));
}

template <class F>
auto exec_with_connection(const ConstrainedConnection& connection, F fn) {
  return exec_with_connection(connection.pool, std::move(fn));
}

} // namespace wuv_database::context
