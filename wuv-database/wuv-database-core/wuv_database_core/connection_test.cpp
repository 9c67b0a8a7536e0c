#include "wuv_database_core/connection.hpp"

#include <atomic>
#include <cmath>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/backend_connection.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database_core::connection {
namespace {

using sql_value::Bind;
using sql_value::Bytes;
using sql_value::DbErrorKind;
using sql_value::SqlValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::BackendTest;

struct RoutingCase {
  std::string url;
  EstablishErrorKind kind;
  std::string message;
  bool events; // whether opening got as far as raising EstablishStart
};

TEST(OpenRouting, RefusesOrRejectsByPrefix) {
  auto log = std::make_shared<testing::EventLog>();
  install_instrumentation_factory([log] {
    ++log->instrumentations;
    return std::make_unique<testing::RecordingInstrumentation>(log);
  });
  const std::string oracle =
      "Tried to establish an Oracle database connection with a binary build without Oracle "
      "support";
  const std::vector<RoutingCase> cases = {
      {"oracle://user:secret@dbhost:1521/SVC", EstablishErrorKind::Refused, oracle, false},
      {"oracle", EstablishErrorKind::Refused, oracle, false},
      {"oracle+tcp://u:p@h/s", EstablishErrorKind::Refused, oracle, false},
      // Case-sensitive: not an Oracle URL, so a SQLite path that cannot be opened.
      {"Oracle://x/y", EstablishErrorKind::SetupFailed,
       "Could not open the SQLite database: unable to open database file", true},
      {"postgresql+tcp://u:p@h/db", EstablishErrorKind::InvalidUrl,
       "Got a unsupported url scheme: postgresql+tcp", true},
      {"postgresfoo", EstablishErrorKind::InvalidUrl, "Invalid url", true},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.url);
    log->lines.clear();
    log->instrumentations = 0;
    auto opened = DatabaseConnection::open(c.url);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_EQ(fmt::format("{}", opened.error()), c.message);
    EXPECT_EQ(log->instrumentations, c.events ? 1 : 0);
    if (c.events) {
      const std::string masked = mask_url(c.url);
      EXPECT_THAT(log->lines, ElementsAre("EstablishStart " + masked,
                                          "EstablishFinish " + masked + " -> " + c.message));
    } else {
      EXPECT_TRUE(log->lines.empty());
    }
  }
  install_instrumentation_factory({});
}

TEST(MaskUrl, HidesPasswords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://user:secret@db:5432/wuv", "postgresql://user:***@db:5432/wuv"},
      {"postgres://user:p%40ss@db/wuv?sslmode=require", "postgres://user:***@db/wuv?sslmode=require"},
      {"postgresql://user@db/wuv", "postgresql://user@db/wuv"},
      {"postgresql://db/wuv?user=u&password=secret&sslmode=disable",
       "postgresql://db/wuv?user=u&password=***&sslmode=disable"},
      {"postgresql://u:a:b@c@db/x", "postgresql://u:***@db/x"},
      {"oracle://user:secret@dbhost:1521/SVC", "oracle://user:***@dbhost:1521/SVC"},
      {"sqlite:///var/lib/wuv/meta.db", "sqlite:///var/lib/wuv/meta.db"},
      {"sqlite://meta@2024.db", "sqlite://meta@2024.db"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(mask_url(url), masked) << url;
}

TEST(OpenSqlite, ConnectionOpenedBeforeTheFactoryHasNoInstrumentation) {
  install_instrumentation_factory({});
  auto c = DatabaseConnection::open("sqlite://:memory:");
  ASSERT_TRUE(c) << c.error().message;
  auto log = std::make_shared<testing::EventLog>();
  install_instrumentation_factory([log] {
    ++log->instrumentations;
    return std::make_unique<testing::RecordingInstrumentation>(log);
  });
  ASSERT_TRUE(c->execute_raw("CREATE TABLE t (a INTEGER)"));
  EXPECT_TRUE(log->lines.empty());
  EXPECT_EQ(log->instrumentations, 0);
  install_instrumentation_factory({});
}

TEST(OpenSqlite, ReadOnlyFileFailsSetUpAfterASuccessfulEstablishFinish) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("wuv_db_ro_" + testing::random_suffix() + ".sqlite"))
                               .string();
  {
    auto c = DatabaseConnection::open(path);
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(c->execute_raw("PRAGMA journal_mode = DELETE"));
  }
  auto log = std::make_shared<testing::EventLog>();
  install_instrumentation_factory([log] { return std::make_unique<testing::RecordingInstrumentation>(log); });
  const std::string url = "file:" + path + "?mode=ro";
  auto opened = DatabaseConnection::open(url);
  install_instrumentation_factory({});
  std::filesystem::remove(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, EstablishErrorKind::SetupFailed);
  EXPECT_EQ(opened.error().message, "attempt to write a readonly database");
  EXPECT_THAT(log->lines, ElementsAre("EstablishStart " + url, "EstablishFinish " + url,
                                      "StatementStart PRAGMA busy_timeout = 5000",
                                      "StatementFinish PRAGMA busy_timeout = 5000",
                                      "StatementStart PRAGMA foreign_keys = ON",
                                      "StatementFinish PRAGMA foreign_keys = ON",
                                      "StatementStart PRAGMA journal_mode = WAL",
                                      "StatementFinish PRAGMA journal_mode = WAL -> Other"));
}

