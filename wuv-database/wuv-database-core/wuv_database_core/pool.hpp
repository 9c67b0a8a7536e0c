// The pool of connections to one database: asynchronous checkout with wait, create and
// recycle time-outs, at most `max_connections` connections, lazy creation, first-in
// first-out reuse after a check, and the open/return log events. All blocking work
// (opening, checking, closing, running work) goes to the runtime's blocking pool. The pool
// and its checkouts may be used from any thread; a Checkout belongs to one task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "wuv/blocking.hpp"
#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::connection {

using MonotonicTime = std::chrono::steady_clock::time_point;

// How an idle connection is checked before it is handed out again: its transaction state
// only, or the state and then a test statement (a round trip).
enum class RecycleCheck : std::uint8_t { StateOnly, TestStatement };
WUV_TEXT_ENUM(RecycleCheck, StateOnly, TestStatement)

struct PoolSettings {
  std::size_t max_connections = 10;
  // Absent: no limit. A wait time-out of zero fails at once when no permit is free.
  std::optional<std::chrono::nanoseconds> wait_timeout;
  std::optional<std::chrono::nanoseconds> create_timeout;
  std::optional<std::chrono::nanoseconds> recycle_timeout;
  // The transaction depth an idle connection is expected to have. 0, except for the
  // rollback-only mode, whose single connection keeps one never-committed transaction open
  // for the life of the process; with 0 that connection would be discarded at its next
  // checkout and later changes would persist.
  std::uint32_t kept_depth = 0;
  OpenOptions open_options;
};

// A connection's statistics.
struct Metrics {
  MonotonicTime created;
  std::optional<MonotonicTime> recycled; // the last successful reuse
  std::size_t recycle_count = 0;
};
// Metrics { created: Monotonic(12.000345678s), recycled: None, recycle_count: 0 }
void write_readable(wuv::text::Formatter& f, const Metrics& metrics);

// One connection as the pool keeps it. Whoever runs work on the connection holds `mutex`
// for the whole work. Empty once the connection was taken out to be closed.
struct ConnectionSlot {
  std::mutex mutex;
  std::optional<DatabaseConnection> connection; // guarded by mutex
  std::atomic<bool> poisoned{false}; // work panicked while holding the connection
};

struct PooledConnection {
  std::shared_ptr<ConnectionSlot> slot;
  std::shared_ptr<wuv::blocking::BlockingPool> blocking;
  Metrics metrics;
};

// ---- Running work on a pooled connection ------------------------------------------------

enum class SlotFailureKind : std::uint8_t { Aborted, Panicked };
WUV_TEXT_ENUM(SlotFailureKind, Aborted, Panicked)

// Why work on a slot did not return: the connection was no longer there (empty or poisoned
// slot), or the work panicked; `panic_text` is the panic's text when it had one.
struct SlotFailure {
  SlotFailureKind kind = SlotFailureKind::Aborted;
  std::optional<std::string> panic_text;
  friend bool operator==(const SlotFailure&, const SlotFailure&) = default;
};
WUV_TEXT_RECORD(SlotFailure, kind, panic_text)

// "Aborted"; "The pooled connection's task panicked: <text>"; or, for a panic without a
// text, "A panic of an unrecognised kind happened while using the pooled connection".
std::string slot_failure_message(const SlotFailure& failure);

template <class T>
using SlotResult = std::expected<T, SlotFailure>;

namespace detail {
// Runs fn on the slot's connection with the lock held (the blocking-thread half of
// run_on_slot). A wuv::Panic or other exception marks the slot poisoned.
template <class F>
auto call_on_slot(ConnectionSlot& slot, F& fn) -> SlotResult<std::invoke_result_t<F&, DatabaseConnection&>> {
  using R = std::invoke_result_t<F&, DatabaseConnection&>;
  std::lock_guard lock(slot.mutex);
  if (!slot.connection || slot.poisoned.load()) return std::unexpected(SlotFailure{});
  try {
    if constexpr (std::is_void_v<R>) {
      fn(*slot.connection);
      return {};
    } else {
      return fn(*slot.connection);
    }
  } catch (const wuv::Panic& p) {
    slot.poisoned = true;
    return std::unexpected(SlotFailure{SlotFailureKind::Panicked, p.message});
  } catch (const std::exception& e) {
    slot.poisoned = true;
    return std::unexpected(SlotFailure{SlotFailureKind::Panicked, std::string(e.what())});
  } catch (...) {
    slot.poisoned = true;
    return std::unexpected(SlotFailure{SlotFailureKind::Panicked, std::nullopt});
  }
}
} // namespace detail

// Runs `fn(DatabaseConnection&)` on the connection's blocking pool, holding the slot's lock
// for the whole call and with the awaiting task's current span entered, and hands back its
// result. An empty or poisoned slot gives Aborted without calling fn; a panic (or any
// exception) inside fn poisons the slot, so the pool never hands the connection out again,
// and gives Panicked. If the awaiting task goes away, fn still runs to its end with the lock
// held. Used by the post-create hook and by every piece of database work.
template <class F>
asio::awaitable<SlotResult<std::invoke_result_t<F&, DatabaseConnection&>>> run_on_slot(
    const PooledConnection& pooled, F fn) {
  auto job = [slot = pooled.slot, fn = std::move(fn)]() mutable { return detail::call_on_slot(*slot, fn); };
  return wuv::blocking::run_blocking(*pooled.blocking, std::move(job));
}

