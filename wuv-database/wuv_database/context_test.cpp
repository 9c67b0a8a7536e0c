#include "wuv_database/context.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::context {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using wuv_database_core::connection::PoolSettings;
using wuv_database_core::connection::SlotFailureKind;

// Records every event as "LEVEL target: message fields [in span{fields} < parent{fields} ...]",
// so that tests see which spans were open around it.
class SpanRecorder {
public:
  explicit SpanRecorder(std::string_view filter)
      : layer_(new Layer), dispatcher_(*wuv::trace::parse_filter(filter), layers(layer_)) {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->lines;
  }

private:
  struct Layer final : wuv::trace::Layer {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain spans) override {
      std::string line = fmt::format("{} {}: {}", wuv::trace::level_name(event.level()),
                                     event.target(), event.message);
      wuv::trace::append_fields(line, event.fields);
      std::string chain;
      for (const wuv::trace::SpanData* s = spans.innermost; s != nullptr; s = s->parent) {
        chain += chain.empty() ? " [in " : " < ";
        chain += s->name();
        std::string fields;
        wuv::trace::append_fields(fields, s->fields);
        if (!fields.empty()) chain += "{" + fields + "}";
      }
      if (!chain.empty()) line += chain + "]";
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
  };
  static std::vector<std::unique_ptr<wuv::trace::Layer>> layers(Layer* layer) {
    std::vector<std::unique_ptr<wuv::trace::Layer>> out;
    out.emplace_back(layer);
    return out;
  }
  Layer* layer_; // owned by the dispatcher
  wuv::trace::ScopedDispatcher dispatcher_;
};

// ---- Lookups ----------------------------------------------------------------------------

const std::vector<ConstrainedConnection> kTwo = {
    {"postgresql://u@db-a/a", 3, nullptr},
    {"postgresql://u@db-b/b", 5, nullptr},
};

TEST(FindConstrainedConnection, FindsTheEntryByIdOrByUrl) {
  SpanRecorder recorder("trace");
  auto by_id = find_constrained_connection_by_id(kTwo, 5);
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(&by_id->get(), &kTwo[1]);
  auto by_url = find_constrained_connection_by_url(kTwo, "postgresql://u@db-a/a");
  ASSERT_TRUE(by_url.has_value());
  EXPECT_EQ(&by_url->get(), &kTwo[0]);
  EXPECT_TRUE(recorder.lines().empty());
}

TEST(FindConstrainedConnection, AMissingIdIsReportedAndLoggedOnceInsideTheLookupSpan) {
  SpanRecorder recorder("trace");
  for (const std::int32_t id : {7, -3, 0}) {
    auto found = find_constrained_connection_by_id(kTwo, id);
    ASSERT_FALSE(found.has_value());
    const auto* e = found.error().root_as<error::DatabaseError>();
    ASSERT_NE(e, nullptr);
    const auto* missing = std::get_if<error::MissingConstrainedDatabase>(e);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->id, id);
  }
  EXPECT_THAT(recorder.lines(),
              ElementsAre("ERROR wuv_database::context: error=No database with id 7 found "
                          "[in find_constrained_connection_by_id{id=7}]",
                          "ERROR wuv_database::context: error=No database with id -3 found "
                          "[in find_constrained_connection_by_id{id=-3}]",
                          "ERROR wuv_database::context: error=No database with id 0 found "
                          "[in find_constrained_connection_by_id{id=0}]"));
}

TEST(FindConstrainedConnection, UrlsMatchByteForByteAndAMissOnlyReports) {
  SpanRecorder recorder("trace");
  for (const std::string url : {"postgresql://u@DB-a/a", "postgresql://u@db-a/a ",
                                "postgresql://u@db-a/a/", ""}) {
    auto found = find_constrained_connection_by_url(kTwo, url);
    ASSERT_FALSE(found.has_value()) << url;
    EXPECT_EQ(found.error().display(), "No database connection for " + url + " found");
    const auto* e = found.error().root_as<error::DatabaseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::get<error::MissingConstrainedDatabaseConnection>(*e).url, url);
  }
  EXPECT_TRUE(recorder.lines().empty());
}

TEST(FindConstrainedConnection, AnEmptyListHasNothingToFind) {
  const std::vector<ConstrainedConnection> none;
  EXPECT_EQ(find_constrained_connection_by_id(none, 3).error().display(),
            "No database with id 3 found");
  EXPECT_EQ(find_constrained_connection_by_url(none, "sqlite://x").error().display(),
            "No database connection for sqlite://x found");
}

