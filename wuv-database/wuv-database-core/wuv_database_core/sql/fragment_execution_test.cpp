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

INSTANTIATE_TEST_SUITE_P(Backends, RenderedOnBackend,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                           return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

} // namespace
} // namespace wuv_database_core::sql
