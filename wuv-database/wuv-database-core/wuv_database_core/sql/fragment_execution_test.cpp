// Rendered statements run on the real backends: the dialect's text is accepted and the binds
// reach the right placeholders.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database_core::sql {
namespace {

using connection::DatabaseConnection;
using enum SqlType;

const TableDef kLocks{"locks",
                      {{"id", BigInt},
                       {"comment", Text, kNullable},
                       {"owner_id", Integer},
                       {"geometry_id", BigInt}}};
const TableDef kUsers{"users", {{"id", Integer}, {"name", Text}, {"access_level", SmallInt}}};

Column c(const TableDef& t, std::string_view name) { return column(t, name); }

std::string unique_suffix() {
  std::random_device rd;
  return fmt::format("{:x}{:x}", rd(), rd());
}

enum class Backend { Sqlite, Postgres };

class RenderedOnBackend : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    std::string url;
    if (GetParam() == Backend::Sqlite) {
      path_ = std::filesystem::temp_directory_path() /
              fmt::format("wuv_sql_render_{}.sqlite", unique_suffix());
      url = "sqlite://" + path_.string();
    } else {
      const char* pg = std::getenv("WUV_TEST_POSTGRES_URL");
      if (pg == nullptr || *pg == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
      url = pg;
    }
    auto opened = DatabaseConnection::open(url);
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    if (GetParam() == Backend::Postgres) {
      schema_ = "t_render_" + unique_suffix();
      ASSERT_TRUE(db_->execute_raw(fmt::format("CREATE SCHEMA {}; SET search_path TO {}",
                                               schema_, schema_)));
    }
    ASSERT_TRUE(db_->execute_raw(
        "CREATE TABLE users (id integer PRIMARY KEY, name text NOT NULL, access_level "
        "smallint NOT NULL);"
        "CREATE TABLE locks (id bigint PRIMARY KEY, comment text, owner_id integer NOT NULL, "
        "geometry_id bigint NOT NULL);"
        "INSERT INTO users VALUES (1, 'ada', 8), (2, 'bob', 2), (3, 'cyd', 4);"
        "INSERT INTO locks VALUES (10, 'a', 1, 100), (11, NULL, 2, 100), (12, 'c', 2, 200);"));
  }

  void TearDown() override {
    if (db_ && !schema_.empty()) {
      EXPECT_TRUE(db_->execute_raw(fmt::format("DROP SCHEMA {} CASCADE", schema_)));
    }
    db_.reset();
    if (!path_.empty()) {
      std::error_code ignored;
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path_.string() + suffix, ignored);
      }
    }
  }

  sql_value::Statement rendered(const Fragment& statement) {
    auto r = render(statement, db_->dialect());
    EXPECT_TRUE(r) << r.error().full();
    return r ? *r : sql_value::Statement{};
  }

  std::optional<DatabaseConnection> db_;
  std::filesystem::path path_;
  std::string schema_;
};

TEST_P(RenderedOnBackend, SubselectAndLimitsFindTheExpectedRow) {
  // The latest lock of owner 2 on geometry 200.
  const Fragment statement =
      select(select_list({c(kLocks, "id"), c(kLocks, "comment")}))
          .from(table(kLocks))
          .where(eq(c(kLocks, "geometry_id"), std::int64_t{200}))
          .where(eq(c(kLocks, "id"), single_value(select(max_of(c(kLocks, "id")))
                                                      .from(table(kLocks))
                                                      .where(eq(c(kLocks, "owner_id"), 2)))))
          .first();
  auto rows = db_->load(rendered(statement));
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(sql_value::int_at(rows->front(), 0).value(), 12);
  EXPECT_EQ(sql_value::text_at(rows->front(), 1).value(), "c");
}

TEST_P(RenderedOnBackend, JoinsInListsAndOrderingRunAsWritten) {
  const Fragment statement =
      select(select_list({c(kUsers, "name"), c(kLocks, "id")}))
          .from(inner_join(table(kLocks), table(kUsers), eq(c(kLocks, "owner_id"), c(kUsers, "id"))))
          .where(in_list(c(kUsers, "access_level"), {std::int64_t{2}, std::int64_t{8}}))
          .where(not_in_list(c(kLocks, "id"), {}))
          .order_by(c(kLocks, "id"), Order::Descending);
  auto rows = db_->load(rendered(statement));
  ASSERT_TRUE(rows) << rows.error().full();
  std::vector<std::string> seen;
  for (const auto& row : *rows) {
    seen.push_back(fmt::format("{}:{}", sql_value::text_at(row, 0).value(),
                               sql_value::int_at(row, 1).value()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"bob:12", "bob:11", "ada:10"}));
}