TEST(InteractErrorMessage, FollowsTheFailureMessageRule) {
  EXPECT_EQ(interact_error_message({SlotFailureKind::Aborted, std::nullopt}), "Aborted");
  EXPECT_EQ(interact_error_message({SlotFailureKind::Panicked, "boom"}),
            "The pooled connection's task panicked: boom");
  EXPECT_EQ(interact_error_message({SlotFailureKind::Panicked, std::nullopt}),
            "A panic of an unrecognised kind happened while using the pooled connection");
}

// ---- Work on pooled connections ---------------------------------------------------------

class ExecWithConnection : public wuv_database_core::testing::BackendTest {
protected:
  // Spans travel with blocking jobs and queued handlers and may be released after the call
  // returned: everything that can hold one goes before the recorder.
  void TearDown() override {
    context_.pool.reset();
    blocking_.reset(); // runs pending closes before the database goes
    io_.reset();
    recorder_.reset();
    BackendTest::TearDown();
  }

  const SpanRecorder& record(std::string_view filter) {
    recorder_.emplace(filter);
    return *recorder_;
  }

  Context make_context(PoolSettings settings = {}) {
    auto pool = wuv_database_core::connection::build_pool(url, std::move(settings), blocking_);
    EXPECT_TRUE(pool.has_value());
    context_.pool = pool ? *pool : nullptr;
    return context_;
  }

  // Starts the awaitable inside a span named "caller"; its result lands in `out`.
  template <class T>
  void spawn(asio::awaitable<T> task, std::optional<T>& out) {
    auto body = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
      o.emplace(co_await std::move(t));
    };
    wuv::trace::co_spawn_in_span(io_->get_executor(), WUV_INFO_SPAN("caller"),
                                 body(std::move(task), out), asio::detached);
  }

  // Runs handlers until `done` holds, in short steps (blocking work finishes meanwhile); the
  // bound only keeps a broken pool from hanging the run.
  template <class Condition>
  void run_until(Condition done) {
    for (int i = 0; i < 20'000 && !done(); ++i) {
      io_->restart();
      io_->run_one_for(5ms);
    }
    if (!done()) throw std::runtime_error("the call did not finish");
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    spawn(std::move(task), out);
    run_until([&] { return out.has_value(); });
    return std::move(*out);
  }

  static std::vector<std::string> errors_of(const SpanRecorder& recorder) {
    std::vector<std::string> out;
    for (const std::string& line : recorder.lines())
      if (line.starts_with("ERROR")) out.push_back(line);
    return out;
  }

  std::optional<SpanRecorder> recorder_;
  std::optional<asio::io_context> io_{std::in_place};
  std::shared_ptr<wuv::blocking::BlockingPool> blocking_ =
      std::make_shared<wuv::blocking::BlockingPool>();
  Context context_;
};

TEST_P(ExecWithConnection, AClosuresValueComesBackAndItsEventsNestInTheCallersSpans) {
  const SpanRecorder& recorder = record("off,wuv_database::context=info");
  Context context = make_context();
  int calls = 0;
  auto call = exec_with_connection(context, [&calls](DatabaseConnection& c) -> wuv::Result<std::int64_t> {
    ++calls;
    WUV_INFO("inside");
    auto row = WUV_TRY(c.load_one({"SELECT 41 + 1", {}, true}));
    return wuv_database_core::sql_value::int_at(row, 0);
  });
  // Nothing happens until the call is awaited.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(context.pool->status().connections, 0u);
  auto result = run(std::move(call));
  ASSERT_TRUE(result.has_value()) << result.error().full();
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(context.pool->status().idle, 1u) << "the connection went back to the pool";
  EXPECT_THAT(recorder.lines(),
              ElementsAre("INFO wuv_database::context: inside [in exec_with_connection < caller]"));
}

TEST_P(ExecWithConnection, AClosuresErrorComesBackUnchangedAndIsLoggedOnce) {
  const SpanRecorder& recorder = record("off,wuv_database::context=info");
  Context context = make_context();
  int calls = 0;
  auto result = run(exec_with_connection(context, [&calls](DatabaseConnection&) -> wuv::Result<void> {
    ++calls;
    return std::unexpected(error::report(error::IdNotFound{17}));
  }));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(result.has_value());
  const auto* e = result.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::get<error::IdNotFound>(*e).id, 17);
  EXPECT_THAT(errors_of(recorder),
              ElementsAre("ERROR wuv_database::context: error=Given Id 17 was not found in database "
                          "[in exec_with_connection < caller]"));
}

// The closure's connection, to tell connections apart.
using Seen = wuv::Result<const DatabaseConnection*>;

