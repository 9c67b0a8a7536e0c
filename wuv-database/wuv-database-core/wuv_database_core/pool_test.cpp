#include "wuv_database_core/pool.hpp"

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <latch>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/panic.hpp"
#include "wuv_database_core/connection_instrumentation.hpp"
#include "wuv/testing/trace_recorder.hpp"

namespace wuv_database_core::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- Pure parts -------------------------------------------------------------------------

TEST(PoolErrors, ShowTheTextsCallersSee) {
  struct Case {
    PoolError error;
    std::string text;
  };
  const Case cases[] = {
      {{PoolErrorKind::WaitTimeout, ""}, "Timeout occurred while waiting for a slot to become available"},
      {{PoolErrorKind::CreateTimeout, ""}, "Timeout occurred while creating a new object"},
      {{PoolErrorKind::Backend, "unable to open database file"},
       "Error occurred while creating a new object: Failed to establish connection: unable to open database file"},
      {{PoolErrorKind::PostCreateHook, "Aborted"}, "`post_create` hook failed: Aborted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wuv::Report(c.error).display(), c.text);
  }
}

TEST(SlotFailures, FollowTheFailureMessageRule) {
  EXPECT_EQ(slot_failure_message({SlotFailureKind::Aborted, std::nullopt}), "Aborted");
  EXPECT_EQ(slot_failure_message({SlotFailureKind::Panicked, "boom"}), "The pooled connection's task panicked: boom");
  EXPECT_EQ(slot_failure_message({SlotFailureKind::Panicked, std::nullopt}),
            "A panic of an unrecognised kind happened while using the pooled connection");
}

TEST(PoolMetrics, DebugFormNamesEveryField) {
  Metrics m;
  m.created = MonotonicTime(12s + 345ns);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(m)),
            "Metrics { created: Monotonic(12.000000345s), recycled: None, recycle_count: 0 }");
  m.recycled = MonotonicTime(13s);
  m.recycle_count = 1;
  EXPECT_EQ(fmt::format("{}", wuv::dbg(m)),
            "Metrics { created: Monotonic(12.000000345s), recycled: Some(Monotonic(13.000000000s)), recycle_count: 1 }");
}

TEST(RecycleCheckFor, SkipsTheTestStatementOnlyForThisMachine) {
  struct Case {
    std::string_view url;
    RecycleCheck check;
  };
  const Case cases[] = {
      {"sqlite:///var/lib/wuv/meta.db", RecycleCheck::StateOnly},
      {"postgresql://u:pw@localhost/db", RecycleCheck::StateOnly},
      {"postgresql://u:pw@localhost:5432/db", RecycleCheck::StateOnly},
      {"postgres://u@127.0.0.1:5432/db", RecycleCheck::StateOnly},
      {"postgresql://u@[::1]:5432/db", RecycleCheck::StateOnly},
      {"postgresql:///db", RecycleCheck::StateOnly},
      {"postgresql://u@%2Fvar%2Frun%2Fpostgresql/db", RecycleCheck::StateOnly},
      {"postgresql://u:pw@db.example.com/db?host=/tmp", RecycleCheck::StateOnly},
      // "localhost" in the password or a longer host name does not make the server local.
      {"postgresql://u:localhost@db.example.com/db", RecycleCheck::TestStatement},
      {"postgresql://localhost.example.com/db", RecycleCheck::TestStatement},
      {"postgresql://u@db.example.com/localhost", RecycleCheck::TestStatement},
      {"postgresql://localhost,db.example.com/db", RecycleCheck::TestStatement},
      {"postgresql://u@localhost/db?host=db.example.com", RecycleCheck::TestStatement},
  };
  for (const Case& c : cases) EXPECT_EQ(recycle_check_for(c.url), c.check) << c.url;
}

