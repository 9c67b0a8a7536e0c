#include "wuv_database_core/insert.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database_core::connection {
namespace {

using sql_value::DbErrorKind;
using sql_value::SqlValue;
using ::testing::ElementsAre;

TEST(RowsPerChunk, BindAtMostAThousandValues) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {1, 1000}, {4, 250}, {5, 200}, {6, 166}, {7, 142}, {11, 90}, {12, 83}, {13, 76}, {1000, 1}};
  for (const auto& [columns, rows] : cases) EXPECT_EQ(rows_per_chunk(columns), rows) << columns;
}

class InsertTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(open_connection());
    ASSERT_TRUE(c->execute_raw("CREATE TABLE tiles (" + id_column() +
                               ", a INTEGER NOT NULL, b INTEGER, c INTEGER, d INTEGER, e INTEGER, "
                               "f TEXT, UNIQUE (a))"));
    log->lines.clear();
  }
  void TearDown() override {
    c.reset();
    BackendTest::TearDown();
  }

  // Renders a tiles row; a missing `a` makes the row fail on NOT NULL. Each rendering is
  // recorded in the event log, so that the log shows when a chunk is collected.
  auto renderer(bool returning = false) {
    return [this, returning](const std::optional<std::int64_t>& a) {
      log->lines.push_back("render");
      const SqlValue first =
          a ? SqlValue(*a) : SqlValue(sql_value::Null{sql_value::SqlType::BigInt});
      return statement(insert_text(returning),
                       {first, std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                        std::string("x")});
    };
  }

  static std::string insert_text(bool returning) {
    return std::string("INSERT INTO tiles (a, b, c, d, e, f) VALUES ($1, $2, $3, $4, $5, $6)") +
           (returning ? " RETURNING id, a" : "");
  }

  static std::vector<std::optional<std::int64_t>> rows_upto(std::int64_t n) {
    std::vector<std::optional<std::int64_t>> rows;
    for (std::int64_t i = 0; i < n; ++i) rows.emplace_back(i);
    return rows;
  }

  // Lengths of the runs of consecutive "render" lines: the chunk sizes.
  std::vector<std::size_t> render_runs() const {
    std::vector<std::size_t> runs;
    bool in_run = false;
    for (const auto& line : log->lines) {
      if (line == "render") {
        if (!in_run) runs.push_back(0);
        ++runs.back();
        in_run = true;
      } else {
        in_run = false;
      }
    }
    return runs;
  }

  std::size_t inserts_started() const {
    return static_cast<std::size_t>(std::count_if(
        log->lines.begin(), log->lines.end(),
        [](const std::string& l) { return l.starts_with("StatementStart INSERT"); }));
  }

  std::unique_ptr<DatabaseConnection> c;
};

TEST_P(InsertTest, ChunksOfSixColumnRowsRunOneStatementPerRow) {
  auto r = insert_in_chunks(*c, rows_upto(450), 6, renderer());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_THAT(render_runs(), ElementsAre(166u, 166u, 118u));
  EXPECT_EQ(inserts_started(), 450u);
  EXPECT_EQ(log->without_cached().front(), "TransactionBegin 1");
  EXPECT_EQ(log->without_cached().back(), "TransactionCommit 1");
  EXPECT_EQ(count(*c, "tiles"), 450);
}

TEST_P(InsertTest, FailureOnTheFirstRowOfTheSecondChunkLeavesNothing) {
  auto rows = rows_upto(251);
  rows[250] = std::nullopt;
  auto r = insert_in_chunks(*c, rows, 4, renderer());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_as<sql_value::DbError>()->kind, DbErrorKind::NotNullViolation);
  EXPECT_THAT(render_runs(), ElementsAre(250u, 1u));
  EXPECT_EQ(inserts_started(), 251u);
  const auto events = log->without_cached();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            "StatementFinish " + statement(insert_text(false)).sql + " -> NotNullViolation");
  EXPECT_EQ(events.back(), "TransactionRollback 1");
  EXPECT_EQ(count(*c, "tiles"), 0);
}

TEST_P(InsertTest, SingleRowIsOneStatement) {
  const std::optional<std::int64_t> row = 5;
  ASSERT_TRUE(insert_in_chunks(*c, std::views::single(row), 6, renderer()));
  EXPECT_EQ(inserts_started(), 1u);
  EXPECT_EQ(count(*c, "tiles"), 1);
}

TEST_P(InsertTest, EmptyListOpensAndCommitsALevelOnly) {
  ASSERT_TRUE(insert_in_chunks(*c, std::vector<std::optional<std::int64_t>>{}, 6, renderer()));
  auto stored =
      insert_all_returning(*c, std::vector<std::optional<std::int64_t>>{}, renderer(true));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
  EXPECT_THAT(log->lines, ElementsAre("TransactionBegin 1", "TransactionCommit 1",
                                      "TransactionBegin 1", "TransactionCommit 1"));
}

TEST_P(InsertTest, NestedFailureRollsBackOnlyToItsSavepoint) {
  auto r = c->run_in_transaction([&](DatabaseConnection& outer) -> wuv::Result<void> {
    WUV_TRY(insert_in_chunks(outer, rows_upto(1), 6, renderer()));
    auto chunked = insert_in_chunks(outer, std::vector<std::optional<std::int64_t>>{7, std::nullopt, 8},
                                    6, renderer());
    EXPECT_FALSE(chunked);
    auto returning = insert_all_returning(
        outer, std::vector<std::optional<std::int64_t>>{9, 0}, renderer(true)); // 0 is taken
    EXPECT_FALSE(returning);
    EXPECT_EQ(returning.error().root_as<sql_value::DbError>()->kind, DbErrorKind::UniqueViolation);
    EXPECT_EQ(outer.depth(), 1u); // the outer level is still open
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(),
                       "StatementStart ROLLBACK TO SAVEPOINT wuv_savepoint_1"),
            2);
  auto rows = c->load(statement("SELECT a FROM tiles"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*sql_value::int_at(rows->front(), 0), 0);
}

TEST_P(InsertTest, ReturningGivesTheStoredRowsInOrder) {
  auto stored = insert_all_returning(*c, std::vector<std::optional<std::int64_t>>{30, 10, 20},
                                     renderer(true));
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 3u);
  auto rows = c->load(statement("SELECT id, a FROM tiles ORDER BY id"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*sql_value::int_at((*stored)[i], 0), *sql_value::int_at((*rows)[i], 0));
    EXPECT_EQ(*sql_value::int_at((*stored)[i], 1), *sql_value::int_at((*rows)[i], 1));
  }
  EXPECT_EQ(*sql_value::int_at((*stored)[0], 1), 30);
  EXPECT_EQ(*sql_value::int_at((*stored)[2], 1), 20);
}

TEST_P(InsertTest, ReturningStopsAtTheFirstFailingRow) {
  auto stored = insert_all_returning(
      *c, std::vector<std::optional<std::int64_t>>{1, std::nullopt, 3}, renderer(true));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().root_as<sql_value::DbError>()->kind, DbErrorKind::NotNullViolation);
  EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "render"), 2); // the third never sent
  EXPECT_EQ(inserts_started(), 2u);
  EXPECT_EQ(log->without_cached().back(), "TransactionRollback 1");
  EXPECT_EQ(count(*c, "tiles"), 0);
}

WUV_INSTANTIATE_BACKEND_TESTS(InsertTest);

} // namespace
} // namespace wuv_database_core::connection
