#include "wuv_database_core/connection_instrumentation.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_database_core::connection_instrumentation {
namespace {

using namespace std::chrono_literals;
using connection::ConnectionEvent;
using connection::EstablishError;
using connection::EstablishErrorKind;
namespace ev = connection::event;
using ::testing::ElementsAre;

// Records events with the span they happen in, and span closings, as one ordered list of
// lines: "WARN Query took 1s 500ms. e=... @query" and "close query query=...". Span names
// are shortened to their last path segment.
class SequenceRecorder {
public:
  explicit SequenceRecorder(std::string_view filter)
      : layer_(new Layer), dispatcher_(*wuv::trace::parse_filter(filter), layers(layer_)) {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->lines;
  }

private:
  static std::string short_name(std::string_view name) {
    const std::size_t cut = name.rfind("::");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 2));
  }
  struct Layer final : wuv::trace::Layer {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain spans) override {
      std::string line = fmt::format("{} {}", wuv::trace::level_name(event.level()), event.message);
      if (!event.fields.empty()) {
        line += ' ';
        wuv::trace::append_fields(line, event.fields);
      }
      if (spans.innermost != nullptr) line += " @" + short_name(spans.innermost->name());
      EXPECT_EQ(event.target(), kLogTarget);
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    void on_span_close(const wuv::trace::SpanData& span) override {
      std::string line = "close " + short_name(span.name());
      if (!span.fields.empty()) {
        line += ' ';
        wuv::trace::append_fields(line, span.fields);
      }
      EXPECT_EQ(span.target(), kLogTarget);
      EXPECT_EQ(span.level(), wuv::trace::Level::Debug);
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
  };
  static std::vector<std::unique_ptr<wuv::trace::Layer>> layers(Layer* layer) {
    std::vector<std::unique_ptr<wuv::trace::Layer>> out;
    out.emplace_back(layer);
    return out;
  }
  Layer* layer_;
  wuv::trace::ScopedDispatcher dispatcher_;
};

// A clock that moves only when told.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MonotonicClock reader() {
    return [this] { return now; };
  }
};

sql_value::Statement statement() {
  sql_value::Statement s;
  s.sql = "SELECT name FROM users WHERE id = ?";
  s.binds.push_back(sql_value::Bind{sql_value::SqlValue(std::int64_t{7})});
  return s;
}

TEST(SlowQueryThreshold, ParsesTheVariablesValue) {
  struct Case {
    std::optional<std::string_view> value;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {std::nullopt, 500ms},
      {"", 500ms},
      {"-1", 500ms},
      {"1.5", 500ms},
      {"250ms", 500ms},
      {" 250", 500ms},
      {"250 ", 500ms},
      {"+", 500ms},
      {"++250", 500ms},
      {"+250", 250ms},
      {"250", 250ms},
      {"0", 0ms},
      {"007", 7ms},
      {"18446744073709551616", 500ms}, // 2^64
      {"99999999999999999999999", 500ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_slow_query_threshold(c.value), c.expected) << (c.value ? *c.value : "unset");
  }
  // 2^64 - 1 is accepted; it does not fit a signed millisecond count, which saturates.
  EXPECT_EQ(parse_slow_query_threshold("18446744073709551615"), std::chrono::milliseconds::max());
}

TEST(SlowQueryThreshold, IsReadFromTheEnvironmentEachTime) {
  ::setenv(kSlowQueriesEnvVar, "+1234", 1);
  EXPECT_EQ(slow_query_threshold(), 1234ms);
  auto made = make_connection_instrumentation();
  EXPECT_EQ(static_cast<ConnectionInstrumentation&>(*made).threshold(), 1234ms);
  ::setenv(kSlowQueriesEnvVar, "abc", 1);
  EXPECT_EQ(slow_query_threshold(), 500ms);
  ::unsetenv(kSlowQueriesEnvVar);
  EXPECT_EQ(slow_query_threshold(), 500ms);
}

TEST(SlowMessage, ShowsWholeSecondsAndRemainingMilliseconds) {
  EXPECT_EQ(slow_message("Query", 1500ms), "Query took 1s 500ms.");
  EXPECT_EQ(slow_message("Query", 2003ms), "Query took 2s 3ms.");
  EXPECT_EQ(slow_message("Establish", 999999us), "Establish took 0s 999ms.");
  EXPECT_EQ(slow_message("Transaction", 61s), "Transaction took 61s 0ms.");
}