TEST(BuildPool, RefusesUrlsItCannotRouteWithTheMaskedUrl) {
  auto blocking = std::make_shared<wuv::blocking::BlockingPool>();
  wuv::testing::TraceRecorder recorder("trace");
  const std::string_view refused[] = {"", "oracle://scott:tiger@db:1521/orcl", "oracle", "Oracle://x",
                                      "mysql://u:secret@h/db"};
  for (const std::string_view url : refused) {
    auto built = build_pool(url, PoolSettings{}, blocking);
    ASSERT_FALSE(built.has_value()) << url;
    EXPECT_EQ(built.error().display(), "No matching database config found for " + mask_url(url));
  }
  EXPECT_THAT(build_pool("mysql://u:secret@h/db", PoolSettings{}, blocking).error().display(),
              Not(HasSubstr("secret")));
  EXPECT_TRUE(recorder.events().empty());

  PoolSettings shared;
  shared.max_connections = 2;
  EXPECT_EQ(build_pool("sqlite://:memory:", shared, blocking).error().display(),
            "An in-memory SQLite database cannot be shared by a pool of more than one connection: sqlite://:memory:");
  PoolSettings single;
  single.max_connections = 1;
  EXPECT_TRUE(build_pool("sqlite://:memory:", single, blocking).has_value());
  EXPECT_TRUE(build_pool("postgresql://u:pw@db.example.com/db", PoolSettings{}, blocking).has_value());
  EXPECT_THAT(recorder.lines(), ElementsAre("WARN wuv_database_core::connection: sqlite pool",
                                            "WARN wuv_database_core::connection: postgres pool"));
}

// ---- Pools on real databases ------------------------------------------------------------

struct Harness {
  asio::io_context context;
  std::shared_ptr<wuv::blocking::BlockingPool> blocking = std::make_shared<wuv::blocking::BlockingPool>();

  ~Harness() {
    blocking.reset(); // runs pending closes; their completions land in the context
  }

  // Runs handlers until `done` holds. Waits for blocking work in short steps; the bound only
  // keeps a broken pool from hanging the test run.
  template <class Condition>
  bool run_until(Condition done) {
    for (int i = 0; i < 20'000 && !done(); ++i) {
      context.restart();
      context.run_one_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

asio::awaitable<void> checkout_into(std::shared_ptr<ConnectionPool>& pool, std::optional<wuv::Result<Checkout>>& out) {
  wuv::Result<Checkout> got = co_await pool->get();
  out.emplace(std::move(got));
}

template <class F, class Out>
asio::awaitable<void> on_slot_into(const PooledConnection& connection, F& fn, std::optional<Out>& out) {
  Out got = co_await run_on_slot(connection, fn);
  out.emplace(std::move(got));
}

std::string unique_suffix() {
  std::random_device device;
  return fmt::format("{:016x}", (std::uint64_t{device()} << 32) ^ device());
}

class PoolOnBackend : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      const char* url = std::getenv("WUV_TEST_POSTGRES_URL");
      if (url == nullptr || *url == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
      url_ = url;
    } else {
      path_ = std::filesystem::temp_directory_path() / ("wuv_pool_test_" + unique_suffix() + ".db");
      url_ = "sqlite://" + path_.string();
    }
  }
  void TearDown() override {
    if (path_.empty()) return;
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix, ignored);
  }

  std::shared_ptr<ConnectionPool> pool(PoolSettings settings) {
    auto built = build_pool(url_, std::move(settings), h.blocking);
    EXPECT_TRUE(built.has_value());
    return built ? *built : nullptr;
  }

  // Checks a connection out and runs the context until the checkout has an answer.
  wuv::Result<Checkout> checkout(std::shared_ptr<ConnectionPool>& p) {
    std::optional<wuv::Result<Checkout>> out;
    asio::co_spawn(h.context, checkout_into(p, out), asio::detached);
    EXPECT_TRUE(h.run_until([&] { return out.has_value(); }));
    if (!out) return std::unexpected(wuv::Report::message("checkout did not finish"));
    return std::move(*out);
  }

  Harness h;
  std::string url_;
  std::filesystem::path path_;
};

std::vector<std::string> pool_events(const wuv::testing::TraceRecorder& recorder) {
  // Times vary: show them as T.
  static const std::regex time(R"(Monotonic\([0-9.]+s\))");
  std::vector<std::string> out;
  for (const std::string& line : recorder.lines()) out.push_back(std::regex_replace(line, time, "T"));
  return out;
}

