#include "wuv_database_core/pool.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "wuv/trace.hpp"

namespace wuv_database_core::connection {

namespace {

// A monotonic time in readable form: seconds since the clock's (arbitrary) epoch.
struct MonotonicText {
  MonotonicTime at;
};
void write_readable(wuv::text::Formatter& f, const MonotonicText& t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.at.time_since_epoch()).count();
  f.write(fmt::format("Monotonic({}.{:09}s)", ns / 1'000'000'000, ns % 1'000'000'000));
}

} // namespace

void write_readable(wuv::text::Formatter& f, const Metrics& metrics) {
  wuv::text::RecordText record(f, "Metrics");
  record.field("created", MonotonicText{metrics.created});
  std::optional<MonotonicText> recycled;
  if (metrics.recycled) recycled = MonotonicText{*metrics.recycled};
  record.field("recycled", recycled);
  record.field("recycle_count", metrics.recycle_count);
  record.finish();
}

std::string slot_failure_message(const SlotFailure& failure) {
  if (failure.kind == SlotFailureKind::Aborted) return "Aborted";
  if (failure.panic_text) return "The pooled connection's task panicked: " + *failure.panic_text;
  return "A panic of an unrecognised kind happened while using the pooled connection";
}

std::string pool_error_message(const PoolError& error) {
  switch (error.kind) {
  case PoolErrorKind::WaitTimeout:
    return "Timeout occurred while waiting for a slot to become available";
  case PoolErrorKind::CreateTimeout:
    return "Timeout occurred while creating a new object";
  case PoolErrorKind::Backend:
    return "Error occurred while creating a new object: Failed to establish connection: " + error.detail;
  case PoolErrorKind::PostCreateHook:
    return "`post_create` hook failed: " + error.detail;
  }
  return "Unknown pool error";
}

// ---- The semaphore ---------------------------------------------------------------------

// Permits go to waiters strictly in arrival order: a freed permit is handed to the first
// waiter directly instead of being put back, so a newcomer cannot overtake. A waiter sleeps
// on its own timer (its deadline, or for ever); granting cancels the timer. The timer is
// touched only under `mutex`, so granting from any thread is safe.
struct ConnectionPool::Permits {
  struct Waiter {
    std::optional<asio::steady_timer> timer;
    bool granted = false;
  };

  std::mutex mutex;
  std::size_t free = 0;
  std::deque<std::shared_ptr<Waiter>> waiters;

  bool try_take() {
    std::lock_guard lock(mutex);
    if (free == 0 || !waiters.empty()) return false;
    --free;
    return true;
  }

  void release() {
    std::lock_guard lock(mutex);
    if (waiters.empty()) {
      ++free;
      return;
    }
    const std::shared_ptr<Waiter> first = std::move(waiters.front());
    waiters.pop_front();
    first->granted = true;
    first->timer->cancel();
  }

  // Null when a permit was free (it is taken); else the queued waiter.
  std::shared_ptr<Waiter> take_or_queue(const asio::any_io_executor& executor, MonotonicTime deadline) {
    std::lock_guard lock(mutex);
    if (free > 0 && waiters.empty()) {
      --free;
      return nullptr;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->timer.emplace(executor, deadline);
    waiters.push_back(waiter);
    return waiter;
  }

  // After the wait: true when the permit was granted; otherwise the waiter leaves the queue.
  bool settle(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex);
    if (waiter->granted) return true;
    std::erase(waiters, waiter);
    return false;
  }
};

struct Checkout::Permit {
  std::shared_ptr<ConnectionPool::Permits> permits;
  explicit Permit(std::shared_ptr<ConnectionPool::Permits> p) : permits(std::move(p)) {}
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { permits->release(); }
};

