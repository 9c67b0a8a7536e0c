#include "wuv_database/core/constrained_attributes/addresses.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/trace.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::constrained_attributes {
namespace {

namespace sv = wuv_database_core::sql_value;
using Type = ConstrainedDatabaseType;

TEST(ConstrainedDatabaseTypeOfUrl, ByTheFirstBytesCaseSensitively) {
  const std::vector<std::pair<std::string, Type>> cases = {
      {"postgres", Type::Postgresql},         {"postgresql://u@h/d", Type::Postgresql},
      {"postgre", Type::Sqlite},              {"oracle", Type::Oracle},
      {"oracle://u@h/d", Type::Oracle},       {"oci:", Type::Oracle},
      {"oci", Type::Oracle},                  {"oc", Type::Sqlite},
      {"ORACLE://u@h/d", Type::Sqlite},       {"Postgres://h/d", Type::Sqlite},
      {"/srv/values.sqlite", Type::Sqlite},   {"", Type::Sqlite},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(database_type_of_url(url), type) << url;
}

sv::Row row_of(std::vector<sv::SqlValue> values) {
  sv::Row row;
  row.values = std::move(values);
  return row;
}

TEST(ReadConstrainedUrl, DecodesTheThreeKindsAndRefusesOtherCodes) {
  const std::vector<std::pair<std::int64_t, Type>> kinds = {
      {1, Type::Postgresql}, {2, Type::Sqlite}, {3, Type::Oracle}};
  for (const auto& [code, type] : kinds) {
    auto read = read_constrained_url(row_of({std::int64_t{7}, std::string("u"), code}));
    ASSERT_TRUE(read) << code;
    EXPECT_EQ(*read, (ConstrainedUrl{7, "u", type}));
  }
  for (const std::int64_t code : {0, 4, -1}) {
    auto read = read_constrained_url(row_of({std::int64_t{7}, std::string("u"), code}));
    ASSERT_FALSE(read) << code;
    EXPECT_EQ(read.error().display(), fmt::format("Invalid enum value {}", code));
  }
  EXPECT_FALSE(read_constrained_url(row_of({std::int64_t{1} << 40, std::string("u"), std::int64_t{1}})));
  EXPECT_FALSE(read_constrained_url(row_of({std::int64_t{1}, sv::Null{}, std::int64_t{1}})));
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ConstrainedUrl{3, "x", Type::Oracle})),
            R"(ConstrainedUrl { id: 3, url: "x", database_type: Oracle })");
}

class ConstrainedAddressesTest : public testing::MigratedBackendTest {};

TEST_P(ConstrainedAddressesTest, InsertedRowsAreListedAndFoundByTheirExactUrl) {
  auto c = migrated_connection();
  auto empty = list_constrained_urls(c);
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->empty());

  auto first = insert_constrained_url(c, "postgresql://geo:***@h/values", Type::Postgresql);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, (ConstrainedUrl{1, "postgresql://geo:***@h/values", Type::Postgresql}));
  auto second = insert_constrained_url(c, "/srv/Values.sqlite", Type::Sqlite);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(second->id, 2);

  auto all = list_constrained_urls(c);
  ASSERT_TRUE(all) << all.error().full();
  std::sort(all->begin(), all->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(*all, (std::vector<ConstrainedUrl>{*first, *second}));

  auto found = get_constrained_url_by_url(c, "/srv/Values.sqlite");
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(*found, *second);
  auto other_case = get_constrained_url_by_url(c, "/srv/values.sqlite");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().display(), "Record not found");
  EXPECT_EQ(other_case.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
}

TEST_P(ConstrainedAddressesTest, ASecondInsertOfAUrlIsAUniqueViolationThatLeavesTheTransactionUsable) {
  auto c = migrated_connection();
  ASSERT_TRUE(insert_constrained_url(c, "/srv/a.sqlite", Type::Sqlite));
  auto outcome = c.run_in_transaction([](auto& level) -> wuv::Result<ConstrainedUrl> {
    auto again = insert_constrained_url(level, "/srv/a.sqlite", Type::Sqlite);
    if (again) return std::unexpected(wuv::Report::message("the second insert succeeded"));
    if (!is_unique_violation(again.error())) return std::unexpected(std::move(again).error());
    return get_constrained_url_by_url(level, "/srv/a.sqlite");
  });
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(*outcome, (ConstrainedUrl{1, "/srv/a.sqlite", Type::Sqlite}));
  EXPECT_FALSE(is_unique_violation(wuv::Report::message("other")));
}

TEST_P(ConstrainedAddressesTest, AStoredKindOutsideTheThreeFailsTheListing) {
  auto c = migrated_connection();
  if (postgres()) {
    ASSERT_TRUE(c.execute_raw("ALTER TABLE constrained_urls DROP CONSTRAINT constrained_urls_database_type_check"));
  } else {
    ASSERT_TRUE(c.execute_raw("PRAGMA ignore_check_constraints = ON"));
  }
  ASSERT_TRUE(c.execute_raw("INSERT INTO constrained_urls (url, database_type) VALUES ('a', 2), ('b', 9)"));
  auto listed = list_constrained_urls(c);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "Invalid enum value 9");
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedAddressesTest);

} // namespace
} // namespace wuv_database::core::constrained_attributes