TEST_P(PoolOnBackend, CreatesLazilyAndReusesIdleConnectionsFirstInFirstOut) {
  wuv::testing::TraceRecorder recorder("off,wuv_database_core::connection=debug");
  auto p = pool(PoolSettings{});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status().connections, 0u);

  wuv::Result<Checkout> a = checkout(p);
  wuv::Result<Checkout> b = checkout(p);
  ASSERT_TRUE(a.has_value()) << a.error().full();
  ASSERT_TRUE(b.has_value()) << b.error().full();
  const ConnectionSlot* slot_a = a->connection().slot.get();
  const ConnectionSlot* slot_b = b->connection().slot.get();
  EXPECT_NE(slot_a, slot_b);
  EXPECT_EQ(p->status().connections, 2u);
  a = std::unexpected(wuv::Report::message("given back"));
  b = std::unexpected(wuv::Report::message("given back"));
  EXPECT_EQ(p->status().idle, 2u);

  std::vector<const ConnectionSlot*> order;
  for (int i = 0; i < 3; ++i) {
    wuv::Result<Checkout> c = checkout(p);
    ASSERT_TRUE(c.has_value()) << c.error().full();
    order.push_back(c->connection().slot.get());
  }
  EXPECT_THAT(order, ElementsAre(slot_a, slot_b, slot_a));
  EXPECT_EQ(p->status().connections, 2u);
  const std::string open = "INFO wuv_database_core::connection: Open a new connection for the connection pool "
                           "metrics=Metrics { created: T, recycled: None, recycle_count: 0 }";
  const std::string first_reuse = "DEBUG wuv_database_core::connection: Return connection to the pool "
                                  "metrics=Metrics { created: T, recycled: None, recycle_count: 0 }";
  const std::string second_reuse = "DEBUG wuv_database_core::connection: Return connection to the pool "
                                   "metrics=Metrics { created: T, recycled: Some(T), recycle_count: 1 }";
  EXPECT_THAT(pool_events(recorder), ElementsAre("WARN wuv_database_core::connection: " +
                                                     std::string(GetParam() == "postgres" ? "postgres" : "sqlite") + " pool",
                                                 open, open, first_reuse, first_reuse, second_reuse));
}

TEST_P(PoolOnBackend, ZeroWaitTimeoutFailsAtOnceWhenNoPermitIsFree) {
  PoolSettings settings;
  settings.max_connections = 1;
  settings.wait_timeout = 0ns;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> held = checkout(p);
  ASSERT_TRUE(held.has_value()) << held.error().full();
  wuv::Result<Checkout> refused = checkout(p);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Timeout occurred while waiting for a slot to become available");
  ASSERT_NE(refused.error().root_as<PoolError>(), nullptr);
  held = std::unexpected(wuv::Report::message("given back"));
  EXPECT_TRUE(checkout(p).has_value());
}

TEST_P(PoolOnBackend, WaitTimeoutEndsAWaitForAnExhaustedPool) {
  PoolSettings settings;
  settings.max_connections = 1;
  settings.wait_timeout = 20ms;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> held = checkout(p);
  ASSERT_TRUE(held.has_value()) << held.error().full();
  wuv::Result<Checkout> refused = checkout(p);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Timeout occurred while waiting for a slot to become available");
  EXPECT_EQ(p->status().waiting, 0u);
  EXPECT_EQ(p->status().free_permits, 0u);
}

TEST_P(PoolOnBackend, WithOneConnectionASecondCheckoutWaitsForTheFirst) {
  PoolSettings settings;
  settings.max_connections = 1;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> first = checkout(p);
  ASSERT_TRUE(first.has_value()) << first.error().full();
  const ConnectionSlot* slot = first->connection().slot.get();

  std::optional<wuv::Result<Checkout>> second;
  asio::co_spawn(h.context, checkout_into(p, second), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return p->status().waiting == 1; }));
  EXPECT_FALSE(second.has_value());

  first = std::unexpected(wuv::Report::message("given back"));
  ASSERT_TRUE(h.run_until([&] { return second.has_value(); }));
  ASSERT_TRUE(second->has_value()) << second->error().full();
  EXPECT_EQ((*second)->connection().slot.get(), slot);
}

