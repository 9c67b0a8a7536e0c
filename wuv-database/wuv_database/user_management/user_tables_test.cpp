#include "wuv_database/user_management/user_tables.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::user_management {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;

SqlValue i32(std::int32_t v) { return SqlValue{v}; }
SqlValue i64(std::int64_t v) { return SqlValue{v}; }

TEST(UserTableStatements, RecordsAreSelectedInTheirFieldOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"users", "SELECT users.id, users.username, users.password, users.access_level FROM users"},
      {"groups", "SELECT groups.id, groups.group_name, groups.mapped_user_id FROM groups"},
      {"fc_rights", "SELECT fc_rights.id, fc_rights.fc_id, fc_rights.group_id, fc_rights.user_id, "
                    "fc_rights.access_level FROM fc_rights"},
      {"element_rights",
       "SELECT element_rights.id, element_rights.element_id, element_rights.group_id, "
       "element_rights.user_id, element_rights.access_level FROM element_rights"},
      {"element_property_rights",
       "SELECT element_property_rights.id, element_property_rights.element_property_id, "
       "element_property_rights.group_id, element_property_rights.user_id, "
       "element_property_rights.access_level FROM element_property_rights"},
  };
  for (const auto& [table, text] : cases) {
    SCOPED_TRACE(table);
    const auto& def = schema::table_def(table);
    testing::expect_rendered(sql::select(sql::all_columns(def)).from(sql::table(def)),
                             Dialect::Notation, text, {}, true);
  }
}

TEST(UserTableStatements, UpdatesBindTheirValuesThenTheCondition) {
  testing::expect_rendered(chown_query(12, 7), Dialect::Notation,
                           "UPDATE feature_classes SET owner = ? WHERE (feature_classes.id = ?)",
                           {i32(7), i64(12)}, false);
  testing::expect_rendered(
      chown_and_rename_query(12, 7, "Faults"), Dialect::Notation,
      "UPDATE feature_classes SET owner = ?, name = ? WHERE (feature_classes.id = ?)",
      {i32(7), SqlValue{std::string("Faults")}, i64(12)}, false);
  const std::vector<std::pair<OwnedTable, std::string>> hand_overs{
      {OwnedTable::FeatureClasses,
       "UPDATE feature_classes SET owner = ? WHERE (feature_classes.owner = ?)"},
      {OwnedTable::Elements, "UPDATE elements SET owner_id = ? WHERE (elements.owner_id = ?)"},
      {OwnedTable::ElementProperties,
       "UPDATE element_properties SET owner_id = ? WHERE (element_properties.owner_id = ?)"},
      {OwnedTable::NodeLinks, "UPDATE node_links SET owner_id = ? WHERE (node_links.owner_id = ?)"},
  };
  for (const auto& [table, text] : hand_overs) {
    SCOPED_TRACE(text);
    testing::expect_rendered(hand_over_all_query(table, 5, 7), Dialect::Notation, text,
                             {i32(7), i32(5)}, false);
  }
}

TEST(UserTableStatements, InsertsNameTheirColumnsAndMaskTheHash) {
  auto user = sql::render(insert_user_query(NewUser{"ann", "$argon2id$secret", AccessLevel::Modeler}),
                          Dialect::Postgres);
  ASSERT_TRUE(user) << user.error().full();
  EXPECT_EQ(user->sql, "INSERT INTO \"users\" (\"username\", \"password\", \"access_level\") "
                       "VALUES ($1, $2, $3) RETURNING \"users\".\"id\", \"users\".\"username\", "
                       "\"users\".\"password\", \"users\".\"access_level\"");
  ASSERT_EQ(user->binds.size(), 3u);
  EXPECT_FALSE(user->binds[0].sensitive);
  EXPECT_TRUE(user->binds[1].sensitive);
  EXPECT_EQ(user->binds[2].value, SqlValue{std::int16_t{4}});
  EXPECT_EQ(sv::binds_text(user->binds).find("argon2"), std::string::npos);

  auto membership = sql::render(insert_membership_query(30, 3), Dialect::Postgres);
  ASSERT_TRUE(membership) << membership.error().full();
  EXPECT_EQ(membership->sql,
            "INSERT INTO \"user_is_member_of_group\" (\"user_id\", \"group_id\") VALUES ($1, $2)");
  EXPECT_EQ(testing::bind_values(membership->binds), (std::vector<SqlValue>{i32(30), i32(3)}));
}

// ---- Against the migrated schema -------------------------------------------------------------

class UserTablesTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    const std::string hash = postgres() ? "'\\x78'::bytea" : "X'78'";
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(5, 'five', {0}, 2), (7, 'seven', {0}, 2), (9, 'nine', {0}, 2)",
                    hash));
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (60, 'wells', 0, 5, 1, 'EPSG', '1'), "
        "(61, 'faults', 0, 5, 1, 'EPSG', '1'), (62, 'faults', 0, 7, 1, 'EPSG', '1'), "
        "(63, 'horizons', 0, 9, 1, 'EPSG', '1')");
    run("INSERT INTO elements (id, label, owner_id) VALUES (50, 'a', 5), (51, 'b', 5), "
        "(52, 'c', 9)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  // "id:owner" of every row of the table, by id.
  std::vector<std::string> owners(const std::string& table, const std::string& column) {
    auto rows = c->load(sv::Statement{fmt::format("SELECT id, {} FROM {} ORDER BY id", column, table), {}, true});
    if (!rows) throw std::runtime_error(rows.error().full());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(fmt::format("{}:{}", *sv::int_at(r, 0), *sv::int_at(r, 1)));
    return out;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(UserTablesTest, InsertedUserComesBackWithItsAssignedId) {
  auto stored = insert_user(NewUser{"ann", "$argon2id$v=19$stand-in", AccessLevel::Modeler}, *c);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_GT(stored->id, 0);
  EXPECT_NE(stored->id, 5); // the identity column chose it
  EXPECT_EQ(stored->username, "ann");
  EXPECT_EQ(stored->password, "$argon2id$v=19$stand-in");
  EXPECT_EQ(stored->access_level, AccessLevel::Modeler);

  auto again = insert_user(NewUser{"ann", "other", AccessLevel::Reader}, *c);
  ASSERT_FALSE(again);
  const auto* db = again.error().root_as<sv::DbError>();
  ASSERT_NE(db, nullptr) << again.error().full();
  EXPECT_EQ(db->kind, sv::DbErrorKind::UniqueViolation);
  auto count = c->load(sv::Statement{"SELECT COUNT(*) FROM users WHERE username = 'ann'", {}, true});
  ASSERT_TRUE(count);
  EXPECT_EQ(*sv::int_at(count->front(), 0), 1);
}

TEST_P(UserTablesTest, AMembershipIsStoredOnce) {
  run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (3, 'geo', 9)");
  auto first = c->execute(*sql::render(insert_membership_query(5, 3), c->dialect()));
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, 1u);
  auto second = c->execute(*sql::render(insert_membership_query(5, 3), c->dialect()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
}

TEST_P(UserTablesTest, HandOverChangesOnlyTheOldOwnersRows) {
  auto moved = hand_over_all(OwnedTable::Elements, 5, 7, *c);
  ASSERT_TRUE(moved) << moved.error().full();
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(owners("elements", "owner_id"), (std::vector<std::string>{"50:7", "51:7", "52:9"}));

  auto same = hand_over_all(OwnedTable::Elements, 9, 9, *c);
  ASSERT_TRUE(same);
  EXPECT_EQ(owners("elements", "owner_id"), (std::vector<std::string>{"50:7", "51:7", "52:9"}));

  auto nothing = hand_over_all(OwnedTable::NodeLinks, 5, 7, *c);
  ASSERT_TRUE(nothing) << nothing.error().full();
  EXPECT_EQ(*nothing, 0u);
}

TEST_P(UserTablesTest, HandingOverAClashingFeatureClassNameChangesNothing) {
  // 7 already owns "faults", which 5 owns too.
  auto moved = hand_over_all(OwnedTable::FeatureClasses, 5, 7, *c);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(owners("feature_classes", "owner"),
            (std::vector<std::string>{"60:5", "61:5", "62:7", "63:9"}));

  auto to_nine = hand_over_all(OwnedTable::FeatureClasses, 5, 9, *c);
  ASSERT_TRUE(to_nine) << to_nine.error().full();
  EXPECT_EQ(*to_nine, 2u);
  EXPECT_EQ(owners("feature_classes", "owner"),
            (std::vector<std::string>{"60:9", "61:9", "62:7", "63:9"}));
}

TEST_P(UserTablesTest, OneFeatureClassChangesOwnerAndName) {
  auto renamed = c->execute(*sql::render(chown_and_rename_query(61, 7, "faults 2"), c->dialect()));
  ASSERT_TRUE(renamed) << renamed.error().full();
  auto moved = c->execute(*sql::render(chown_query(60, 9), c->dialect()));
  ASSERT_TRUE(moved) << moved.error().full();
  auto rows = c->load(sv::Statement{"SELECT id, owner, name FROM feature_classes ORDER BY id", {}, true});
  ASSERT_TRUE(rows);
  std::vector<std::string> seen;
  for (const auto& r : *rows)
    seen.push_back(fmt::format("{}:{}:{}", *sv::int_at(r, 0), *sv::int_at(r, 1), *sv::text_at(r, 2)));
  EXPECT_EQ(seen, (std::vector<std::string>{"60:9:wells", "61:7:faults 2", "62:7:faults",
                                            "63:9:horizons"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(UserTablesTest);

} // namespace
} // namespace wuv_database::user_management