TEST_P(RenderedOnBackend, UpdateWithAbsentValueStoresNullAndDeleteRemovesTheRow) {
  auto updated = db_->execute(rendered(
      update(kLocks).set(c(kLocks, "comment"), sql_value::Null{}).where(
          eq(c(kLocks, "id"), std::int64_t{10}))));
  ASSERT_TRUE(updated) << updated.error().full();
  EXPECT_EQ(*updated, 1U);
  auto count = db_->load_one(rendered(
      select(count_rows()).from(table(kLocks)).where(is_null(c(kLocks, "comment")))));
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(sql_value::int_at(*count, 0).value(), 2);

  auto deleted = db_->execute(
      rendered(delete_from(kLocks).where(eq(c(kLocks, "owner_id"), std::int32_t{2}))));
  ASSERT_TRUE(deleted) << deleted.error().full();
  EXPECT_EQ(*deleted, 2U);
}

TEST_P(RenderedOnBackend, RawStatementBindsItsMarksInOrder) {
  for (const auto& [id, name] : {std::pair{4, "a\\b1"}, std::pair{5, "A\\b2"}, std::pair{6, "ab3"}}) {
    auto inserted = db_->execute(rendered(
        raw_statement("INSERT INTO users (id, name, access_level) VALUES (?, ?, ?)",
                      {Bind{std::int32_t{id}}, Bind{std::string(name)}, Bind{std::int16_t{2}}})));
    ASSERT_TRUE(inserted) << inserted.error().full();
  }
  // A backslash in the pattern is an ordinary character and the match is case-sensitive.
  auto rows = db_->load(rendered(select(select_list({c(kUsers, "id")}))
                                     .from(table(kUsers))
                                     .where(like(c(kUsers, "name"), std::string("a\\b%")))));
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(sql_value::int_at(rows->front(), 0).value(), 4);

  auto others = db_->load_one(rendered(select(count_rows())
                                           .from(table(kUsers))
                                           .where(not_like(c(kUsers, "name"), std::string("a%")))));
  ASSERT_TRUE(others) << others.error().full();
  EXPECT_EQ(sql_value::int_at(*others, 0).value(), 3); // bob, cyd and A\b2
}

TEST_P(RenderedOnBackend, DistinctCaseConcatenationAndAscendingOrderRun) {
  auto owners = db_->load(rendered(select_distinct(select_list({c(kLocks, "owner_id")}))
                                       .from(table(kLocks))
                                       .order_by(c(kLocks, "owner_id"), Order::Ascending)));
  ASSERT_TRUE(owners) << owners.error().full();
  ASSERT_EQ(owners->size(), 2U);
  EXPECT_EQ(sql_value::int_at((*owners)[0], 0).value(), 1);
  EXPECT_EQ(sql_value::int_at((*owners)[1], 0).value(), 2);

  const Fragment statement =
      select(select_list(
                          {aliased(concat(c(kUsers, "name"), value(Bind{std::string("!")})), "shout"),
                           case_when(is_null(c(kLocks, "comment")), value(Bind{std::string("-")}),
                                     c(kLocks, "comment"))}))
          .from(inner_join(table(kLocks), table(kUsers), eq(c(kLocks, "owner_id"), c(kUsers, "id"))))
          .where(parenthesised(in_list(c(kLocks, "geometry_id"), {std::int64_t{100}})))
          .order_by(c(kUsers, "name"), Order::Ascending);
  auto rows = db_->load(rendered(statement));
  ASSERT_TRUE(rows) << rows.error().full();
  std::vector<std::string> seen;
  for (const auto& row : *rows) {
    seen.push_back(fmt::format("{}:{}", sql_value::text_at(row, 0).value(),
                               sql_value::text_at(row, 1).value()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ada!:a", "bob!:-"}));

  auto optional_update = db_->execute(rendered(update(kLocks)
                                                   .set_optional(c(kLocks, "comment"), std::nullopt)
                                                   .set_optional(c(kLocks, "owner_id"), std::int64_t{3})
                                                   .where(eq(c(kLocks, "id"), std::int64_t{10}))));
  ASSERT_TRUE(optional_update) << optional_update.error().full();
  auto lock = db_->load_one(rendered(select(select_list({c(kLocks, "comment"), c(kLocks, "owner_id")}))
                                         .from(table(kLocks))
                                         .where(eq(c(kLocks, "id"), std::int64_t{10}))));
  ASSERT_TRUE(lock) << lock.error().full();
  EXPECT_EQ(sql_value::text_at(*lock, 0).value(), "a");
  EXPECT_EQ(sql_value::int_at(*lock, 1).value(), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, RenderedOnBackend,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                           return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

} // namespace
} // namespace wuv_database_core::sql