TEST_P(PoolOnBackend, ADroppedWaitingCheckoutLeavesTheQueue) {
  PoolSettings settings;
  settings.max_connections = 1;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> held = checkout(p);
  ASSERT_TRUE(held.has_value()) << held.error().full();
  {
    // The waiting task lives on a context of its own; destroying that context drops it.
    asio::io_context other;
    std::optional<wuv::Result<Checkout>> never;
    asio::co_spawn(other, checkout_into(p, never), asio::detached);
    for (int i = 0; i < 1000 && p->status().waiting == 0; ++i) other.poll();
    ASSERT_EQ(p->status().waiting, 1u);
  }
  EXPECT_EQ(p->status().waiting, 0u);
  held = std::unexpected(wuv::Report::message("given back"));
  EXPECT_EQ(p->status().free_permits, 1u);
  EXPECT_TRUE(checkout(p).has_value());
}

TEST_P(PoolOnBackend, RunsWorkOnTheSlotAndDiscardsAPoisonedConnectionSilently) {
  wuv::testing::TraceRecorder recorder("off,wuv_database_core::connection=debug");
  auto p = pool(PoolSettings{});
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_TRUE(c.has_value()) << c.error().full();
  // Held so that a new slot cannot reuse its address.
  const std::shared_ptr<ConnectionSlot> poisoned_slot = c->connection().slot;

  auto select = [](DatabaseConnection& connection) { return connection.execute_raw("SELECT 1").has_value(); };
  std::optional<SlotResult<bool>> selected;
  asio::co_spawn(h.context, on_slot_into(c->connection(), select, selected), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return selected.has_value(); }));
  EXPECT_EQ(*selected, SlotResult<bool>(true));

  auto panics = [](DatabaseConnection&) -> int { wuv::panic("boom"); };
  std::optional<SlotResult<int>> panicked;
  asio::co_spawn(h.context, on_slot_into(c->connection(), panics, panicked), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return panicked.has_value(); }));
  ASSERT_FALSE(panicked->has_value());
  EXPECT_EQ(slot_failure_message(panicked->error()), "The pooled connection's task panicked: boom");

  // Work on a poisoned slot does not start.
  std::optional<SlotResult<bool>> refused;
  asio::co_spawn(h.context, on_slot_into(c->connection(), select, refused), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return refused.has_value(); }));
  ASSERT_FALSE(refused->has_value());
  EXPECT_EQ(slot_failure_message(refused->error()), "Aborted");

  c = std::unexpected(wuv::Report::message("given back"));
  wuv::Result<Checkout> next = checkout(p);
  ASSERT_TRUE(next.has_value()) << next.error().full();
  EXPECT_NE(next->connection().slot, poisoned_slot);
  EXPECT_EQ(p->status().connections, 1u);
  for (const std::string& line : recorder.lines()) EXPECT_THAT(line, Not(HasSubstr("Return connection")));
}

TEST_P(PoolOnBackend, APanicInsideATransactionPoisonsTheConnection) {
  auto p = pool(PoolSettings{});
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_TRUE(c.has_value()) << c.error().full();
  auto panics_in_transaction = [](DatabaseConnection& connection) {
    return connection.run_in_transaction([](DatabaseConnection&) -> wuv::Result<int> { wuv::panic("inside"); });
  };
  std::optional<SlotResult<wuv::Result<int>>> out;
  asio::co_spawn(h.context, on_slot_into(c->connection(), panics_in_transaction, out), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return out.has_value(); }));
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(slot_failure_message(out->error()), "The pooled connection's task panicked: inside");
  std::lock_guard lock(c->connection().slot->mutex);
  ASSERT_TRUE(c->connection().slot->connection.has_value());
  EXPECT_TRUE(c->connection().slot->connection->poisoned());
  EXPECT_EQ(c->connection().slot->connection->depth(), 0u);
}