TEST(OpenPostgres, FailedConnectionNeverShowsThePassword) {
  auto log = std::make_shared<testing::EventLog>();
  install_instrumentation_factory([log] { return std::make_unique<testing::RecordingInstrumentation>(log); });
  // Port 1: nothing listens there, so libpq fails fast.
  auto opened = DatabaseConnection::open("postgresql://someone:s3cr3tpw@127.0.0.1:1/db");
  install_instrumentation_factory({});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, EstablishErrorKind::SetupFailed);
  EXPECT_THAT(opened.error().message, ::testing::Not(::testing::HasSubstr("s3cr3tpw")));
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_EQ(log->lines[0], "EstablishStart postgresql://someone:***@127.0.0.1:1/db");
  EXPECT_EQ(log->lines[1], "EstablishFinish postgresql://someone:***@127.0.0.1:1/db -> " +
                               opened.error().message);
}

TEST(OpenSqlite, TemporaryAndInMemoryDatabasesOpen) {
  for (const std::string url : {"", "sqlite://:memory:", "sqlite::memory:", "file::memory:"}) {
    auto c = DatabaseConnection::open(url);
    ASSERT_TRUE(c) << url << ": " << c.error().message;
    EXPECT_EQ(c->dialect(), Dialect::Sqlite);
    EXPECT_TRUE(c->test_statement()) << url;
  }
}

TEST(DbErrorText, ReportDisplaysTheMessage) {
  const wuv::Report report(sql_value::DbError{DbErrorKind::UniqueViolation, "2067",
                                              "UNIQUE constraint failed: t.a", std::nullopt});
  EXPECT_EQ(report.display(), "UNIQUE constraint failed: t.a");
  const wuv::Report establish(EstablishError{EstablishErrorKind::Refused, "no"});
  EXPECT_EQ(establish.display(), "no");
}

// ---- Both backends ----------------------------------------------------------------------

class ConnectionTest : public BackendTest {};