TEST_P(ExecWithConnection, PanicsBecomePoolErrorAndTheirConnectionIsNotHandedOutAgain) {
  const SpanRecorder& recorder =
      record("off,wuv_database::context=info,wuv_database_core::connection=info");
  PoolSettings settings;
  settings.max_connections = 2;
  Context context = make_context(settings);
  const ConstrainedConnection constrained{url, 4, context.pool};

  // Two calls at once: each closure waits (bounded) until both run, so each holds its own
  // connection. The second starts once the first runs, so that the two connections do not
  // open at the same moment.
  std::atomic<int> running{0};
  auto meet = [&running](DatabaseConnection& c) -> Seen {
    ++running;
    for (int i = 0; i < 5000 && running.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    return &c;
  };
  std::optional<Seen> a;
  std::optional<Seen> b;
  spawn(exec_with_connection(context, meet), a);
  run_until([&] { return running.load() >= 1 || a.has_value(); });
  spawn(exec_with_connection(context, meet), b);
  run_until([&] { return a.has_value() && b.has_value(); });
  ASSERT_TRUE(*a) << a->error().full();
  ASSERT_TRUE(*b) << b->error().full();
  EXPECT_NE(**a, **b);

  const DatabaseConnection* used = nullptr;
  auto panicked = run(exec_with_connection(constrained, [&used](DatabaseConnection& c) -> Seen {
    used = &c;
    wuv::panic("boom");
  }));
  ASSERT_FALSE(panicked.has_value());
  const auto* e = panicked.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::get<error::PoolError>(*e).text, "The pooled connection's task panicked: boom");

  // The pool holds the healthy connection and the poisoned one; both later calls get the
  // healthy one, the second after the poisoned one was dropped.
  auto where = [](DatabaseConnection& c) -> Seen { return &c; };
  for (int i = 0; i < 2; ++i) {
    Seen later = run(exec_with_connection(constrained, where));
    ASSERT_TRUE(later.has_value()) << later.error().full();
    EXPECT_NE(*later, used);
  }

  auto unrecognised = run(exec_with_connection(constrained, [](DatabaseConnection&) -> Seen {
    throw 42;
  }));
  ASSERT_FALSE(unrecognised.has_value());
  EXPECT_EQ(unrecognised.error().display(),
            "A panic of an unrecognised kind happened while using the pooled connection");

  std::size_t opens = 0;
  for (const std::string& line : recorder.lines())
    opens += line.find("Open a new connection for the connection pool") != std::string::npos;
  EXPECT_EQ(opens, 2u);
  EXPECT_THAT(errors_of(recorder),
              ElementsAre("ERROR wuv_database::context: error=The pooled connection's task "
                          "panicked: boom [in exec_with_connection < caller]",
                          "ERROR wuv_database::context: error=A panic of an unrecognised kind "
                          "happened while using the pooled connection [in exec_with_connection < "
                          "caller]"));
}

TEST_P(ExecWithConnection, ACheckoutFailurePassesUnchangedWithoutCallingTheClosure) {
  const SpanRecorder& recorder = record("off,wuv_database::context=info");
  PoolSettings settings;
  settings.max_connections = 1;
  settings.wait_timeout = 0ns;
  Context context = make_context(settings);

  // The pool's only connection stays checked out while the call asks for one.
  std::optional<wuv::Result<int>> second;
  int second_calls = 0;
  auto held = [&]() -> asio::awaitable<wuv::Result<int>> {
    auto checkout = co_await context.pool->get();
    if (!checkout) co_return std::unexpected(std::move(checkout).error());
    co_return co_await exec_with_connection(context, [&](DatabaseConnection&) -> wuv::Result<int> {
      ++second_calls;
      return 2;
    });
  };
  second = run(held());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second_calls, 0);
  EXPECT_NE(second->error().root_as<wuv_database_core::connection::PoolError>(), nullptr);
  EXPECT_EQ(second->error().display(), "Timeout occurred while waiting for a slot to become available");
  EXPECT_THAT(errors_of(recorder),
              ElementsAre("ERROR wuv_database::context: error=Timeout occurred while waiting for a "
                          "slot to become available [in exec_with_connection < caller]"));
}

TEST_P(ExecWithConnection, ContextReadableTextNamesTheBackend) {
  const Context context = make_context();
  EXPECT_EQ(wuv::text::to_readable(context),
            postgres() ? "Context { backend: \"PostgreSQL\" }" : "Context { backend: \"SQLite\" }");
}

WUV_INSTANTIATE_BACKEND_TESTS(ExecWithConnection);

} // namespace
} // namespace wuv_database::context