TEST_P(PoolOnBackend, AConnectionNotAtTheKeptDepthIsDiscardedAtItsNextCheckout) {
  // With kept_depth 1 every connection is expected to hold one open level; a fresh one at
  // depth 0 therefore counts as given back in the wrong transaction state.
  PoolSettings settings;
  settings.kept_depth = 1;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_TRUE(c.has_value()) << c.error().full();
  const std::shared_ptr<ConnectionSlot> first = c->connection().slot;
  c = std::unexpected(wuv::Report::message("given back"));
  wuv::Result<Checkout> next = checkout(p);
  ASSERT_TRUE(next.has_value()) << next.error().full();
  EXPECT_NE(next->connection().slot, first);
  EXPECT_EQ(p->status().connections, 1u);
}

TEST_P(PoolOnBackend, AConnectionOutlivingItsPoolIsClosed) {
  auto p = pool(PoolSettings{});
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_TRUE(c.has_value()) << c.error().full();
  const std::weak_ptr<ConnectionSlot> slot = c->connection().slot;
  p.reset();
  c = std::unexpected(wuv::Report::message("given back"));
  h.blocking.reset(); // waits for the close
  EXPECT_TRUE(slot.expired());
}

TEST_P(PoolOnBackend, ARecycleCheckThatTimesOutDiscardsTheConnection) {
  PoolSettings settings;
  settings.recycle_timeout = 10ms;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_TRUE(c.has_value()) << c.error().full();
  const std::shared_ptr<ConnectionSlot> busy_slot = c->connection().slot;
  // Work that outlives its checkout keeps the slot locked, so the next check cannot start.
  std::latch release(1);
  std::latch started(1);
  auto lingers = [&](DatabaseConnection&) {
    started.count_down();
    release.wait();
    return true;
  };
  std::optional<SlotResult<bool>> lingered;
  asio::co_spawn(h.context, on_slot_into(c->connection(), lingers, lingered), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return started.try_wait(); }));
  c = std::unexpected(wuv::Report::message("given back while its work runs"));

  wuv::Result<Checkout> next = checkout(p);
  ASSERT_TRUE(next.has_value()) << next.error().full();
  EXPECT_NE(next->connection().slot, busy_slot);
  EXPECT_EQ(p->status().connections, 1u);
  release.count_down();
  ASSERT_TRUE(h.run_until([&] { return lingered.has_value(); }));
  EXPECT_EQ(*lingered, SlotResult<bool>(true));
}

