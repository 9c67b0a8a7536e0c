#include "wuv_storage/transaction.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/blocking.hpp"
#include "wuv/testing/panic.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/object_store/memory_store.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::transaction {
namespace {

using backend::TileCache;
using backend::WriteResult;
using object_store::ObjectPath;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;
using namespace std::chrono_literals;

constexpr const char* kFilter = "off,wuv_storage::transaction=trace";

BoundingBox cube(double x, double y, double z, double edge) {
  return BoundingBox{Point{x, y, z}, Vec3{edge, 0, 0}, Vec3{0, edge, 0}, Vec3{0, 0, edge}};
}

const BoundingBox kUnit = cube(0, 0, 0, 1);
const BoundingBox kOverlapping = cube(0.5, 0.5, 0.5, 1);
const BoundingBox kDisjoint = cube(10, 10, 10, 1);

BoundingBox nan_box() {
  BoundingBox box = kUnit;
  box.o.x = std::numeric_limits<double>::quiet_NaN();
  return box;
}

OperationKind kind(OpKind k, const BoundingBox& box = kUnit) { return OperationKind{k, box}; }

// Time that moves only when a test says so. Waiters look at it every millisecond, which
// is what lets a test end a 5 s wait at once.
class ManualClock final : public WaitClock {
public:
  time_point now() const override { return now_.load(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline) const override {
    if (now() < deadline) cv.wait_for(lock, 1ms);
  }
  void advance(std::chrono::nanoseconds d) { now_.store(now_.load() + d); }

private:
  std::atomic<time_point> now_{time_point{} + 1h};
};

// A memory store that remembers the order of removals.
class RecordingStore final : public object_store::ObjectStore {
public:
  std::shared_ptr<ObjectStore> inner = object_store::new_memory_store();

  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  wuv::Result<void> create_if_absent(const ObjectPath& path) override {
    return inner->create_if_absent(path);
  }
  wuv::Result<void> put(const ObjectPath& path, std::span<const std::byte> bytes) override {
    return inner->put(path, bytes);
  }
  wuv::Result<std::vector<std::byte>> get(const ObjectPath& path, std::uint64_t max) override {
    return inner->get(path, max);
  }
  wuv::Result<void> remove(const ObjectPath& path) override {
    {
      std::lock_guard lock(mutex_);
      removed_.push_back(path.text());
    }
    return inner->remove(path);
  }
  wuv::Result<object_store::ObjectMeta> head(const ObjectPath& path) override {
    return inner->head(path);
  }
  wuv::Result<void> copy(const ObjectPath& from, const ObjectPath& to) override {
    return inner->copy(from, to);
  }
  wuv::Result<std::unique_ptr<object_store::MultipartUpload>> put_multipart(
      const ObjectPath& path) override {
    return inner->put_multipart(path);
  }
  wuv::Result<std::vector<object_store::ObjectMeta>> list() override { return inner->list(); }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> removed_;
};

// Names of threads in the order in which their open() returned.
class Arrivals {
public:
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
    cv_.notify_all();
  }
  std::vector<std::string> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return names_.size() >= count; });
    return names_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

class TransactionTest : public ::testing::Test {
protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RunningOperations> registry = std::make_shared<RunningOperations>(clock);
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  Services services = make_services();

  Services make_services() {
    auto context = std::make_shared<Context>();
    context->store = store;
    Services s;
    s.registry = registry;
    s.context = context;
    s.cleanup = run_inline();
    return s;
  }