namespace {

using Waiter = ConnectionPool::Permits::Waiter;

// Leaves the queue (or gives a granted permit back) when the waiting task is dropped.
class WaitTicket {
public:
  WaitTicket(std::shared_ptr<ConnectionPool::Permits> permits, std::shared_ptr<Waiter> waiter)
      : permits_(std::move(permits)), waiter_(std::move(waiter)) {}
  WaitTicket(const WaitTicket&) = delete;
  WaitTicket& operator=(const WaitTicket&) = delete;
  ~WaitTicket() {
    if (!settled_ && permits_->settle(waiter_)) permits_->release();
  }
  bool settle() {
    settled_ = true;
    return permits_->settle(waiter_);
  }

private:
  std::shared_ptr<ConnectionPool::Permits> permits_;
  std::shared_ptr<Waiter> waiter_;
  bool settled_ = false;
};

// Resumes the caller when the waiter is granted a permit or its deadline passes.
asio::awaitable<void> wait_for_grant(std::shared_ptr<ConnectionPool::Permits> permits,
                                     std::shared_ptr<Waiter> waiter, std::error_code& ec) {
  auto initiation = [permits = std::move(permits), waiter = std::move(waiter)](auto handler) {
    std::lock_guard lock(permits->mutex);
    if (waiter->granted) {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(std::error_code()); });
      return;
    }
    waiter->timer->async_wait(std::move(handler));
  };
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  return asio::async_initiate<decltype(token), void(std::error_code)>(std::move(initiation), token);
}

MonotonicTime deadline_after(std::optional<std::chrono::nanoseconds> timeout) {
  const MonotonicTime now = std::chrono::steady_clock::now();
  if (!timeout || *timeout > MonotonicTime::max() - now) return MonotonicTime::max();
  return now + std::chrono::duration_cast<MonotonicTime::duration>(*timeout);
}

wuv::Report pool_failure(PoolErrorKind kind, std::string detail = {}) {
  return wuv::Report(PoolError{kind, std::move(detail)});
}

// Closes the connection on its blocking pool, after any work still holding the slot.
void close_in_background(PooledConnection connection) {
  std::shared_ptr<wuv::blocking::BlockingPool> blocking = std::move(connection.blocking);
  blocking->submit([slot = std::move(connection.slot)] {
    std::lock_guard lock(slot->mutex);
    slot->connection.reset();
  });
}

// The blocking halves of create and recycle, built outside the coroutines.
auto open_job(const ConnectionManager& manager) {
  return [url = manager.url, options = manager.open_options] { return DatabaseConnection::open(url, options); };
}

auto check_job(const ConnectionManager& manager, std::shared_ptr<ConnectionSlot> slot) {
  return [slot = std::move(slot), check = manager.check, kept_depth = manager.kept_depth]() noexcept -> bool {
    try {
      std::lock_guard lock(slot->mutex);
      if (!slot->connection) return false;
      DatabaseConnection& connection = *slot->connection;
      if (connection.broken() || connection.poisoned() || connection.depth() != kept_depth) return false;
      if (check == RecycleCheck::StateOnly) return true;
      return connection.test_statement().has_value();
    } catch (...) {
      return false;
    }
  };
}

struct NoWork {
  void operator()(DatabaseConnection&) const {}
};

} // namespace

// ---- Checkout --------------------------------------------------------------------------

Checkout::Checkout(std::weak_ptr<ConnectionPool> pool, PooledConnection connection, std::unique_ptr<Permit> permit)
    : pool_(std::move(pool)), connection_(std::move(connection)), permit_(std::move(permit)) {}

Checkout& Checkout::operator=(Checkout&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    other.connection_.reset();
    permit_ = std::move(other.permit_);
  }
  return *this;
}

// A moved-from optional stays engaged, so the source is emptied explicitly: it must not give
// anything back.
Checkout::Checkout(Checkout&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), permit_(std::move(other.permit_)) {
  other.connection_.reset();
}

Checkout::~Checkout() { release(); }

void Checkout::release() noexcept {
  if (connection_) {
    if (const std::shared_ptr<ConnectionPool> pool = pool_.lock()) {
      pool->give_back(std::move(*connection_));
    } else {
      close_in_background(std::move(*connection_));
    }
    connection_.reset();
  }
  permit_.reset();
}

// ---- The pool --------------------------------------------------------------------------

struct ConnectionPool::Private {};

ConnectionPool::ConnectionPool(const Private&, ConnectionManager manager, PoolSettings settings)
    : manager_(std::move(manager)), settings_(std::move(settings)), permits_(std::make_shared<Permits>()) {
  permits_->free = settings_.max_connections;
}

ConnectionPool::~ConnectionPool() {
  for (PooledConnection& connection : idle_) close_in_background(std::move(connection));
}

PoolStatus ConnectionPool::status() const {
  PoolStatus status;
  {
    std::lock_guard lock(mutex_);
    status.connections = connections_;
    status.idle = idle_.size();
  }
  std::lock_guard lock(permits_->mutex);
  status.free_permits = permits_->free;
  status.waiting = permits_->waiters.size();
  return status;
}