TEST_P(ConnectionTest, SetUpStatementsFollowEstablishFinish) {
  DatabaseConnection c = open_connection();
  const std::string masked = mask_url(url);
  std::vector<std::string> expected = {"EstablishStart " + masked, "EstablishFinish " + masked};
  const std::vector<std::string> setup =
      postgres() ? std::vector<std::string>{"SET TIME ZONE 'UTC'"}
                 : std::vector<std::string>{"PRAGMA busy_timeout = 5000", "PRAGMA foreign_keys = ON",
                                            "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                                            "PRAGMA case_sensitive_like = ON"};
  for (const auto& sql : setup) {
    expected.push_back("StatementStart " + sql);
    expected.push_back("StatementFinish " + sql);
  }
  EXPECT_THAT(log->lines, ElementsAreArray(expected));
  EXPECT_EQ(log->instrumentations, 1);
  EXPECT_EQ(c.backend(), postgres() ? Backend::Postgres : Backend::Sqlite);
  EXPECT_TRUE(c.test_statement());
}

TEST_P(ConnectionTest, ValuesRoundTripWithTheirTypes) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw(postgres()
      ? "CREATE TABLE v (i BIGINT, s SMALLINT, d DOUBLE PRECISION, f REAL, t TEXT, b BYTEA, "
        "ts TIMESTAMP(6), flag SMALLINT)"
      : "CREATE TABLE v (i INTEGER, s INTEGER, d REAL, f REAL, t TEXT, b BLOB, ts TEXT, flag INTEGER)"));
  const wuv::Timestamp ts{1'709'208'000, 123'456'789}; // 2024-02-29T12:00:00.123456789Z
  auto inserted = c.execute(statement("INSERT INTO v VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                                      {std::int64_t{9'000'000'000}, std::int16_t{-7}, 0.1,
                                       2.5f, std::string("ünï"), Bytes{0, 255, 7}, ts, true}));
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(*inserted, 1u);
  auto row = c.load_one(statement("SELECT i, s, d, f, t, b, ts, flag FROM v"));
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(*sql_value::int_at(*row, 0), 9'000'000'000);
  EXPECT_EQ(*sql_value::int_at(*row, 1), -7);
  EXPECT_EQ(*sql_value::double_at(*row, 2), 0.1);
  EXPECT_EQ(*sql_value::double_at(*row, 3), 2.5);
  EXPECT_EQ(*sql_value::text_at(*row, 4), "ünï");
  EXPECT_EQ(*sql_value::bytes_at(*row, 5), (Bytes{0, 255, 7}));
  // Stored to the microsecond.
  EXPECT_EQ(*sql_value::timestamp_at(*row, 6), (wuv::Timestamp{1'709'208'000, 123'456'000}));
  EXPECT_EQ(*sql_value::int_at(*row, 7), 1);

  auto updated = c.execute(statement("UPDATE v SET s = $1", {std::int16_t{3}}));
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, 1u);
}

TEST_P(ConnectionTest, EmptyTextBindsAsNullUnlessKept) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE n (k INTEGER, t TEXT)"));
  ASSERT_TRUE(c.execute(statement("INSERT INTO n VALUES (1, $1)", {std::string()})));
  sql_value::Statement keep = statement("INSERT INTO n VALUES (2, $1)", {std::string()});
  keep.binds[0].keep_empty = true;
  ASSERT_TRUE(c.execute(keep));
  auto rows = c.load(statement("SELECT k, t FROM n ORDER BY k"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*sql_value::opt_text_at((*rows)[0], 1), std::nullopt);
  EXPECT_EQ(*sql_value::opt_text_at((*rows)[1], 1), std::optional<std::string>(""));
}

TEST_P(ConnectionTest, NanIsRefusedWhereTheBackendCannotStoreIt) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE f (x DOUBLE PRECISION NOT NULL)"));
  auto inserted = c.execute(statement("INSERT INTO f VALUES ($1)", {std::nan("")}));
  if (postgres()) {
    ASSERT_TRUE(inserted);
    auto row = c.load_one(statement("SELECT x FROM f"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(std::isnan(*sql_value::double_at(*row, 0)));
  } else {
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().display(), "A NaN value cannot be stored");
    EXPECT_EQ(count(c, "f"), 0);
  }
}

TEST_P(ConnectionTest, CacheableStatementsAreCachedOnce) {
  DatabaseConnection c = open_connection();
  log->lines.clear();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.load(statement("SELECT $1", {std::int32_t{i}})));
  ASSERT_TRUE(c.load(statement("SELECT $1 + 1", {std::int32_t{1}}, false)));
  EXPECT_THAT(log->lines,
              ElementsAre("StatementStart SELECT " + std::string(postgres() ? "$1" : "?1"),
                          "StatementCached SELECT " + std::string(postgres() ? "$1" : "?1"),
                          "StatementFinish SELECT " + std::string(postgres() ? "$1" : "?1"),
                          ::testing::_, ::testing::_, ::testing::_, ::testing::_,
                          "StatementStart SELECT " + std::string(postgres() ? "$1" : "?1") + " + 1",
                          "StatementFinish SELECT " + std::string(postgres() ? "$1" : "?1") + " + 1"));
}

TEST_P(ConnectionTest, LeastRecentlyUsedStatementLeavesTheCache) {
  DatabaseConnection c = open_connection();
  for (std::size_t i = 0; i <= kStatementCacheSize; ++i)
    ASSERT_TRUE(c.load(statement(fmt::format("SELECT {}", i))));
  log->lines.clear();
  const std::string newest = fmt::format("SELECT {}", kStatementCacheSize);
  ASSERT_TRUE(c.load(statement(newest)));
  ASSERT_TRUE(c.load(statement("SELECT 0")));
  EXPECT_THAT(log->lines, ElementsAre("StatementStart " + newest, "StatementFinish " + newest,
                                      "StatementStart SELECT 0", "StatementCached SELECT 0",
                                      "StatementFinish SELECT 0"));
}

TEST_P(ConnectionTest, ConstraintFailuresHaveTheirKinds) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE parent (" + id_column() + ", name TEXT UNIQUE)"));
  ASSERT_TRUE(c.execute_raw(
      "CREATE TABLE child (p BIGINT NOT NULL REFERENCES parent(id) ON DELETE CASCADE, "
      "n INTEGER CONSTRAINT child_n_positive CHECK (n > 0))"));
  ASSERT_TRUE(c.execute(statement("INSERT INTO parent (name) VALUES ($1)", {std::string("a")})));
  const std::int64_t id = *sql_value::int_at(*c.load_one(statement("SELECT id FROM parent")), 0);

  struct Case {
    sql_value::Statement statement;
    DbErrorKind kind;
    std::string pg_constraint;
  };
  const std::vector<Case> cases = {
      {statement("INSERT INTO parent (name) VALUES ($1)", {std::string("a")}),
       DbErrorKind::UniqueViolation, "parent_name_key"},
      {statement("INSERT INTO child VALUES ($1, 1)", {id + 100}), DbErrorKind::ForeignKeyViolation,
       "child_p_fkey"},
      {statement("INSERT INTO child VALUES ($1, 0)", {id}), DbErrorKind::CheckViolation,
       "child_n_positive"},
      {statement("INSERT INTO child VALUES ($1, 1)", {sql_value::Null{sql_value::SqlType::BigInt}}),
       DbErrorKind::NotNullViolation, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statement.sql);
    log->lines.clear();
    auto failed = c.execute(k.statement);
    ASSERT_FALSE(failed);
    const sql_value::DbError* e = failed.error().root_as<sql_value::DbError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, k.kind);
    EXPECT_EQ(failed.error().display(), e->message);
    if (postgres() && !k.pg_constraint.empty()) {
      EXPECT_EQ(e->constraint, k.pg_constraint);
    }
    EXPECT_EQ(log->without_cached().back(),
              fmt::format("StatementFinish {} -> {}", k.statement.sql, wuv::dbg(k.kind)));
  }

  // Foreign keys are on, so deleting the parent cascades.
  ASSERT_TRUE(c.execute(statement("INSERT INTO child VALUES ($1, 1)", {id})));
  ASSERT_TRUE(c.execute(statement("DELETE FROM parent WHERE id = $1", {id})));
  EXPECT_EQ(count(c, "child"), 0);
}