// ---- Errors ----------------------------------------------------------------------------

enum class PoolErrorKind : std::uint8_t { WaitTimeout, CreateTimeout, Backend, PostCreateHook };
WUV_TEXT_ENUM(PoolErrorKind, WaitTimeout, CreateTimeout, Backend, PostCreateHook)

// A failed checkout. `detail` is the establishment error's text (Backend) or the hook's
// message (PostCreateHook). Displays as the messages callers see, e.g. "Timeout occurred
// while waiting for a slot to become available".
struct PoolError {
  PoolErrorKind kind = PoolErrorKind::WaitTimeout;
  std::string detail;
};
WUV_TEXT_RECORD(PoolError, kind, detail)
std::string pool_error_message(const PoolError& error);

// ---- The pool --------------------------------------------------------------------------

// Creates and checks connections for one URL. Used by the pool only.
struct ConnectionManager {
  std::string url;
  RecycleCheck check = RecycleCheck::StateOnly;
  std::uint32_t kept_depth = 0;
  OpenOptions open_options;
  std::shared_ptr<wuv::blocking::BlockingPool> blocking;
};

class ConnectionPool;

// A checked-out connection and its permit. Dropping it gives the connection back to the back
// of the idle queue (or closes it when the pool is gone) and frees the permit.
class Checkout {
public:
  Checkout(Checkout&& other) noexcept;
  Checkout& operator=(Checkout&& other) noexcept;
  Checkout(const Checkout&) = delete;
  Checkout& operator=(const Checkout&) = delete;
  ~Checkout();

  const PooledConnection& connection() const noexcept { return *connection_; }

  struct Permit; // a held permit of the pool's semaphore; frees it when it goes

private:
  friend class ConnectionPool;
  Checkout(std::weak_ptr<ConnectionPool> pool, PooledConnection connection, std::unique_ptr<Permit> permit);
  void release() noexcept;

  std::weak_ptr<ConnectionPool> pool_;
  std::optional<PooledConnection> connection_;
  std::unique_ptr<Permit> permit_; // released after the connection is back in the queue
};

// The counts, for tests and diagnostics.
struct PoolStatus {
  std::size_t connections = 0; // idle and checked out
  std::size_t idle = 0;
  std::size_t free_permits = 0;
  std::size_t waiting = 0;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
  struct Private; // only build_pool constructs pools
  ConnectionPool(const Private&, ConnectionManager manager, PoolSettings settings);
  ~ConnectionPool();

  // Checks a connection out: a permit (within wait_timeout), then the idle connection that
  // waited longest and passes its check, else a new one. Failures are reports whose root is
  // a PoolError; a panic while opening a connection propagates. REQUIRES: the pool is held
  // by a shared_ptr for the whole call (build_pool's result).
  asio::awaitable<wuv::Result<Checkout>> get();

  const PoolSettings& settings() const noexcept { return settings_; }
  const ConnectionManager& manager() const noexcept { return manager_; }
  PoolStatus status() const;

  struct Permits; // the semaphore: free permits and waiters in arrival order

private:
  friend class Checkout;
  struct Pending; // a connection on its way out of a checkout
  std::optional<PooledConnection> take_idle();
  void give_back(PooledConnection connection);
  void discard(PooledConnection& connection);
  asio::awaitable<bool> recycle(PooledConnection& connection);
  asio::awaitable<wuv::Result<PooledConnection>> create();

  ConnectionManager manager_;
  PoolSettings settings_;
  std::shared_ptr<Permits> permits_;
  mutable std::mutex mutex_;
  std::deque<PooledConnection> idle_; // guarded by mutex_; front = idle longest
  std::size_t connections_ = 0;       // guarded by mutex_
};

// The check a URL's pool uses: StateOnly for SQLite, and for PostgreSQL on this machine
// (host localhost, 127.0.0.1 or ::1, or a Unix socket); TestStatement otherwise.
RecycleCheck recycle_check_for(std::string_view url);

// A pool for `url` (sqlite or postgres; nothing is opened yet). An empty, oracle or
// otherwise unroutable URL fails with "No matching database config found for " and the
// masked URL; an in-memory SQLite database is refused for more than one connection.
wuv::Result<std::shared_ptr<ConnectionPool>> build_pool(std::string_view url, PoolSettings settings,
                                                        std::shared_ptr<wuv::blocking::BlockingPool> blocking);

// The hooks. log_connection_open logs the INFO event and runs an empty piece of work on the
// new connection; its failure text is slot_failure_message's. log_connection_return logs
// the DEBUG event.
asio::awaitable<std::expected<void, std::string>> log_connection_open(const PooledConnection& connection);
void log_connection_return(const PooledConnection& connection);

} // namespace wuv_database_core::connection

template <>
struct fmt::formatter<wuv_database_core::connection::PoolError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_database_core::connection::PoolError& e,
                                       fmt::format_context& ctx) const;
};