  TransactionWatcher open_now(std::optional<std::int64_t> id, OperationKind op) {
    auto result = open(services, id, op);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
    if (!result) std::abort();
    return std::move(*result);
  }
  // Whether opening right now would have to wait (a zero time-out fails instead).
  bool would_wait(std::int64_t id, const OperationKind& op) {
    Services now = services;
    now.timeout = 0ns;
    auto result = open(now, id, op);
    return !result.has_value();
  }
  std::vector<OperationKind> running(std::int64_t id) {
    auto state = registry->entry_state(id);
    return state ? state->running : std::vector<OperationKind>{};
  }
  // Opens on another thread; `out` receives the outcome, `arrivals` the name.
  std::jthread open_async(std::int64_t id, OperationKind op,
                          std::optional<wuv::Result<TransactionWatcher>>& out,
                          Arrivals* arrivals = nullptr, std::string name = {}) {
    return std::jthread([this, id, op, &out, arrivals, name] {
      out.emplace(open(services, id, op));
      if (arrivals != nullptr) arrivals->add(name);
    });
  }
  WriteResult put_object(const std::string& name) {
    auto path = ObjectPath::parse(name);
    EXPECT_TRUE(path.has_value());
    const std::byte payload[] = {std::byte{1}};
    EXPECT_TRUE(store->inner->put(*path, payload).has_value());
    return WriteResult{name, "", 8, {}};
  }
  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    const auto listed = store->inner->list();
    EXPECT_TRUE(listed.has_value());
    if (listed) {
      for (const auto& meta : *listed) names.push_back(meta.path);
    }
    return names;
  }
};

// ---- The conflict rule -------------------------------------------------------------------

TEST(MustWait, FollowsTheConflictTable) {
  // Rows: requested kind; columns: running kind, both in declaration order. Update against
  // Update is checked with disjoint boxes here and separately below.
  const OpKind kinds[] = {OpKind::QueryGeometry, OpKind::QueryHull, OpKind::Update,
                          OpKind::Delete,        OpKind::DeleteHull, OpKind::Insert,
                          OpKind::InsertHull};
  const char* const table[7] = {
      // QG QH U  D  DH I  IH
      "...W...", // QueryGeometry
      "...WW..", // QueryHull
      "...W...", // Update (disjoint boxes)
      "WWWWWWW", // Delete
      ".W.W..W", // DeleteHull
      "...W...", // Insert
      "...W..W", // InsertHull
  };
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const OperationKind requested = kind(kinds[r], kUnit);
      const OperationKind running = kind(kinds[c], kDisjoint);
      EXPECT_EQ(must_wait(requested, running), table[r][c] == 'W')
          << wuv::text::to_readable(kinds[r]) << " requested, " << wuv::text::to_readable(kinds[c])
          << " running";
    }
  }
}

TEST(MustWait, UpdatesWaitOnlyForIntersectingBoxes) {
  struct Case {
    BoundingBox running;
    BoundingBox requested;
    bool waits;
  };
  const Case cases[] = {
      {kUnit, kOverlapping, true},
      {kUnit, kUnit, true},
      {kUnit, kDisjoint, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must_wait(kind(OpKind::Update, c.requested), kind(OpKind::Update, c.running)),
              c.waits)
        << wuv::text::to_readable(c.requested);
  }
  // Query boxes never matter.
  EXPECT_FALSE(must_wait(kind(OpKind::QueryGeometry, kUnit), kind(OpKind::Update, kUnit)));
  EXPECT_FALSE(must_wait(kind(OpKind::Update, kUnit), kind(OpKind::QueryGeometry, kUnit)));
}

