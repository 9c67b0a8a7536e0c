// Storage transactions: every storage operation on one geometry runs inside a
// TransactionWatcher, which first waits (at most 5 s) until no conflicting operation runs on
// that geometry, and when it ends without commit removes the tile objects written under it.
// Blocking: open() may wait, so it runs on a blocking-pool thread. The registry is safe for
// any thread; one watcher belongs to one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"

namespace wuv::blocking {
class BlockingPool;
}
namespace wuv_storage {
struct Context;
}

namespace wuv_storage::transaction {

inline constexpr std::string_view kLogTarget = "wuv_storage::transaction";

// The longest an open() waits for conflicting operations, all rounds together.
inline constexpr std::chrono::nanoseconds kTimeout = std::chrono::seconds(5);

enum class OpKind : std::uint8_t {
  QueryGeometry = 0,
  QueryHull = 1,
  Update = 2,
  Delete = 3,
  DeleteHull = 4,
  Insert = 5,
  InsertHull = 6,
};
WUV_TEXT_ENUM(OpKind, QueryGeometry, QueryHull, Update, Delete, DeleteHull, Insert, InsertHull)

// The kind of a storage operation. `box` is part of the kind only for QueryGeometry and Update
// (the loaded or updated region); other kinds ignore it.
struct OperationKind {
  OpKind kind = OpKind::QueryGeometry;
  wuv_geometryhelper::types::bounding_box::BoundingBox box{};

  bool has_box() const noexcept { return kind == OpKind::QueryGeometry || kind == OpKind::Update; }

  // Same kind and, for the box kinds, all twelve coordinates equal as doubles: a box holding
  // a NaN equals no kind, not even itself. (Registrations are released by token, not by this.)
  friend bool operator==(const OperationKind& a, const OperationKind& b) noexcept;
};
// "Delete"; "Update(BoundingBox { o: ..., u: ..., v: ..., w: ... })".
void write_readable(wuv::text::Formatter& f, const OperationKind& op);

// Whether `requested` has to wait while `running` runs on the same geometry. Delete waits
// for and holds back everything; a running InsertHull holds back Delete, DeleteHull and
// InsertHull; QueryHull and DeleteHull hold back each other; two Updates conflict when their
// boxes intersect (running box first; a failing test counts as a conflict). Not symmetric.
bool must_wait(const OperationKind& requested, const OperationKind& running) noexcept;

// The time source of the registry's waits: the steady clock in production, a manual one in
// tests so that no test sleeps through a time-out.
class WaitClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual time_point now() const = 0;
  // Blocks until `cv` is notified, a spurious wake-up, or `deadline` has passed by this clock.
  // `lock` is held on entry and on return.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          time_point deadline) const = 0;
};
std::shared_ptr<const WaitClock> steady_wait_clock();

// One registered operation: released by its token, so a release never removes another
// operation's registration (equal kinds, NaN boxes).
struct Registration {
  std::int64_t geom_id = 0;
  std::uint64_t token = 0;
  OperationKind op;
};

// What one geometry's entry looks like, for tests and diagnostics.
struct EntryState {
  std::vector<OperationKind> running; // in registration order
  std::size_t waiters = 0;
  bool stored_wakeup = false;
};

// The running operations of every geometry. A std::mutex guards the map and is held only to
// check, register, release and hand over wake-ups, never while anyone waits. Waiters of a
// geometry queue in arrival order, each on its own condition variable; a release wakes the
// longest waiting one, or stores one wake-up when nobody waits.
class RunningOperations {
public:
  explicit RunningOperations(std::shared_ptr<const WaitClock> clock = steady_wait_clock());
  RunningOperations(const RunningOperations&) = delete;
  RunningOperations& operator=(const RunningOperations&) = delete;
  ~RunningOperations();

  // The process-wide registry, created on first use and never destroyed.
  static std::shared_ptr<RunningOperations> process_wide();

  const WaitClock& clock() const noexcept { return *clock_; }

  // Waits until no registered operation of `geom_id` holds `op` back, then registers it.
  // Nothing (and nothing registered) when `deadline` passes first. A waiter that registers
  // after being woken wakes the next waiter too; one that gives up after being woken passes
  // its wake-up on.
  std::optional<Registration> schedule(std::int64_t geom_id, const OperationKind& op,
                                       WaitClock::time_point deadline);

  // Removes exactly this registration and wakes one waiter (the entry goes when nothing is
  // left and nobody waits). An unknown token of a listed geometry logs the ERROR "Current
  // operation not found in list of running operations" and changes nothing; a geometry
  // without entry is ignored.
  void release(const Registration& registration) noexcept;