TEST(Instrumentation, StatementAtTheThresholdIsNotSlowAndAboveItIs) {
  SequenceRecorder recorder("trace");
  FakeClock clock;
  ConnectionInstrumentation inst(500ms, clock.reader());
  const sql_value::Statement s = statement();
  inst.handle(ev::StatementStart{&s});
  clock.now += 500ms;
  inst.handle(ev::StatementFinish{&s, nullptr});
  inst.handle(ev::StatementStart{&s});
  clock.now += 500ms + 1ns; // above the threshold, if only just
  inst.handle(ev::StatementFinish{&s, nullptr});
  inst.handle(ev::StatementStart{&s});
  clock.now += 1500ms;
  inst.handle(ev::StatementFinish{&s, nullptr});
  const std::string q = "SELECT name FROM users WHERE id = ? -- binds: [7]";
  const std::string r = "Query { sql: \"SELECT name FROM users WHERE id = ?\", binds: [7] }";
  EXPECT_THAT(recorder.lines(), ElementsAre("close query query=" + r,
                                            "WARN Query took 0s 500ms. e=" + q + " @query",
                                            "close query query=" + r,
                                            "WARN Query took 1s 500ms. e=" + q + " @query",
                                            "close query query=" + r));
}

TEST(Instrumentation, FailedStatementWarnsAndThenReportsSlowness) {
  SequenceRecorder recorder("trace");
  FakeClock clock;
  ConnectionInstrumentation inst(0ms, clock.reader());
  const sql_value::Statement s = statement();
  const sql_value::DbError error{sql_value::DbErrorKind::UniqueViolation, "2067", "UNIQUE constraint failed", std::nullopt};
  inst.handle(ev::StatementStart{&s});
  clock.now += 3ms;
  inst.handle(ev::StatementFinish{&s, &error});
  const std::string q = "SELECT name FROM users WHERE id = ? -- binds: [7]";
  const std::string r = "Query { sql: \"SELECT name FROM users WHERE id = ?\", binds: [7] }";
  EXPECT_THAT(recorder.lines(),
              ElementsAre("WARN Failed to execute query error=DbError { kind: UniqueViolation, code: \"2067\", "
                          "message: \"UNIQUE constraint failed\", constraint: None } query=" + r + " @query",
                          "WARN Query took 0s 3ms. e=" + q + " @query", "close query query=" + r));
}

TEST(Instrumentation, EstablishingLogsOutcomeAndSlownessWithoutExtraField) {
  SequenceRecorder recorder("trace");
  FakeClock clock;
  ConnectionInstrumentation inst(10ms, clock.reader());
  inst.handle(ev::EstablishStart{"sqlite:///tmp/a.db"});
  clock.now += 20ms;
  inst.handle(ev::EstablishFinish{"sqlite:///tmp/a.db", std::nullopt});
  inst.handle(ev::EstablishStart{"postgresql://u:***@h/db"});
  clock.now += 1ms;
  inst.handle(ev::EstablishFinish{"postgresql://u:***@h/db",
                                  EstablishError{EstablishErrorKind::SetupFailed, "connection refused"}});
  EXPECT_THAT(recorder.lines(),
              ElementsAre("INFO Established new database connection @establish_connection",
                          "WARN Establish took 0s 20ms. @establish_connection", "close establish_connection",
                          "ERROR Failed to establish connection error=EstablishError { kind: SetupFailed, "
                          "message: \"connection refused\" } @establish_connection",
                          "close establish_connection"));
}

TEST(Instrumentation, TransactionLevelsNestAndWarnBeforeTheirEnd) {
  SequenceRecorder recorder("trace");
  FakeClock clock;
  ConnectionInstrumentation inst(100ms, clock.reader());
  const sql_value::Statement s = statement();
  inst.handle(ev::TransactionBegin{1});
  inst.handle(ev::TransactionBegin{2});
  inst.handle(ev::StatementStart{&s});
  inst.handle(ev::StatementFinish{&s, nullptr});
  inst.handle(ev::TransactionRollback{2});
  clock.now += 101ms;
  inst.handle(ev::TransactionCommit{1});
  const std::string q = "SELECT name FROM users WHERE id = ? -- binds: [7]";
  const std::string r = "Query { sql: \"SELECT name FROM users WHERE id = ?\", binds: [7] }";
  EXPECT_THAT(recorder.lines(),
              ElementsAre("DEBUG Started transaction depth=1 @establish_connection",
                          "DEBUG Started transaction depth=2 @establish_connection", "close query query=" + r,
                          "DEBUG Rolled back transaction depth=2 @establish_connection", "close establish_connection",
                          "WARN Transaction took 0s 101ms. e=1 @establish_connection",
                          "DEBUG Committed transaction depth=1 @establish_connection",
                          "close establish_connection"));
}

TEST(Instrumentation, CachedStatementAndUnmatchedFinishEvents) {
  SequenceRecorder recorder("trace");
  FakeClock clock;
  ConnectionInstrumentation inst(0ms, clock.reader());
  const sql_value::Statement s = statement();
  const sql_value::DbError error{};
  inst.handle(ev::StatementCached{"SELECT 1"});
  inst.handle(ev::StatementFinish{&s, &error});
  inst.handle(ev::TransactionCommit{1});
  inst.handle(ev::TransactionRollback{1});
  inst.handle(ev::EstablishFinish{"x", EstablishError{}});
  EXPECT_THAT(recorder.lines(), ElementsAre("TRACE Cache prepared statement for query sql=SELECT 1"));
}

