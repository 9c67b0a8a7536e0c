#include "wuv_storage/transaction.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv/blocking.hpp"
#include "wuv/trace.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::transaction {

namespace {

using backend::TileCache;
using backend::WriteResult;
using Clock = std::chrono::steady_clock;

// A duration as "5s", "1.5s", "250ms", "20µs" or "7ns": the largest unit that is not above
// it, with the fraction's trailing zeros dropped.
std::string duration_text(std::chrono::nanoseconds d) {
  if (d.count() < 0) return "-" + duration_text(-d);
  struct Unit {
    std::int64_t ns;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
  const std::int64_t n = d.count();
  for (const Unit& unit : kUnits) {
    if (n < unit.ns && unit.ns != 1) continue;
    std::string text = fmt::format("{}", n / unit.ns);
    if (unit.digits > 0 && n % unit.ns != 0) {
      std::string fraction = fmt::format("{:0{}}", n % unit.ns, unit.digits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

bool boxes_overlap(const OperationKind& running, const OperationKind& requested) noexcept {
  try {
    return running.box.intersects(requested.box);
  } catch (...) {
    return true; // a test that cannot answer must not let two updates run over each other
  }
}

class SteadyWaitClock final : public WaitClock {
public:
  time_point now() const override { return Clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline) const override {
    if (deadline == time_point::max()) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, deadline);
    }
  }
};

WaitClock::time_point deadline_after(const WaitClock& clock, std::chrono::nanoseconds timeout) {
  const WaitClock::time_point now = clock.now();
  if (timeout.count() <= 0) return now;
  const auto room = WaitClock::time_point::max() - now;
  if (timeout >= room) return WaitClock::time_point::max();
  return now + std::chrono::duration_cast<WaitClock::time_point::duration>(timeout);
}

std::string outcome_text(const wuv::Result<void>& outcome) {
  if (outcome) return "Ok(())";
  return fmt::format("Err({})", outcome.error().display());
}

// Removes one recorded object and logs the outcome; never throws.
void remove_logged(const Context* context, const WriteResult& tile) noexcept {
  try {
    wuv::Result<void> outcome =
        context == nullptr || context->store == nullptr
            ? wuv::Result<void>(std::unexpected(wuv::Report::message(
                  fmt::format("No object store to remove `{}` from", tile.identifier))))
            : wuv::catch_panic(
                  [&] { return backend::capnp_backend::remove_tile(*context, tile); });
    WUV_DEBUG("{}", outcome_text(outcome));
  } catch (...) {
    // Only logging can get here (out of memory); the next object is still removed.
  }
}

// The objects of every tile set, in list order, and within one set: geometry, properties,
// elevation, node flags, region flags, split nodes, split faces.
void remove_tiles(const Context* context, const std::vector<TileCache>& tiles) noexcept {
  for (const TileCache& tile : tiles) {
    if (tile.geom) remove_logged(context, *tile.geom);
    for (const WriteResult& property : tile.properties) remove_logged(context, property);
    if (tile.elevation) remove_logged(context, *tile.elevation);
    if (tile.node_flag_tile) remove_logged(context, *tile.node_flag_tile);
    if (tile.region_flags) remove_logged(context, *tile.region_flags);
    if (tile.split_node_tile) remove_logged(context, *tile.split_node_tile);
    for (const WriteResult& face : tile.split_face_tiles) remove_logged(context, face);
  }
}

} // namespace

// What an uncommitted watcher leaves to be done: remove its objects, then release. Runs once,
// on the executor or, when that refuses the job, on the destroying thread.
struct TransactionWatcher::Cleanup {
  std::vector<TileCache> tiles;
  std::optional<Registration> registration;
  std::shared_ptr<RunningOperations> registry;
  std::shared_ptr<const Context> context;
  wuv::trace::Span span; // the drop span, so the outcomes show where they belong
  std::atomic<bool> started{false};

  void run() noexcept {
    if (started.exchange(true)) return;
    try {
      {
        const auto guard = span.enter();
        remove_tiles(context.get(), tiles);
      }
      span = wuv::trace::Span();
    } catch (...) {
    }
    // Only now may operations that wait for this one go on.
    if (registration && registry) registry->release(*registration);
  }
};

// ---- OperationKind -----------------------------------------------------------------------

bool operator==(const OperationKind& a, const OperationKind& b) noexcept {
  if (a.kind != b.kind) return false;
  return !a.has_box() || a.box == b.box;
}

void write_readable(wuv::text::Formatter& f, const OperationKind& op) {
  write_readable(f, op.kind);
  if (op.has_box()) {
    f.write("(");
    write_readable(f, op.box);
    f.write(")");
  }
}

bool must_wait(const OperationKind& requested, const OperationKind& running) noexcept {
  const OpKind k = requested.kind;
  const OpKind r = running.kind;
  if (k == OpKind::Delete || r == OpKind::Delete) return true;
  if (r == OpKind::InsertHull) return k == OpKind::DeleteHull || k == OpKind::InsertHull;
  if (k == OpKind::QueryHull) return r == OpKind::DeleteHull;
  if (k == OpKind::DeleteHull) return r == OpKind::QueryHull;
  if (k == OpKind::Update && r == OpKind::Update) return boxes_overlap(running, requested);
  return false;
}

std::shared_ptr<const WaitClock> steady_wait_clock() {
  static const auto clock = std::make_shared<const SteadyWaitClock>();
  return clock;
}

// ---- RunningOperations -------------------------------------------------------------------

RunningOperations::RunningOperations(std::shared_ptr<const WaitClock> clock)
    : clock_(clock ? std::move(clock) : steady_wait_clock()) {}

RunningOperations::~RunningOperations() = default;

std::shared_ptr<RunningOperations> RunningOperations::process_wide() {
  // Never destroyed: clean-up jobs may still release registrations while the process ends.
  static auto* const registry =
      new std::shared_ptr<RunningOperations>(std::make_shared<RunningOperations>());
  return *registry;
}

void RunningOperations::notify_one(Entry& entry) {
  if (entry.waiters.empty()) {
    entry.stored_wakeup = true;
    return;
  }
  Waiter* waiter = entry.waiters.front();
  entry.waiters.pop_front();
  waiter->woken = true;
  waiter->cv.notify_one();
}

void RunningOperations::erase_entry(std::unordered_map<std::int64_t, Entry>::iterator it) noexcept {
  try {
    WUV_DEBUG("Remove entry").field("id", it->first);
  } catch (...) {
  }
  entries_.erase(it);
  try {
    if (entries_.bucket_count() > 2 * entries_.size()) entries_.rehash(0);
  } catch (...) {
    // Keeping the larger table is harmless.
  }
}

void RunningOperations::forget_waiter(std::int64_t geom_id, Waiter& waiter) noexcept {
  // The entry is still there: nobody removes one while a waiter is queued.
  const auto it = entries_.find(geom_id);
  if (it == entries_.end()) return;
  std::deque<Waiter*>& waiters = it->second.waiters;
  waiters.erase(std::remove(waiters.begin(), waiters.end(), &waiter), waiters.end());
  waiters_changed_.notify_all();
  if (it->second.running.empty() && waiters.empty()) erase_entry(it);
}

std::optional<Registration> RunningOperations::schedule(std::int64_t geom_id,
                                                        const OperationKind& op,
                                                        WaitClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  bool woken = false; // this round began with a wake-up meant for some waiter of the geometry
  for (;;) {
    auto it = entries_.find(geom_id);
    const bool held_back =
        it != entries_.end() &&
        std::any_of(it->second.running.begin(), it->second.running.end(),
                    [&op](const Running& running) { return must_wait(op, running.op); });
    if (!held_back) {
      if (it == entries_.end()) it = entries_.try_emplace(geom_id).first;
      Entry& entry = it->second;
      const std::uint64_t token = next_token_++;
      entry.running.push_back(Running{token, op});
      // Compatible waiters behind the one that just went (readers behind a finished Delete)
      // each get their chance now instead of one per later release.
      if (woken && !entry.waiters.empty()) {
        notify_one(entry);
        waiters_changed_.notify_all();
      }
      return Registration{geom_id, token, op};
    }
    Entry& entry = it->second;
    if (entry.stored_wakeup) {
      entry.stored_wakeup = false;
      woken = true;
      continue;
    }
    if (clock_->now() >= deadline) {
      if (woken) notify_one(entry); // not used for a registration: hand it on
      return std::nullopt;
    }

    Waiter waiter;
    entry.waiters.push_back(&waiter);
    waiters_changed_.notify_all();
    try {
      while (!waiter.woken && clock_->now() < deadline) clock_->wait_until(lock, waiter.cv, deadline);
    } catch (...) {
      if (!waiter.woken) forget_waiter(geom_id, waiter);
      throw;
    }
    if (waiter.woken) {
      woken = true; // notify_one has taken the waiter out of the queue
      continue;
    }
    forget_waiter(geom_id, waiter);
    return std::nullopt;
  }
}

void RunningOperations::release(const Registration& registration) noexcept {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(registration.geom_id);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  const auto found = std::find_if(entry.running.begin(), entry.running.end(),
                                  [&](const Running& r) { return r.token == registration.token; });
  if (found == entry.running.end()) {
    try {
      std::vector<OperationKind> running;
      for (const Running& r : entry.running) running.push_back(r.op);
      WUV_ERROR("Current operation not found in list of running operations")
          .field("running", wuv::dbg(running))
          .field("geom_id", registration.geom_id)
          .field("op", wuv::dbg(registration.op));
    } catch (...) {
      // Out of memory while logging; nothing was changed.
    }
    return;
  }
  entry.running.erase(found);
  if (entry.running.empty() && entry.waiters.empty()) {
    erase_entry(it);
    return;
  }
  try {
    WUV_DEBUG("Notify one");
  } catch (...) {
  }
  notify_one(entry);
  waiters_changed_.notify_all();
}

std::optional<EntryState> RunningOperations::entry_state(std::int64_t geom_id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(geom_id);
  if (it == entries_.end()) return std::nullopt;
  EntryState state;
  for (const Running& r : it->second.running) state.running.push_back(r.op);
  state.waiters = it->second.waiters.size();
  state.stored_wakeup = it->second.stored_wakeup;
  return state;
}

std::size_t RunningOperations::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void RunningOperations::await_waiters(std::int64_t geom_id, std::size_t count) const {
  std::unique_lock lock(mutex_);
  waiters_changed_.wait(lock, [&] {
    const auto it = entries_.find(geom_id);
    return it != entries_.end() && it->second.waiters.size() >= count;
  });
}

// ---- Executors ---------------------------------------------------------------------------

CleanupExecutor on_blocking_pool(wuv::blocking::BlockingPool& pool) {
  return [&pool](std::move_only_function<void()> job) { pool.submit(std::move(job)); };
}

CleanupExecutor run_inline() {
  return [](std::move_only_function<void()> job) { job(); };
}

// ---- TransactionWatcher ------------------------------------------------------------------

TransactionWatcher::TransactionWatcher(const Services& services,
                                       std::optional<std::int64_t> geom_id, OperationKind op,
                                       std::optional<Registration> registration)
    : geom_id_(geom_id),
      op_(std::move(op)),
      registration_(std::move(registration)),
      registry_(services.registry),
      context_(services.context),
      cleanup_(services.cleanup) {}

TransactionWatcher::TransactionWatcher(TransactionWatcher&& other) noexcept
    : tiles(std::move(other.tiles)),
      geom_id_(other.geom_id_),
      op_(other.op_),
      committed_(other.committed_),
      active_(std::exchange(other.active_, false)),
      registration_(std::exchange(other.registration_, std::nullopt)),
      registry_(std::move(other.registry_)),
      context_(std::move(other.context_)),
      cleanup_(std::move(other.cleanup_)) {}

TransactionWatcher& TransactionWatcher::operator=(TransactionWatcher&& other) noexcept {
  if (this != &other) {
    TransactionWatcher previous(std::move(*this)); // ends, with its clean-up, at the brace
    tiles = std::move(other.tiles);
    geom_id_ = other.geom_id_;
    op_ = other.op_;
    committed_ = other.committed_;
    active_ = std::exchange(other.active_, false);
    registration_ = std::exchange(other.registration_, std::nullopt);
    registry_ = std::move(other.registry_);
    context_ = std::move(other.context_);
    cleanup_ = std::move(other.cleanup_);
  }
  return *this;
}

void TransactionWatcher::write_readable(wuv::text::Formatter& f) const {
  wuv::text::RecordText(f, "TransactionWatcher")
      .field("tiles", tiles)
      .field("geom_id", geom_id_)
      .field("op", op_)
      .field("is_committed", committed_)
      .finish();
}

void TransactionWatcher::commit() noexcept {
  if (!active_ || committed_) return;
  try {
    const auto span = WUV_INFO_SPAN("wuv_storage::transaction::commit").field("self", wuv::dbg(*this)).entered();
    committed_ = true;
    geom_id_.reset();
  } catch (...) {
    committed_ = true;
    geom_id_.reset();
  }
  if (registration_ && registry_) registry_->release(*registration_);
  registration_.reset();
}

TransactionWatcher::~TransactionWatcher() {
  if (!active_) return;
  bool handed_over = false;
  try {
    const auto span = WUV_INFO_SPAN("wuv_storage::transaction::drop").field("self", wuv::dbg(*this)).entered();
    WUV_TRACE("End transaction: {}", wuv::dbg(*this));
    if (committed_) return;
    WUV_WARN("Transaction failed, try to cleanup!").field("transaction", wuv::dbg(*this));
    if (tiles.empty()) {
      // Nothing to remove: release at once instead of queueing an empty job.
      if (registration_ && registry_) registry_->release(*registration_);
      registration_.reset();
      return;
    }
    auto cleanup = std::make_shared<Cleanup>(std::move(tiles), registration_, registry_, context_,
                                             wuv::trace::Span::current());
    handed_over = true; // from here the clean-up owns the release
    registration_.reset();
    if (cleanup_) {
      try {
        cleanup_([cleanup]() noexcept { cleanup->run(); });
        return;
      } catch (...) {
        // The executor refused the job: it runs here (unless it started after all).
      }
    }
    cleanup->run();
  } catch (...) {
    // Logging failed (out of memory); the registration must not outlive the watcher.
    if (!handed_over && registration_ && registry_) registry_->release(*registration_);
  }
}

// ---- open --------------------------------------------------------------------------------

wuv::Result<TransactionWatcher> open(const Services& services,
                                     std::optional<std::int64_t> geom_id, OperationKind op) {
  const auto span = WUV_INFO_SPAN("wuv_storage::transaction::new")
                        .field("geom_id", wuv::dbg(geom_id))
                        .field("op", wuv::dbg(op))
                        .entered();
  const std::shared_ptr<RunningOperations> registry =
      services.registry ? services.registry : RunningOperations::process_wide();
  const WaitClock::time_point deadline = deadline_after(registry->clock(), services.timeout);

  std::optional<Registration> registration;
  {
    const auto internal = WUV_INFO_SPAN("wuv_storage::transaction::new_internal")
                              .field("geom_id", wuv::dbg(geom_id))
                              .field("op", wuv::dbg(op))
                              .entered();
    const bool insert = op.kind == OpKind::Insert;
    if (geom_id.has_value() == insert) {
      WUV_ERROR("Reach unreachable state in transaction watcher")
          .field("geom_id", wuv::dbg(geom_id))
          .field("operation", wuv::dbg(op));
      wuv::panic("Reach unreachable state in transaction watcher");
    }
    if (geom_id) {
      const auto scheduling = WUV_INFO_SPAN("wuv_storage::transaction::schedule_operation")
                                  .field("geom_id", *geom_id)
                                  .field("scheduled_op", wuv::dbg(op))
                                  .entered();
      registration = registry->schedule(*geom_id, op, deadline);
    }
  }

  if (geom_id && !registration) {
    const std::chrono::nanoseconds timeout = services.timeout;
    WUV_WARN("Concurrent access timeout")
        .field("op", wuv::dbg(op))
        .field("geom_id", wuv::dbg(geom_id))
        .field("timeout", duration_text(timeout));
    wuv::Report report(StorageError{storage_error::ConcurrentAccess{fmt::format(
        "Timed out to run {} on geometry {} after {}s {}ms", wuv::dbg(op), wuv::dbg(geom_id),
        std::chrono::duration_cast<std::chrono::seconds>(timeout).count(),
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())}});
    WUV_ERROR("").field("error", report.display());
    return std::unexpected(std::move(report));
  }

  Services bound = services;
  bound.registry = registry;
  return TransactionWatcher(bound, geom_id, std::move(op), std::move(registration));
}

} // namespace wuv_storage::transaction