TEST(OperationKindTest, EqualityComparesBoxesExactlyAndOnlyForBoxKinds) {
  struct Case {
    OperationKind a;
    OperationKind b;
    bool equal;
  };
  const Case cases[] = {
      {kind(OpKind::Delete), kind(OpKind::Delete, kDisjoint), true},
      {kind(OpKind::Update), kind(OpKind::Update), true},
      {kind(OpKind::Update), kind(OpKind::Update, kDisjoint), false},
      {kind(OpKind::QueryGeometry), kind(OpKind::Update), false},
      {kind(OpKind::QueryGeometry, nan_box()), kind(OpKind::QueryGeometry, nan_box()), false},
      {kind(OpKind::InsertHull, nan_box()), kind(OpKind::InsertHull), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << wuv::text::to_readable(c.a) << " vs "
                                   << wuv::text::to_readable(c.b);
  }
  const OperationKind nan_query = kind(OpKind::QueryGeometry, nan_box());
  EXPECT_FALSE(nan_query == nan_query);
}

TEST(OperationKindTest, ReadableTextShowsTheBoxOnlyForBoxKinds) {
  EXPECT_EQ(wuv::text::to_readable(kind(OpKind::DeleteHull)), "DeleteHull");
  EXPECT_EQ(wuv::text::to_readable(kind(OpKind::Update, cube(1, 2, 3, 4))),
            "Update(BoundingBox { o: Point { x: 1.0, y: 2.0, z: 3.0 }, u: Vec3 { u: 4.0, v: 0.0, "
            "w: 0.0 }, v: Vec3 { u: 0.0, v: 4.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 4.0 } })");
}

// ---- Opening and waiting -----------------------------------------------------------------

TEST_F(TransactionTest, QueriesRunTogetherDeleteWaitsForAllAndHoldsBackLaterQueries) {
  const OperationKind query = kind(OpKind::QueryGeometry);
  TransactionWatcher q1 = open_now(1, query);
  TransactionWatcher q2 = open_now(1, query);
  EXPECT_EQ(running(1), (std::vector{query, query}));

  std::optional<wuv::Result<TransactionWatcher>> del;
  Arrivals arrivals;
  {
    std::jthread deleter = open_async(1, kind(OpKind::Delete), del, &arrivals, "delete");
    registry->await_waiters(1, 1);
    q1.commit();
    // Woken by the release, still held back by q2: waits again.
    registry->await_waiters(1, 1);
    EXPECT_EQ(running(1), (std::vector{query}));
    q2.commit();
  }
  ASSERT_TRUE(del.has_value() && del->has_value());
  EXPECT_EQ(running(1), (std::vector{kind(OpKind::Delete)}));

  std::optional<wuv::Result<TransactionWatcher>> late_query;
  {
    std::jthread reader = open_async(1, query, late_query);
    registry->await_waiters(1, 1);
    EXPECT_EQ(running(1), (std::vector{kind(OpKind::Delete)}));
    (*del)->commit();
  }
  ASSERT_TRUE(late_query.has_value() && late_query->has_value());
  EXPECT_EQ(running(1), (std::vector{query}));
}

TEST_F(TransactionTest, UpdatesWithDisjointBoxesRunTogetherOverlappingOnesInTurn) {
  TransactionWatcher first = open_now(3, kind(OpKind::Update, kUnit));
  TransactionWatcher disjoint = open_now(3, kind(OpKind::Update, kDisjoint));
  EXPECT_EQ(running(3).size(), 2u);

  std::optional<wuv::Result<TransactionWatcher>> overlapping;
  {
    std::jthread updater = open_async(3, kind(OpKind::Update, kOverlapping), overlapping);
    registry->await_waiters(3, 1);
    first.commit();
  }
  ASSERT_TRUE(overlapping.has_value() && overlapping->has_value());
  EXPECT_EQ(running(3),
            (std::vector{kind(OpKind::Update, kDisjoint), kind(OpKind::Update, kOverlapping)}));
}

TEST_F(TransactionTest, HullOperationsFollowTheAsymmetricRule) {
  struct Case {
    OpKind running;
    OpKind requested;
    bool waits;
  };
  const Case cases[] = {
      {OpKind::InsertHull, OpKind::DeleteHull, true},
      {OpKind::DeleteHull, OpKind::InsertHull, false},
      {OpKind::DeleteHull, OpKind::DeleteHull, false},
      {OpKind::InsertHull, OpKind::InsertHull, true},
      {OpKind::InsertHull, OpKind::QueryHull, false},
      {OpKind::DeleteHull, OpKind::QueryHull, true},
      {OpKind::QueryHull, OpKind::DeleteHull, true},
      {OpKind::InsertHull, OpKind::QueryGeometry, false},
  };
  std::int64_t id = 100;
  for (const Case& c : cases) {
    ++id;
    TransactionWatcher holder = open_now(id, kind(c.running));
    EXPECT_EQ(would_wait(id, kind(c.requested)), c.waits)
        << wuv::text::to_readable(c.requested) << " while " << wuv::text::to_readable(c.running)
        << " runs";
    holder.commit();
    EXPECT_FALSE(registry->entry_state(id).has_value());
  }
}

TEST_F(TransactionTest, TimeoutFailsWithConcurrentAccessAndItsExactText) {
  wuv::testing::TraceRecorder recorder(kFilter);
  TransactionWatcher query = open_now(7, kind(OpKind::QueryGeometry));

  std::optional<wuv::Result<TransactionWatcher>> del;
  {
    std::jthread deleter = open_async(7, kind(OpKind::Delete), del);
    registry->await_waiters(7, 1);
    clock->advance(5s);
  }
  ASSERT_TRUE(del.has_value());
  ASSERT_FALSE(del->has_value());
  const wuv::Report& report = del->error();
  const auto* error = report.root_as<StorageError>();
  ASSERT_NE(error, nullptr);
  ASSERT_TRUE(std::holds_alternative<storage_error::ConcurrentAccess>(*error));
  EXPECT_EQ(std::get<storage_error::ConcurrentAccess>(*error).c,
            "Timed out to run Delete on geometry Some(7) after 5s 5000ms");
  EXPECT_EQ(report.display(),
            "Concurrent access: Timed out to run Delete on geometry Some(7) after 5s 5000ms");

  EXPECT_THAT(recorder.lines(),
              ::testing::IsSupersetOf({
                  "WARN wuv_storage::transaction: Concurrent access timeout op=Delete "
                  "geom_id=Some(7) timeout=5s",
                  "ERROR wuv_storage::transaction:  error=Concurrent access: Timed out to run "
                  "Delete on geometry Some(7) after 5s 5000ms",
              }));
  // The waiter left no trace in the registry.
  const auto state = registry->entry_state(7);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->running, (std::vector{kind(OpKind::QueryGeometry)}));
  EXPECT_EQ(state->waiters, 0u);
}