TEST_P(ConnectionTest, LoadOneWithoutRowIsNotFound) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE e (a INTEGER)"));
  auto row = c.load_one(statement("SELECT a FROM e"));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().root_as<sql_value::DbError>()->kind, DbErrorKind::NotFound);
}

// ---- Transactions ---------------------------------------------------------------------

class TransactionTest : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(open_connection());
    ASSERT_TRUE(c->execute_raw("CREATE TABLE items (name TEXT NOT NULL)"));
    log->lines.clear();
  }
  void TearDown() override {
    c.reset();
    BackendTest::TearDown();
  }

  wuv::Result<std::uint64_t> add(DatabaseConnection& on, const std::string& name) {
    return on.execute(statement("INSERT INTO items VALUES ($1)", {name}));
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto rows = c->load(statement("SELECT name FROM items ORDER BY name"));
    if (!rows) throw std::runtime_error(rows.error().display());
    for (const auto& row : *rows)
      out.push_back(*sql_value::text_at(row, 0));
    return out;
  }

  static wuv::Report failure(std::string text) { return wuv::Report::message(std::move(text)); }

  std::string insert_sql() const { return postgres() ? "INSERT INTO items VALUES ($1)" : "INSERT INTO items VALUES (?1)"; }

  std::unique_ptr<DatabaseConnection> c;
};