// Opening asks the process-wide instrumentation factory first; a factory that blocks or
// panics stands in for a slow or failing establishment. Its instrumentation notes when the
// connection that owns it is dropped.
class BlockingFactory {
public:
  BlockingFactory() {
    install_instrumentation_factory([state = state_]() -> std::unique_ptr<Instrumentation> {
      state->release.wait();
      if (state->panic) wuv::panic("establishing went wrong");
      return std::make_unique<NotesDrop>(state);
    });
  }
  ~BlockingFactory() {
    release();
    install_instrumentation_factory({});
  }
  void release() {
    if (!state_->release.try_wait()) state_->release.count_down();
  }
  void panic_on_release() { state_->panic = true; }
  bool dropped() const { return state_->dropped.load(); }

private:
  struct State {
    std::latch release{1};
    std::atomic<bool> panic{false};
    std::atomic<bool> dropped{false};
  };
  struct NotesDrop final : Instrumentation {
    explicit NotesDrop(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~NotesDrop() override { state->dropped = true; }
    void handle(const ConnectionEvent&) override {}
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_P(PoolOnBackend, CreateTimeoutFailsTheCheckoutAndDropsTheLateConnection) {
  BlockingFactory factory;
  PoolSettings settings;
  settings.max_connections = 1;
  settings.create_timeout = 10ms;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  wuv::Result<Checkout> c = checkout(p);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), "Timeout occurred while creating a new object");
  factory.release();
  // The late connection is made, and dropped on its thread.
  ASSERT_TRUE(h.run_until([&] { return factory.dropped(); }));
  EXPECT_EQ(p->status().connections, 0u);
  EXPECT_EQ(p->status().free_permits, 1u);
  EXPECT_EQ(p->status().idle, 0u);
}

TEST_P(PoolOnBackend, APanicWhileEstablishingReachesTheWaitingTask) {
  BlockingFactory factory;
  factory.panic_on_release();
  factory.release();
  PoolSettings settings;
  settings.max_connections = 1;
  auto p = pool(settings);
  ASSERT_TRUE(p);
  std::optional<wuv::Result<Checkout>> out;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(h.context, checkout_into(p, out), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  ASSERT_TRUE(h.run_until([&] { return done; }));
  ASSERT_TRUE(failure);
  EXPECT_EQ(wuv::testing::panic_message([&] { std::rethrow_exception(failure); }), "establishing went wrong");
  EXPECT_EQ(p->status().free_permits, 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, PoolOnBackend, ::testing::Values("sqlite", "postgres"));

TEST(PoolOnPostgres, ARemoteServerIsProbedWithTheTestStatementOnReuse) {
  // libpq connects to `hostaddr` while the pool judges the host name, so a local server can
  // stand in for a remote one.
  const char* env = std::getenv("WUV_TEST_POSTGRES_URL");
  if (env == nullptr || std::string_view(env).find("@127.0.0.1") == std::string_view::npos)
    GTEST_SKIP() << "needs WUV_TEST_POSTGRES_URL on 127.0.0.1";
  std::string url = env;
  url.replace(url.find("@127.0.0.1"), 10, "@wuv-remote-db.invalid");
  url += url.find('?') == std::string::npos ? "?hostaddr=127.0.0.1" : "&hostaddr=127.0.0.1";
  ASSERT_EQ(recycle_check_for(url), RecycleCheck::TestStatement);

  connection_instrumentation::install_connection_instrumentation();
  Harness h;
  auto built = build_pool(url, PoolSettings{}, h.blocking);
  ASSERT_TRUE(built.has_value());
  std::shared_ptr<ConnectionPool> p = *built;
  {
    std::optional<wuv::Result<Checkout>> first;
    asio::co_spawn(h.context, checkout_into(p, first), asio::detached);
    ASSERT_TRUE(h.run_until([&] { return first.has_value(); }));
    ASSERT_TRUE(first->has_value()) << first->error().full();
  }
  wuv::testing::TraceRecorder recorder("off,wuv_database_core=debug");
  std::optional<wuv::Result<Checkout>> again;
  asio::co_spawn(h.context, checkout_into(p, again), asio::detached);
  ASSERT_TRUE(h.run_until([&] { return again.has_value(); }));
  ASSERT_TRUE(again->has_value()) << again->error().full();
  install_instrumentation_factory({});
  EXPECT_THAT(recorder.messages(), ElementsAre("Return connection to the pool"));
  const std::vector<wuv::testing::RecordedSpan> spans = recorder.spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "wuv_database_core::connection_instrumentation::query");
  EXPECT_EQ(spans[0].fields, "query=Query { sql: \"SELECT $1\", binds: [1] }");
}

TEST(PoolOnSqlite, EstablishmentFailureGivesThePoolErrorAndFreesThePermit) {
  Harness h;
  const std::string url = "sqlite:///nonexistent-wuv-dir-" + unique_suffix() + "/meta.db";
  PoolSettings settings;
  settings.max_connections = 1;
  settings.wait_timeout = 0ns;
  auto built = build_pool(url, settings, h.blocking);
  ASSERT_TRUE(built.has_value());
  std::shared_ptr<ConnectionPool> p = *built;
  const auto direct = DatabaseConnection::open(url);
  ASSERT_FALSE(direct.has_value());
  for (int attempt = 0; attempt < 2; ++attempt) { // the second proves the permit came back
    std::optional<wuv::Result<Checkout>> out;
    asio::co_spawn(h.context, checkout_into(p, out), asio::detached);
    ASSERT_TRUE(h.run_until([&] { return out.has_value(); }));
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().display(),
              "Error occurred while creating a new object: Failed to establish connection: " + direct.error().message);
  }
  EXPECT_EQ(p->status().connections, 0u);
  EXPECT_EQ(p->status().free_permits, 1u);
}

} // namespace
} // namespace wuv_database_core::connection