TEST(Instrumentation, TimesActivitiesEvenWhenSpansAreOff) {
  SequenceRecorder recorder("warn");
  FakeClock clock;
  ConnectionInstrumentation inst(0ms, clock.reader());
  const sql_value::Statement s = statement();
  inst.handle(ev::TransactionBegin{1});
  inst.handle(ev::StatementStart{&s});
  clock.now += 2ms;
  inst.handle(ev::StatementFinish{&s, nullptr});
  inst.handle(ev::TransactionCommit{1});
  const std::string q = "SELECT name FROM users WHERE id = ? -- binds: [7]";
  const std::string r = "Query { sql: \"SELECT name FROM users WHERE id = ?\", binds: [7] }";
  EXPECT_THAT(recorder.lines(),
              ElementsAre("WARN Query took 0s 2ms. e=" + q, "WARN Transaction took 0s 2ms. e=1"));
}

TEST(Instrumentation, TheLargestThresholdIsNeverExceeded) {
  SequenceRecorder recorder("warn");
  FakeClock clock;
  ConnectionInstrumentation inst(parse_slow_query_threshold("18446744073709551615"), clock.reader());
  const sql_value::Statement s = statement();
  inst.handle(ev::StatementStart{&s});
  clock.now += std::chrono::hours(24 * 365 * 100);
  inst.handle(ev::StatementFinish{&s, nullptr});
  EXPECT_TRUE(recorder.lines().empty());
}

TEST(Instrumentation, AClockGoingBackCountsAsNoTime) {
  SequenceRecorder recorder("warn");
  FakeClock clock;
  ConnectionInstrumentation inst(0ms, clock.reader());
  inst.handle(ev::EstablishStart{"x"});
  clock.now -= 5ms;
  inst.handle(ev::EstablishFinish{"x", std::nullopt});
  EXPECT_TRUE(recorder.lines().empty());
}

TEST(Instrumentation, DroppingClosesOpenSpansInnermostFirst) {
  SequenceRecorder recorder("debug");
  const sql_value::Statement s = statement();
  {
    ConnectionInstrumentation inst(500ms);
    inst.handle(ev::TransactionBegin{1});
    inst.handle(ev::StatementStart{&s});
  }
  EXPECT_FALSE(wuv::trace::Span::current().data() != nullptr);
  const std::string q = "SELECT name FROM users WHERE id = ? -- binds: [7]";
  const std::string r = "Query { sql: \"SELECT name FROM users WHERE id = ?\", binds: [7] }";
  EXPECT_THAT(recorder.lines(), ElementsAre("DEBUG Started transaction depth=1 @establish_connection",
                                            "close query query=" + r, "close establish_connection"));
}


class InstrumentedConnection : public ::testing::TestWithParam<std::string> {};

TEST_P(InstrumentedConnection, IsInstalledForEveryConnectionOpened) {
  std::string url;
  std::string first_statement;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("wuv_instr_test_{}.db", ::getpid());
  if (GetParam() == "postgres") {
    const char* env = std::getenv("WUV_TEST_POSTGRES_URL");
    if (env == nullptr || *env == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
    url = env;
    first_statement = "SET TIME ZONE 'UTC'";
  } else {
    url = "sqlite://" + path.string();
    first_statement = "PRAGMA busy_timeout = 5000";
  }
  ::unsetenv(kSlowQueriesEnvVar);
  install_connection_instrumentation();
  {
    SequenceRecorder recorder("debug");
    auto opened = connection::DatabaseConnection::open(url);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    const std::vector<std::string> set_up = recorder.lines();
    ASSERT_GE(set_up.size(), 3u);
    EXPECT_EQ(set_up[0], "INFO Established new database connection @establish_connection");
    EXPECT_EQ(set_up[1], "close establish_connection");
    EXPECT_EQ(set_up[2], "close query query=Query { sql: \"" + first_statement + "\", binds: [] }");

    auto done = opened->run_in_transaction([](connection::DatabaseConnection& c) { return c.execute_raw("SELECT 1"); });
    ASSERT_TRUE(done.has_value()) << done.error().full();
    const std::vector<std::string> all = recorder.lines();
    EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(set_up.size()), all.end()),
                ElementsAre("DEBUG Started transaction depth=1 @establish_connection",
                            "close query query=Query { sql: \"SELECT 1\", binds: [] }",
                            "DEBUG Committed transaction depth=1 @establish_connection", "close establish_connection"));
  }
  connection::install_instrumentation_factory({});
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ignored);
}

INSTANTIATE_TEST_SUITE_P(Backends, InstrumentedConnection, ::testing::Values("sqlite", "postgres"));

} // namespace
} // namespace wuv_database_core::connection_instrumentation