TEST_P(TransactionTest, EmptyClosureBeginsAndCommitsDepthOne) {
  auto r = c->run_in_transaction([](DatabaseConnection&) -> wuv::Result<int> { return 5; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  EXPECT_THAT(log->lines, ElementsAre("TransactionBegin 1", "TransactionCommit 1"));
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(TransactionTest, NestedLevelsUseSavepointsAndRollBackOnlyThemselves) {
  auto r = c->run_in_transaction([&](DatabaseConnection& outer) -> wuv::Result<void> {
    WUV_TRY(add(outer, "a"));
    auto kept = outer.run_in_transaction([&](DatabaseConnection& mid) -> wuv::Result<void> {
      EXPECT_EQ(mid.depth(), 2u);
      WUV_TRY(add(mid, "b"));
      auto inner = mid.run_in_transaction([&](DatabaseConnection& in) -> wuv::Result<void> {
        EXPECT_EQ(in.depth(), 3u);
        WUV_TRY(add(in, "c"));
        return std::unexpected(failure("inner failed"));
      });
      EXPECT_FALSE(inner);
      EXPECT_EQ(inner.error().display(), "inner failed");
      return {};
    });
    EXPECT_TRUE(kept);
    EXPECT_EQ(outer.depth(), 1u);
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
  const std::vector<std::string> events = log->without_cached();
  EXPECT_THAT(names(), ElementsAre("a", "b"));
  const std::string ins = insert_sql();
  EXPECT_THAT(events,
              ElementsAre("TransactionBegin 1", "StatementStart " + ins, "StatementFinish " + ins,
                          "TransactionBegin 2", "StatementStart SAVEPOINT wuv_savepoint_1",
                          "StatementFinish SAVEPOINT wuv_savepoint_1", "StatementStart " + ins,
                          "StatementFinish " + ins, "TransactionBegin 3",
                          "StatementStart SAVEPOINT wuv_savepoint_2",
                          "StatementFinish SAVEPOINT wuv_savepoint_2", "StatementStart " + ins,
                          "StatementFinish " + ins, "TransactionRollback 3",
                          "StatementStart ROLLBACK TO SAVEPOINT wuv_savepoint_2",
                          "StatementFinish ROLLBACK TO SAVEPOINT wuv_savepoint_2",
                          "TransactionCommit 2", "TransactionCommit 1"));
}

TEST_P(TransactionTest, OutermostErrorRollsBackEverything) {
  auto r = c->run_in_transaction([&](DatabaseConnection& outer) -> wuv::Result<void> {
    WUV_TRY(add(outer, "a"));
    WUV_TRY(outer.run_in_transaction(
        [&](DatabaseConnection& in) -> wuv::Result<void> {
          WUV_TRY(add(in, "b"));
          return {};
        }));
    return std::unexpected(failure("outer failed"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "outer failed");
  EXPECT_EQ(log->without_cached().back(), "TransactionRollback 1");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(c->depth(), 0u);
  // The connection is usable again.
  ASSERT_TRUE(c->run_in_transaction([&](DatabaseConnection& d) { return add(d, "z"); }));
  EXPECT_THAT(names(), ElementsAre("z"));
}

TEST_P(TransactionTest, FailedRollbackWinsOverTheClosureError) {
  auto r = c->run_in_transaction([&](DatabaseConnection& outer) -> wuv::Result<void> {
    auto inner = outer.run_in_transaction([&](DatabaseConnection& in) -> wuv::Result<void> {
      // Removing the level's savepoint makes its rollback fail in the database.
      WUV_TRY(in.execute_raw("RELEASE SAVEPOINT wuv_savepoint_1"));
      return std::unexpected(failure("closure error"));
    });
    EXPECT_FALSE(inner);
    EXPECT_NE(inner.error().display(), "closure error");
    EXPECT_NE(inner.error().root_as<sql_value::DbError>(), nullptr);
    EXPECT_EQ(outer.depth(), 2u); // left as it was
    return std::unexpected(inner.error());
  });
  EXPECT_FALSE(r);
  EXPECT_THAT(log->without_cached(),
              ::testing::Contains("StatementFinish ROLLBACK TO SAVEPOINT wuv_savepoint_1 -> Other"));
}

TEST_P(TransactionTest, FailedOutermostCommitBreaksTheConnectionForGood) {
  ASSERT_TRUE(c->execute_raw("CREATE TABLE owner (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(c->execute_raw(
      "CREATE TABLE owned (o INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED)"));
  auto r = c->run_in_transaction([&](DatabaseConnection& d) -> wuv::Result<int> {
    WUV_TRY(d.execute(statement("INSERT INTO owned VALUES (42)")));
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_as<sql_value::DbError>()->kind, DbErrorKind::ForeignKeyViolation);
  EXPECT_TRUE(c->broken());
  log->lines.clear();
  bool ran = false;
  auto again = c->run_in_transaction([&](DatabaseConnection&) -> wuv::Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(again);
  EXPECT_FALSE(ran);
  EXPECT_EQ(again.error().root_as<sql_value::DbError>()->kind, DbErrorKind::Broken);
  EXPECT_TRUE(log->lines.empty());
}

TEST_P(TransactionTest, ExceptionRollsBackAtOnceAndPoisons) {
  EXPECT_THROW(c->run_in_transaction([&](DatabaseConnection& outer) -> wuv::Result<void> {
    WUV_TRY(add(outer, "a"));
    return outer.run_in_transaction([&](DatabaseConnection& in) -> wuv::Result<void> {
      WUV_TRY(add(in, "b"));
      throw std::runtime_error("boom");
    });
  }),
               std::runtime_error);
  EXPECT_TRUE(c->poisoned());
  EXPECT_EQ(c->depth(), 0u);
  // No rollback events: the transaction was abandoned, not rolled back level by level.
  EXPECT_THAT(log->without_cached(), ::testing::Not(::testing::Contains("TransactionRollback 2")));
  // The writer is free at once: another connection writes without waiting for this one to close.
  DatabaseConnection other = open_connection(OpenOptions{std::chrono::milliseconds(100)});
  ASSERT_TRUE(other.run_in_transaction([&](DatabaseConnection& d) { return add(d, "c"); }));
  EXPECT_THAT(names(), ElementsAre("c"));
}

TEST_P(TransactionTest, DepthCountsTheOpenLevels) {
  auto r = c->run_in_transaction([&](DatabaseConnection& d) {
    return d.run_in_transaction([](DatabaseConnection& e) -> wuv::Result<std::uint32_t> { return e.depth(); });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(c->depth(), 0u);
}

WUV_INSTANTIATE_BACKEND_TESTS(ConnectionTest);
WUV_INSTANTIATE_BACKEND_TESTS(TransactionTest);

// ---- Backend-specific ----------------------------------------------------------------

class SqliteOnlyTest : public BackendTest {};

TEST_P(SqliteOnlyTest, SecondWriterWaitsForTheWriterLockThenGivesUp) {
  DatabaseConnection a = open_connection();
  DatabaseConnection b = open_connection(OpenOptions{std::chrono::milliseconds(20)});
  ASSERT_TRUE(a.execute_raw("CREATE TABLE w (x INTEGER)"));
  auto r = a.run_in_transaction([&](DatabaseConnection&) -> wuv::Result<void> {
    auto blocked = b.run_in_transaction([](DatabaseConnection&) -> wuv::Result<void> { return {}; });
    EXPECT_FALSE(blocked);
    EXPECT_EQ(blocked.error().root_as<sql_value::DbError>()->kind, DbErrorKind::Busy);
    EXPECT_EQ(blocked.error().display(), "Timed out waiting for the database's writer lock");
    EXPECT_EQ(b.depth(), 0u);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(b.run_in_transaction([](DatabaseConnection&) -> wuv::Result<void> { return {}; }));
}

TEST_P(SqliteOnlyTest, WritersOnOneFileTakeTurns) {
  DatabaseConnection setup = open_connection();
  ASSERT_TRUE(setup.execute_raw("CREATE TABLE w (x INTEGER)"));
  constexpr int kThreads = 4, kRows = 25;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = DatabaseConnection::open(url);
      if (!c) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRows; ++i) {
        auto r = c->run_in_transaction([&](DatabaseConnection& d) {
          return d.execute(statement("INSERT INTO w VALUES ($1)", {std::int64_t{t * 100 + i}}));
        });
        if (!r) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(setup, "w"), kThreads * kRows);
}

TEST_P(SqliteOnlyTest, ClosingOnAnotherThreadReleasesAWriterLockStillHeld) {
  auto a = std::make_unique<DatabaseConnection>(open_connection());
  ASSERT_TRUE(a->execute_raw(
      "CREATE TABLE owner (id INTEGER PRIMARY KEY);"
      "CREATE TABLE owned (o INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED)"));
  // The failed commit leaves SQLite's transaction, and with it the writer lock, in place.
  ASSERT_FALSE(a->run_in_transaction(
      [&](DatabaseConnection& d) { return d.execute(statement("INSERT INTO owned VALUES (1)")); }));
  ASSERT_TRUE(a->broken());
  DatabaseConnection b = open_connection(OpenOptions{std::chrono::milliseconds(20)});
  EXPECT_FALSE(b.run_in_transaction([](DatabaseConnection&) -> wuv::Result<void> { return {}; }));
  std::thread([&] { a.reset(); }).join();
  EXPECT_TRUE(b.run_in_transaction([](DatabaseConnection&) -> wuv::Result<void> { return {}; }));
}

TEST_P(SqliteOnlyTest, NamedPlaceholdersBindByTheirNumber) {
  DatabaseConnection c = open_connection();
  const sql_value::Statement s{"SELECT :in1 || :in0 || :in1",
                               {Bind{std::string("a")}, Bind{std::string("b")}}};
  auto row = c.load_one(s);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(*sql_value::text_at(*row, 0), "bab");
  auto mismatch = c.load(sql_value::Statement{"SELECT :in0", {}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "The statement has 1 placeholders but 0 values");
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteOnlyTest, ::testing::Values(testing::TestBackend::Sqlite),
                         testing::test_backend_name);

class PostgresOnlyTest : public BackendTest {};

TEST_P(PostgresOnlyTest, CommitOfAnAbortedTransactionFails) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE u (x INTEGER UNIQUE)"));
  auto r = c.run_in_transaction([&](DatabaseConnection& d) -> wuv::Result<void> {
    WUV_TRY(d.execute(statement("INSERT INTO u VALUES (1)")));
    EXPECT_FALSE(d.execute(statement("INSERT INTO u VALUES (1)")));
    auto aborted = d.execute(statement("INSERT INTO u VALUES (2)"));
    EXPECT_EQ(aborted.error().root_as<sql_value::DbError>()->kind, DbErrorKind::TransactionAborted);
    return {}; // ignores the failures
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_as<sql_value::DbError>()->kind, DbErrorKind::TransactionAborted);
  EXPECT_TRUE(c.broken());
  EXPECT_EQ(count(c, "u"), 0);
}

TEST_P(PostgresOnlyTest, CachedStatementSurvivesATableChange) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE g (a INTEGER); INSERT INTO g VALUES (1)"));
  ASSERT_TRUE(c.load(statement("SELECT * FROM g")));
  ASSERT_TRUE(c.execute_raw("ALTER TABLE g ADD COLUMN b BOOLEAN DEFAULT TRUE"));
  auto row = c.load_one(statement("SELECT * FROM g"));
  ASSERT_TRUE(row) << row.error().display();
  ASSERT_EQ(row->values.size(), 2u);
  EXPECT_EQ(*sql_value::int_at(*row, 1), 1); // flags read as 0/1 on both backends
}

TEST_P(PostgresOnlyTest, ServerNoticesDoNotDisturbStatements) {
  DatabaseConnection c = open_connection();
  EXPECT_TRUE(c.execute_raw("DO $$BEGIN RAISE NOTICE 'from the server'; END$$"));
  EXPECT_TRUE(c.test_statement());
}

TEST_P(PostgresOnlyTest, OverlongValueIsValueTooLong) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE l (v VARCHAR(2))"));
  auto r = c.execute(statement("INSERT INTO l VALUES ($1)", {std::string("abc")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_as<sql_value::DbError>()->kind, DbErrorKind::ValueTooLong);
  EXPECT_EQ(r.error().root_as<sql_value::DbError>()->code, "22001");
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresOnlyTest,
                         ::testing::Values(testing::TestBackend::Postgres),
                         testing::test_backend_name);

} // namespace
} // namespace wuv_database_core::connection