TEST_F(TransactionTest, OneDeadlineCoversEveryRoundOfWaiting) {
  TransactionWatcher q1 = open_now(8, kind(OpKind::QueryGeometry));
  TransactionWatcher q2 = open_now(8, kind(OpKind::QueryGeometry));
  std::optional<wuv::Result<TransactionWatcher>> del;
  {
    std::jthread deleter = open_async(8, kind(OpKind::Delete), del);
    registry->await_waiters(8, 1);
    clock->advance(3s);
    q1.commit(); // wakes the Delete, which waits again for q2 ...
    registry->await_waiters(8, 1);
    clock->advance(2s); // ... but not for a fresh 5 s
  }
  ASSERT_TRUE(del.has_value());
  EXPECT_FALSE(del->has_value());
}

TEST_F(TransactionTest, InsertNeverTouchesTheRegistry) {
  TransactionWatcher running_delete = open_now(1, kind(OpKind::Delete));
  Services no_time = services;
  no_time.timeout = 0ns;
  auto insert = open(no_time, std::nullopt, kind(OpKind::Insert));
  ASSERT_TRUE(insert.has_value());
  EXPECT_EQ(registry->entry_count(), 1u);
  insert->commit();
  EXPECT_EQ(running(1), (std::vector{kind(OpKind::Delete)}));

  // An uncommitted insert removes its objects and releases nothing.
  {
    auto failed = open(no_time, std::nullopt, kind(OpKind::Insert));
    ASSERT_TRUE(failed.has_value());
    TileCache tile;
    tile.geom = put_object("part/points.bin");
    failed->tiles.push_back(tile);
  }
  EXPECT_EQ(store->removed(), (std::vector<std::string>{"part/points.bin"}));
  EXPECT_EQ(running(1), (std::vector{kind(OpKind::Delete)}));
}

TEST_F(TransactionTest, WrongPairingOfIdAndKindPanics) {
  struct Case {
    std::optional<std::int64_t> id;
    OpKind kind;
    const char* fields;
  };
  const Case cases[] = {
      {std::nullopt, OpKind::Delete, "geom_id=None operation=Delete"},
      {5, OpKind::Insert, "geom_id=Some(5) operation=Insert"},
  };
  for (const Case& c : cases) {
    wuv::testing::TraceRecorder recorder(kFilter);
    const std::string message =
        wuv::testing::panic_message([&] { (void)open(services, c.id, kind(c.kind)); });
    EXPECT_EQ(message, "Reach unreachable state in transaction watcher");
    EXPECT_THAT(recorder.lines(),
                ::testing::Contains(std::string("ERROR wuv_storage::transaction: Reach unreachable "
                                                "state in transaction watcher ") +
                                    c.fields));
    EXPECT_EQ(registry->entry_count(), 0u);
  }
}

// ---- Wake-ups ----------------------------------------------------------------------------