  std::optional<EntryState> entry_state(std::int64_t geom_id) const;
  std::size_t entry_count() const;
  // Blocks until at least `count` operations wait on `geom_id` (tests order threads with it).
  void await_waiters(std::int64_t geom_id, std::size_t count) const;

private:
  // One thread waiting in schedule(); lives on that thread's stack while queued.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false; // set, with the waiter taken out of the queue, by notify_one
  };
  struct Running {
    std::uint64_t token = 0;
    OperationKind op;
  };
  struct Entry {
    std::vector<Running> running;   // registration order
    std::deque<Waiter*> waiters;    // arrival order
    bool stored_wakeup = false;     // a wake-up given while nobody waited
  };

  // Wakes the longest waiting waiter, or stores one wake-up. REQUIRES: mutex_ held.
  static void notify_one(Entry& entry);
  // Removes an entry (logging "Remove entry"). REQUIRES: mutex_ held.
  void erase_entry(std::unordered_map<std::int64_t, Entry>::iterator it) noexcept;
  // Takes a waiter that gives up out of its queue; drops the entry when it then holds
  // nothing. REQUIRES: mutex_ held.
  void forget_waiter(std::int64_t geom_id, Waiter& waiter) noexcept;

  std::shared_ptr<const WaitClock> clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_; // for await_waiters only
  std::unordered_map<std::int64_t, Entry> entries_;
  std::uint64_t next_token_ = 1;
};

// Runs a clean-up job later, without the caller waiting for it.
using CleanupExecutor = std::function<void(std::move_only_function<void()>)>;
// Jobs go to the blocking pool, which must outlive every watcher that uses it.
CleanupExecutor on_blocking_pool(wuv::blocking::BlockingPool& pool);
// Runs the job at once on the calling thread (tests).
CleanupExecutor run_inline();

// What a transaction needs from its surroundings.
struct Services {
  std::shared_ptr<RunningOperations> registry = RunningOperations::process_wide();
  // Tile objects are removed through its object store. May be null only for watchers that
  // never record tiles.
  std::shared_ptr<const Context> context;
  // Empty, or refusing a job by throwing: the clean-up runs on the destroying thread, which
  // then waits for the removals.
  CleanupExecutor cleanup;
  std::chrono::nanoseconds timeout = kTimeout;
};

// One storage operation on one geometry. Move-only; an uncommitted watcher that is destroyed
// hands the removal of its recorded tiles to the clean-up executor and only after that
// releases its registration, so conflicting operations wait until the removal is done. The
// destructor never throws and, given an executor, never waits for the removals.
class TransactionWatcher {
public:
  TransactionWatcher(TransactionWatcher&& other) noexcept;
  TransactionWatcher& operator=(TransactionWatcher&& other) noexcept;
  TransactionWatcher(const TransactionWatcher&) = delete;
  TransactionWatcher& operator=(const TransactionWatcher&) = delete;
  ~TransactionWatcher();

  // The tile sets written under this transaction, in writing order; removed again when the
  // transaction ends without commit.
  std::vector<backend::TileCache> tiles;

  // Absent for Insert, and after commit.
  const std::optional<std::int64_t>& geom_id() const noexcept { return geom_id_; }
  const OperationKind& op() const noexcept { return op_; }
  bool is_committed() const noexcept { return committed_; }

  // Marks the transaction committed and releases its registration at once; the recorded
  // tiles stay. Call it right after the database commit of the operation. Cannot fail; a
  // second call does nothing.
  void commit() noexcept;

  // "TransactionWatcher { tiles: [...], geom_id: Some(42), op: Delete, is_committed: false }".
  void write_readable(wuv::text::Formatter& f) const;

private:
  friend wuv::Result<TransactionWatcher> open(const Services& services,
                                              std::optional<std::int64_t> geom_id,
                                              OperationKind op);
  TransactionWatcher(const Services& services, std::optional<std::int64_t> geom_id,
                     OperationKind op, std::optional<Registration> registration);
  struct Cleanup;

  std::optional<std::int64_t> geom_id_;
  OperationKind op_;
  bool committed_ = false;
  bool active_ = true;                      // false once moved from
  std::optional<Registration> registration_; // absent for Insert and after release
  std::shared_ptr<RunningOperations> registry_;
  std::shared_ptr<const Context> context_;
  CleanupExecutor cleanup_;
};

// Opens a transaction: Insert with no geometry id registers nothing and never waits; any
// other kind with a geometry id waits until no running operation of that geometry holds it
// back. Fails with StorageError ConcurrentAccess ("Timed out to run Delete on geometry
// Some(7) after 5s 5000ms") when `services.timeout` passes first. Insert with an id, or
// another kind without one, is a caller's fault: wuv::Panic.
wuv::Result<TransactionWatcher> open(const Services& services,
                                     std::optional<std::int64_t> geom_id, OperationKind op);

} // namespace wuv_storage::transaction