std::optional<PooledConnection> ConnectionPool::take_idle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return std::nullopt;
  PooledConnection front = std::move(idle_.front());
  idle_.pop_front();
  return front;
}

void ConnectionPool::give_back(PooledConnection connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

void ConnectionPool::discard(PooledConnection& connection) {
  {
    std::lock_guard lock(mutex_);
    --connections_;
  }
  close_in_background(std::move(connection));
}

// A connection a checkout holds before handing it out: discarded if the checkout is
// dropped or fails on the way.
struct ConnectionPool::Pending {
  explicit Pending(ConnectionPool& p) : pool(p) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { drop(); }

  void drop() {
    if (held) pool.discard(*held);
    held.reset();
  }
  PooledConnection take() {
    PooledConnection out = std::move(*held);
    held.reset();
    return out;
  }

  ConnectionPool& pool;
  std::optional<PooledConnection> held;
};

asio::awaitable<bool> ConnectionPool::recycle(PooledConnection& connection) {
  if (connection.slot->poisoned.load()) co_return false;
  auto job = check_job(manager_, connection.slot);
  const std::optional<bool> passed =
      co_await wuv::blocking::run_blocking_for(*manager_.blocking, settings_.recycle_timeout, std::move(job));
  co_return passed.value_or(false);
}

asio::awaitable<wuv::Result<PooledConnection>> ConnectionPool::create() {
  auto job = open_job(manager_);
  std::optional<std::expected<DatabaseConnection, EstablishError>> opened =
      co_await wuv::blocking::run_blocking_for(*manager_.blocking, settings_.create_timeout, std::move(job));
  if (!opened) co_return std::unexpected(pool_failure(PoolErrorKind::CreateTimeout));
  if (!*opened) co_return std::unexpected(pool_failure(PoolErrorKind::Backend, opened->error().message));
  PooledConnection pooled;
  pooled.slot = std::make_shared<ConnectionSlot>();
  pooled.slot->connection.emplace(std::move(**opened));
  pooled.blocking = manager_.blocking;
  pooled.metrics.created = std::chrono::steady_clock::now();
  co_return pooled;
}

asio::awaitable<wuv::Result<Checkout>> ConnectionPool::get() {
  const std::shared_ptr<ConnectionPool> self = shared_from_this();
  const bool no_wait = settings_.wait_timeout && settings_.wait_timeout->count() <= 0;
  if (no_wait) {
    const bool taken = permits_->try_take();
    if (!taken) co_return std::unexpected(pool_failure(PoolErrorKind::WaitTimeout));
  } else {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter = permits_->take_or_queue(executor, deadline_after(settings_.wait_timeout));
    if (waiter != nullptr) {
      WaitTicket ticket(permits_, waiter);
      std::error_code ec;
      co_await wait_for_grant(permits_, waiter, ec);
      const bool granted = ticket.settle();
      if (!granted) co_return std::unexpected(pool_failure(PoolErrorKind::WaitTimeout));
    }
  }
  auto permit = std::make_unique<Checkout::Permit>(permits_);

  Pending pending(*this);
  for (;;) {
    pending.held = take_idle();
    if (!pending.held) break;
    const bool usable = co_await recycle(*pending.held);
    if (!usable) {
      pending.drop();
      continue;
    }
    log_connection_return(*pending.held);
    pending.held->metrics.recycle_count += 1;
    pending.held->metrics.recycled = std::chrono::steady_clock::now();
    co_return Checkout(self, pending.take(), std::move(permit));
  }

  wuv::Result<PooledConnection> created = co_await create();
  if (!created) co_return std::unexpected(std::move(created).error());
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  pending.held = std::move(*created);
  const std::expected<void, std::string> hooked = co_await log_connection_open(*pending.held);
  if (!hooked) {
    pending.drop();
    co_return std::unexpected(pool_failure(PoolErrorKind::PostCreateHook, hooked.error()));
  }
  co_return Checkout(self, pending.take(), std::move(permit));
}

// ---- Hooks -----------------------------------------------------------------------------

asio::awaitable<std::expected<void, std::string>> log_connection_open(const PooledConnection& connection) {
  WUV_INFO("Open a new connection for the connection pool")
      .field("metrics", fmt::format("{}", wuv::dbg(connection.metrics)));
  const NoWork nothing;
  const SlotResult<void> ran = co_await run_on_slot(connection, nothing);
  if (!ran) co_return std::unexpected(slot_failure_message(ran.error()));
  co_return std::expected<void, std::string>();
}

void log_connection_return(const PooledConnection& connection) {
  WUV_DEBUG("Return connection to the pool").field("metrics", fmt::format("{}", wuv::dbg(connection.metrics)));
}

// ---- Building --------------------------------------------------------------------------

namespace {

bool is_local_host(std::string_view host) {
  // An empty host means libpq's default Unix socket; a path (or its percent-encoded form)
  // names a socket directory.
  return host.empty() || host.front() == '/' || host.starts_with("%2F") || host.starts_with("%2f") ||
         host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// The hosts of a PostgreSQL URL: the authority's comma-separated list, unless a `host`
// parameter in the query overrides it.
std::vector<std::string_view> postgres_hosts(std::string_view url) {
  std::vector<std::string_view> hosts;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return hosts;
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t query_at = rest.find('?');
  const std::string_view query = query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at + 1);
  std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  for (std::size_t pos = 0; pos <= query.size();) {
    std::size_t next = query.find('&', pos);
    if (next == std::string_view::npos) next = query.size();
    const std::string_view item = query.substr(pos, next - pos);
    if (item.starts_with("host=")) {
      hosts.push_back(item.substr(5));
      return hosts;
    }
    pos = next + 1;
  }
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  for (std::size_t pos = 0; pos <= authority.size();) {
    std::size_t next = authority.find(',', pos);
    if (next == std::string_view::npos) next = authority.size();
    std::string_view host = authority.substr(pos, next - pos);
    if (host.starts_with('[')) {
      host = host.substr(0, std::min(host.find(']'), host.size() - 1) + 1);
    } else {
      host = host.substr(0, std::min(host.find(':'), host.size()));
    }
    hosts.push_back(host);
    pos = next + 1;
  }
  return hosts;
}

bool is_in_memory_sqlite(std::string_view url) {
  if (url.starts_with("sqlite://")) url.remove_prefix(9);
  else if (url.starts_with("sqlite:")) url.remove_prefix(7);
  return url == ":memory:" || (url.starts_with("file:") && url.find("mode=memory") != std::string_view::npos) ||
         url.starts_with("file::memory:");
}

} // namespace

RecycleCheck recycle_check_for(std::string_view url) {
  if (!url.starts_with("postgres")) return RecycleCheck::StateOnly;
  const std::vector<std::string_view> hosts = postgres_hosts(url);
  const bool all_local = !hosts.empty() && std::all_of(hosts.begin(), hosts.end(), is_local_host);
  return all_local ? RecycleCheck::StateOnly : RecycleCheck::TestStatement;
}

wuv::Result<std::shared_ptr<ConnectionPool>> build_pool(std::string_view url, PoolSettings settings,
                                                        std::shared_ptr<wuv::blocking::BlockingPool> blocking) {
  const bool postgres = url.starts_with("postgres");
  const bool sqlite = !postgres && (url.starts_with("sqlite:") || url.starts_with("file:") ||
                                    (!url.empty() && url.find("://") == std::string_view::npos &&
                                     !url.starts_with("oracle")));
  if (!postgres && !sqlite) {
    return std::unexpected(wuv::Report::message("No matching database config found for " + mask_url(url)));
  }
  if (sqlite && settings.max_connections > 1 && is_in_memory_sqlite(url)) {
    return std::unexpected(wuv::Report::message(
        "An in-memory SQLite database cannot be shared by a pool of more than one connection: " + mask_url(url)));
  }
  WUV_WARN("{} pool", postgres ? "postgres" : "sqlite");
  ConnectionManager manager;
  manager.url = std::string(url);
  manager.check = recycle_check_for(url);
  manager.kept_depth = settings.kept_depth;
  manager.open_options = settings.open_options;
  manager.blocking = std::move(blocking);
  return std::make_shared<ConnectionPool>(ConnectionPool::Private{}, std::move(manager), std::move(settings));
}

} // namespace wuv_database_core::connection

fmt::format_context::iterator fmt::formatter<wuv_database_core::connection::PoolError>::format(
    const wuv_database_core::connection::PoolError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(wuv_database_core::connection::pool_error_message(e), ctx);
}