TEST_F(TransactionTest, ReleaseWakesTheLongestWaiter) {
  TransactionWatcher query = open_now(2, kind(OpKind::QueryGeometry));
  std::optional<wuv::Result<TransactionWatcher>> first, second;
  Arrivals arrivals;
  std::jthread t1 = open_async(2, kind(OpKind::Delete), first, &arrivals, "first");
  registry->await_waiters(2, 1);
  std::jthread t2 = open_async(2, kind(OpKind::Delete), second, &arrivals, "second");
  registry->await_waiters(2, 2);

  query.commit();
  EXPECT_EQ(arrivals.await(1), (std::vector<std::string>{"first"}));
  t1.join();
  registry->await_waiters(2, 1); // the second, woken by the chain, waits again
  EXPECT_EQ(running(2), (std::vector{kind(OpKind::Delete)}));

  (*first)->commit();
  EXPECT_EQ(arrivals.await(2), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TransactionTest, CompatibleWaitersBehindADeleteAllGoWhenItEnds) {
  TransactionWatcher del = open_now(4, kind(OpKind::Delete));
  std::optional<wuv::Result<TransactionWatcher>> results[3];
  {
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < 3; ++i) {
      readers.push_back(open_async(4, kind(OpKind::QueryGeometry), results[i]));
      registry->await_waiters(4, i + 1);
    }
    del.commit(); // one release; the woken reader passes the turn on to the next
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
  }
  EXPECT_EQ(running(4).size(), 3u);
}

TEST_F(TransactionTest, StoredWakeUpIsConsumedByTheNextWaiter) {
  TransactionWatcher q1 = open_now(5, kind(OpKind::QueryGeometry));
  TransactionWatcher q2 = open_now(5, kind(OpKind::QueryGeometry));
  q1.commit(); // nobody waits: the wake-up is kept
  ASSERT_TRUE(registry->entry_state(5).has_value());
  EXPECT_TRUE(registry->entry_state(5)->stored_wakeup);

  std::optional<wuv::Result<TransactionWatcher>> del;
  {
    std::jthread deleter = open_async(5, kind(OpKind::Delete), del);
    registry->await_waiters(5, 1); // used the stored wake-up, found q2, waits
    EXPECT_FALSE(registry->entry_state(5)->stored_wakeup);
    q2.commit();
  }
  ASSERT_TRUE(del.has_value() && del->has_value());
  EXPECT_EQ(running(5), (std::vector{kind(OpKind::Delete)}));
}

TEST_F(TransactionTest, WaiterGivingUpAfterAWakeUpHandsItOn) {
  TransactionWatcher q1 = open_now(6, kind(OpKind::QueryGeometry));
  TransactionWatcher q2 = open_now(6, kind(OpKind::QueryGeometry));
  q1.commit();
  EXPECT_TRUE(would_wait(6, kind(OpKind::Delete))); // takes the stored wake-up, times out
  EXPECT_TRUE(registry->entry_state(6)->stored_wakeup);
}

// ---- Release -----------------------------------------------------------------------------

TEST_F(TransactionTest, NanBoxesAreReleased) {
  wuv::testing::TraceRecorder recorder(kFilter);
  const OperationKind nan_query = kind(OpKind::QueryGeometry, nan_box());
  TransactionWatcher q1 = open_now(9, nan_query);
  TransactionWatcher q2 = open_now(9, nan_query);
  q1.commit();
  EXPECT_EQ(running(9).size(), 1u);
  EXPECT_TRUE(would_wait(9, kind(OpKind::Delete)));
  q2.commit();
  EXPECT_FALSE(registry->entry_state(9).has_value());
  EXPECT_FALSE(would_wait(9, kind(OpKind::Delete)));
  EXPECT_THAT(recorder.messages(),
              ::testing::Not(::testing::Contains(
                  "Current operation not found in list of running operations")));
}

TEST_F(TransactionTest, ReleaseRemovesItsOwnRegistrationAmongEqualKinds) {
  const OperationKind query = kind(OpKind::QueryGeometry);
  auto a = registry->schedule(10, query, clock->now());
  auto b = registry->schedule(10, query, clock->now());
  ASSERT_TRUE(a && b);
  registry->release(*b);
  registry->release(*b); // a stray second release must not take a's place away
  EXPECT_EQ(running(10), (std::vector{query}));
  registry->release(*a);
  EXPECT_FALSE(registry->entry_state(10).has_value());
}

TEST_F(TransactionTest, ReleasingAnUnknownRegistrationLogsAndChangesNothing) {
  wuv::testing::TraceRecorder recorder(kFilter);
  TransactionWatcher holder = open_now(11, kind(OpKind::DeleteHull));
  const auto before = registry->entry_state(11);

  registry->release(Registration{11, 999'999, kind(OpKind::Delete)});
  registry->release(Registration{12, 1, kind(OpKind::Delete)}); // no entry: silent

  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                "ERROR wuv_storage::transaction: Current operation not found in list of running "
                "operations running=[DeleteHull] geom_id=11 op=Delete"}));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(registry->entry_state(11)->running, before->running);
  EXPECT_EQ(registry->entry_state(11)->stored_wakeup, before->stored_wakeup);
}

TEST_F(TransactionTest, LastReleaseWithNobodyWaitingRemovesTheEntry) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::transaction=debug");
  TransactionWatcher a = open_now(13, kind(OpKind::QueryHull));
  TransactionWatcher b = open_now(13, kind(OpKind::QueryHull));
  a.commit();
  b.commit();
  EXPECT_EQ(registry->entry_count(), 0u);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  "DEBUG wuv_storage::transaction: Notify one",
                                  "DEBUG wuv_storage::transaction: Remove entry id=13",
                              }));
}

// ---- End of a transaction ----------------------------------------------------------------

TEST_F(TransactionTest, DroppingUncommittedRemovesObjectsInOrderThenReleases) {
  std::vector<std::move_only_function<void()>> jobs;
  services.cleanup = [&jobs](std::move_only_function<void()> job) {
    jobs.push_back(std::move(job));
  };
  std::optional<TransactionWatcher> update = open_now(20, kind(OpKind::Update));
  for (int t = 0; t < 2; ++t) {
    const std::string dir = "tile" + std::to_string(t);
    TileCache tile;
    tile.split_face_tiles.push_back(put_object(dir + "/face.bin"));
    tile.split_node_tile = put_object(dir + "/split.bin");
    tile.region_flags = put_object(dir + "/regions.bin");
    tile.node_flag_tile = put_object(dir + "/nodes.bin");
    tile.elevation = put_object(dir + "/elevations.bin");
    tile.properties.push_back(put_object(dir + "/a.bin"));
    tile.properties.push_back(put_object(dir + "/b.bin"));
    tile.geom = put_object(dir + "/points.bin");
    update->tiles.push_back(tile);
  }
  update->tiles[1].properties[1].identifier = "tile1/gone.bin";

  std::optional<wuv::Result<TransactionWatcher>> del;
  Arrivals arrivals;
  std::jthread deleter = open_async(20, kind(OpKind::Delete), del, &arrivals, "delete");
  registry->await_waiters(20, 1);

  wuv::testing::TraceRecorder recorder(kFilter);
  update.reset();
  ASSERT_EQ(jobs.size(), 1u);
  // The job has not run: nothing removed, the Update still holds the Delete back.
  EXPECT_TRUE(store->removed().empty());
  EXPECT_EQ(running(20), (std::vector{kind(OpKind::Update)}));
  EXPECT_EQ(registry->entry_state(20)->waiters, 1u);

  jobs.front()();
  EXPECT_EQ(arrivals.await(1), (std::vector<std::string>{"delete"}));
  const std::vector<std::string> order = {"points", "a", "b", "elevations", "nodes", "regions",
                                          "split", "face"};
  std::vector<std::string> expected;
  for (const std::string dir : {"tile0", "tile1"}) {
    for (const std::string& name : order) {
      expected.push_back(dir + "/" + (dir == "tile1" && name == "b" ? "gone" : name) + ".bin");
    }
  }
  EXPECT_EQ(store->removed(), expected);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"tile1/b.bin"}));

  std::vector<std::string> outcomes;
  for (const auto& event : recorder.events()) {
    if (event.level == wuv::trace::Level::Debug && event.message != "Notify one") {
      outcomes.push_back(event.message);
    }
  }
  ASSERT_EQ(outcomes.size(), 16u);
  EXPECT_EQ(outcomes[0], "Ok(())");
  EXPECT_EQ(outcomes[10], "Err(object not found at \"tile1/gone.bin\")");
  EXPECT_EQ(outcomes[15], "Ok(())");
  // The release comes after the last removal.
  const auto lines = recorder.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "DEBUG wuv_storage::transaction: Notify one");
  deleter.join();
  ASSERT_TRUE(del.has_value() && del->has_value());
}

TEST_F(TransactionTest, DropLogsTheEndAndTheFailure) {
  wuv::testing::TraceRecorder recorder(kFilter);
  { TransactionWatcher del = open_now(42, kind(OpKind::Delete)); }
  const std::string text =
      "TransactionWatcher { tiles: [], geom_id: Some(42), op: Delete, is_committed: false }";
  EXPECT_THAT(recorder.lines(),
              ::testing::ElementsAre(
                  "TRACE wuv_storage::transaction: End transaction: " + text,
                  "WARN wuv_storage::transaction: Transaction failed, try to cleanup! "
                  "transaction=" + text,
                  "DEBUG wuv_storage::transaction: Remove entry id=42"));
}

TEST_F(TransactionTest, CommittedWatcherRemovesNothing) {
  int jobs = 0;
  services.cleanup = [&jobs](std::move_only_function<void()>) { ++jobs; };
  wuv::testing::TraceRecorder recorder(kFilter);
  {
    TransactionWatcher insert_hull = open_now(30, kind(OpKind::InsertHull));
    TileCache tile;
    tile.geom = put_object("hull/points.bin");
    insert_hull.tiles.push_back(tile);
    insert_hull.commit();
    EXPECT_TRUE(insert_hull.is_committed());
    EXPECT_FALSE(insert_hull.geom_id().has_value());
    EXPECT_FALSE(registry->entry_state(30).has_value());
  }
  EXPECT_EQ(jobs, 0);
  EXPECT_TRUE(store->removed().empty());
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"hull/points.bin"}));
  EXPECT_THAT(recorder.messages(), ::testing::Not(::testing::Contains(
                                       "Transaction failed, try to cleanup!")));
}

TEST_F(TransactionTest, MovedWatcherEndsOnceAndAssignmentEndsTheOldOne) {
  TransactionWatcher a = open_now(40, kind(OpKind::DeleteHull));
  TransactionWatcher moved = std::move(a);
  EXPECT_EQ(running(40), (std::vector{kind(OpKind::DeleteHull)}));
  TransactionWatcher b = open_now(41, kind(OpKind::InsertHull));
  moved = std::move(b); // the DeleteHull ends uncommitted here
  EXPECT_FALSE(registry->entry_state(40).has_value());
  EXPECT_EQ(running(41), (std::vector{kind(OpKind::InsertHull)}));
  moved.commit();
  EXPECT_EQ(registry->entry_count(), 0u);
}

TEST_F(TransactionTest, CleanUpOnTheBlockingPoolLetsWaitersInOnlyAfterTheRemoval) {
  wuv::blocking::BlockingPool pool;
  services.cleanup = on_blocking_pool(pool);
  std::optional<TransactionWatcher> update = open_now(60, kind(OpKind::Update));
  TileCache tile;
  tile.geom = put_object("pooled/points.bin");
  tile.properties.push_back(put_object("pooled/a.bin"));
  update->tiles.push_back(tile);

  std::optional<wuv::Result<TransactionWatcher>> del;
  {
    std::jthread deleter = open_async(60, kind(OpKind::Delete), del);
    registry->await_waiters(60, 1);
    update.reset();
  }
  ASSERT_TRUE(del.has_value() && del->has_value());
  EXPECT_EQ(store->removed(), (std::vector<std::string>{"pooled/points.bin", "pooled/a.bin"}));
  EXPECT_TRUE(stored_names().empty());
}

TEST_F(TransactionTest, CleanUpRunsHereWhenTheExecutorRefusesIt) {
  services.cleanup = [](std::move_only_function<void()>) { throw std::runtime_error("full"); };
  {
    TransactionWatcher update = open_now(50, kind(OpKind::Update));
    TileCache tile;
    tile.geom = put_object("refused/points.bin");
    update.tiles.push_back(tile);
  }
  EXPECT_EQ(store->removed(), (std::vector<std::string>{"refused/points.bin"}));
  EXPECT_FALSE(registry->entry_state(50).has_value());
}

} // namespace
} // namespace wuv_storage::transaction
