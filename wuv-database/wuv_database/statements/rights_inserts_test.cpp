#include "wuv_database/statements/rights_inserts.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::rights_inserts {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;

using namespace testing::values;

const wuv::Timestamp kCreated{1'700'000'000, 0};
const wuv::Timestamp kUpdated{1'700'000'100, 0};

struct Case {
  std::string name;
  InsertQuery query;
  std::string notation;
  std::vector<SqlValue> binds;
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

class RightsInsertNotation : public ::testing::TestWithParam<Case> {};

TEST_P(RightsInsertNotation, NamesEveryColumnAndBindsThePresentValues) {
  const Case& k = GetParam();
  testing::expect_statement(sql::render(k.query, Dialect::Notation), k.notation, k.binds, false);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RightsInsertNotation,
    ::testing::Values(
        Case{"ElementRightOfAGroup",
             insert_right(RightsTable::Element, group_right(11, 3, AccessLevel::Reader)),
             "INSERT INTO element_rights (element_id, group_id, user_id, access_level) VALUES (?, ?, DEFAULT, ?)",
             {i64(11), i32(3), i16(2)}},
        Case{"ElementRightOfAUser",
             insert_right(RightsTable::Element, user_right(11, 5, AccessLevel::Modeler)),
             "INSERT INTO element_rights (element_id, group_id, user_id, access_level) VALUES (?, DEFAULT, ?, ?)",
             {i64(11), i32(5), i16(4)}},
        Case{"ElementPropertyRightOfAGroup",
             insert_right(RightsTable::ElementProperty, group_right(7, 1, AccessLevel::Admin)),
             "INSERT INTO element_property_rights (element_property_id, group_id, user_id, access_level) "
             "VALUES (?, ?, DEFAULT, ?)",
             {i64(7), i32(1), i16(8)}},
        Case{"ElementPropertyRightOfAUser",
             insert_right(RightsTable::ElementProperty, user_right(7, 2, AccessLevel::BlackList)),
             "INSERT INTO element_property_rights (element_property_id, group_id, user_id, access_level) "
             "VALUES (?, DEFAULT, ?, ?)",
             {i64(7), i32(2), i16(1)}},
        Case{"FeatureClassRightOfAGroupIsFullAccess",
             insert_right(RightsTable::FeatureClass, full_fc_right(40, 6)),
             "INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) VALUES (?, ?, DEFAULT, ?)",
             {i64(40), i32(6), i16(8)}},
        Case{"FeatureClassRightOfAUser",
             insert_right(RightsTable::FeatureClass, user_right(40, 9, AccessLevel::Reader)),
             "INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) VALUES (?, DEFAULT, ?, ?)",
             {i64(40), i32(9), i16(2)}},
        Case{"PropertyOfASubgeometryKind",
             insert_property_definition({"porosity", true, StoredPropertyType::VecFloat32, kCreated, kUpdated, 40, 3}),
             "INSERT INTO properties (name, is_vertex_based, property_type, created_at, updated_at, feature_class, "
             "for_subgeometry_kind) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {SqlValue{std::string("porosity")}, i16(1), i16(7), SqlValue{kCreated}, SqlValue{kUpdated}, i64(40),
              i32(3)}},
        Case{"PropertyOfTheFeatureItself",
             insert_property_definition({"depth", false, StoredPropertyType::Timestamp, kCreated, kUpdated, 40,
                                         std::nullopt}),
             "INSERT INTO properties (name, is_vertex_based, property_type, created_at, updated_at, feature_class, "
             "for_subgeometry_kind) VALUES (?, ?, ?, ?, ?, ?, DEFAULT)",
             {SqlValue{std::string("depth")}, i16(0), i16(9), SqlValue{kCreated}, SqlValue{kUpdated}, i64(40)}}),
    [](const auto& info) { return info.param.name; });

TEST(RightsInsertOracle, EveryRowNumbersItsPlaceholdersFromZero) {
  const std::vector<NewRight> rows = {group_right(1, 1, AccessLevel::Reader), user_right(2, 3, AccessLevel::Modeler),
                                      user_right(5, 6, AccessLevel::Admin)};
  for (const NewRight& row : rows) {
    auto statement = sql::render(insert_right(RightsTable::FeatureClass, row), Dialect::Oracle);
    ASSERT_TRUE(statement) << statement.error().display();
    EXPECT_THAT(statement->sql, ::testing::EndsWith(row.group_id ? "VALUES (:in0, :in1, DEFAULT, :in2)"
                                                                 : "VALUES (:in0, DEFAULT, :in1, :in2)"));
  }
}

// ---- Execution on the migrated schema -----------------------------------------------------

class RightsInsertExecution : public testing::MigratedBackendTest {
protected:
  std::vector<std::string> rows_of(wuv_database_core::connection::DatabaseConnection& c, const std::string& sql) {
    auto rows = c.load(sv::Statement{sql, {}, true});
    if (!rows) throw std::runtime_error(rows.error().display());
    std::vector<std::string> out;
    for (const sv::Row& r : *rows) {
      std::vector<std::string> cells;
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        const SqlValue& v = r.values[i];
        if (sv::is_null(v))
          cells.push_back("NULL");
        else if (const auto* text = std::get_if<std::string>(&v))
          cells.push_back(*text);
        else
          cells.push_back(std::to_string(*sv::int_at(r, i)));
      }
      out.push_back(fmt::format("{}", fmt::join(cells, " ")));
    }
    return out;
  }
};

TEST_P(RightsInsertExecution, EachTableStoresGroupAndUserRights) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int32_t user = t.user("geologist");
  const std::int64_t fc = t.feature_class(1, "wells");
  const std::int64_t element = t.element(1, "field");
  ASSERT_TRUE(
      insert_rights(c, RightsTable::FeatureClass, {full_fc_right(fc, 1), user_right(fc, user, AccessLevel::Reader)}));
  ASSERT_TRUE(
      insert_rights(c, RightsTable::Element,
                    {group_right(element, 1, AccessLevel::Modeler), user_right(element, user, AccessLevel::Admin)}));
  ASSERT_TRUE(insert_rights(c, RightsTable::ElementProperty, {user_right(1, user, AccessLevel::Modeler)}));
  const std::string u = std::to_string(user);
  EXPECT_THAT(rows_of(c, "SELECT fc_id, group_id, user_id, access_level FROM fc_rights ORDER BY id"),
              ::testing::ElementsAre(fmt::format("{} 1 NULL 8", fc), fmt::format("{} NULL {} 2", fc, u)));
  EXPECT_THAT(rows_of(c, "SELECT element_id, group_id, user_id, access_level FROM element_rights ORDER BY id"),
              ::testing::ElementsAre(fmt::format("{} 1 NULL 4", element), fmt::format("{} NULL {} 8", element, u)));
  // The seeded right of the group EVERYBODY comes first.
  EXPECT_THAT(rows_of(c, "SELECT element_property_id, group_id, user_id, access_level FROM "
                         "element_property_rights ORDER BY id"),
              ::testing::ElementsAre("1 1 NULL 2", fmt::format("1 NULL {} 4", u)));
}

TEST_P(RightsInsertExecution, AFailingRowTakesTheWholeBatchBack) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int64_t fc = t.feature_class(1, "wells");
  const std::int32_t user = t.user("geologist");
  struct Case {
    std::string name;
    std::vector<NewRight> rights;
    sv::DbErrorKind kind;
  };
  const Case cases[] = {
      {"SecondRightOfOneGroup",
       {full_fc_right(fc, 1), group_right(fc, 1, AccessLevel::Reader), user_right(fc, user, AccessLevel::Reader)},
       sv::DbErrorKind::UniqueViolation},
      {"MissingFeatureClass",
       {user_right(fc, user, AccessLevel::Reader), user_right(fc + 100, user, AccessLevel::Reader)},
       sv::DbErrorKind::ForeignKeyViolation},
  };
  for (const Case& k : cases) {
    auto done = insert_rights(c, RightsTable::FeatureClass, k.rights);
    ASSERT_FALSE(done) << k.name;
    ASSERT_NE(done.error().root_as<sv::DbError>(), nullptr) << k.name;
    EXPECT_EQ(done.error().root_as<sv::DbError>()->kind, k.kind) << k.name;
    EXPECT_EQ(count(c, "fc_rights"), 0) << k.name;
  }
}

TEST_P(RightsInsertExecution, PropertyDefinitionsAreStoredInOrderAcrossChunks) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int64_t fc = t.feature_class(1, "wells");
  const std::int64_t kind = t.insert("INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, "
                                     "is_position_line, is_required) VALUES ($1, $2, 2, 0, 0)",
                                     {std::string("log"), fc});

  ASSERT_TRUE(insert_property_definitions(c, {}));
  EXPECT_EQ(count(c, "properties"), 0);

  // 143 rows: one full chunk of 142 and one of a single row.
  std::vector<NewPropertyDefinition> properties;
  for (int i = 0; i < 143; ++i)
    properties.push_back({fmt::format("p{:03}", i), i % 2 == 0, StoredPropertyType::Float64, kCreated, kUpdated, fc,
                          i == 142 ? std::optional<std::int32_t>(static_cast<std::int32_t>(kind)) : std::nullopt});
  auto done = insert_property_definitions(c, properties);
  ASSERT_TRUE(done) << done.error().display();
  const auto stored =
      rows_of(c, "SELECT name, is_vertex_based, property_type, feature_class, for_subgeometry_kind FROM properties "
                 "ORDER BY id");
  ASSERT_EQ(stored.size(), 143u);
  EXPECT_EQ(stored.front(), fmt::format("p000 1 1 {} NULL", fc));
  EXPECT_EQ(stored[141], fmt::format("p141 0 1 {} NULL", fc));
  EXPECT_EQ(stored.back(), fmt::format("p142 1 1 {} {}", fc, kind));

  // A name taken in the feature class refuses the batch; the new name before it goes too.
  auto again =
      insert_property_definitions(c, {{"fresh", false, StoredPropertyType::Int, kCreated, kUpdated, fc, std::nullopt},
                                      {"p000", false, StoredPropertyType::Int, kCreated, kUpdated, fc, std::nullopt}});
  ASSERT_FALSE(again);
  ASSERT_NE(again.error().root_as<sv::DbError>(), nullptr);
  EXPECT_EQ(again.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(count(c, "properties"), 143);
}

WUV_INSTANTIATE_BACKEND_TESTS(RightsInsertExecution);

} // namespace
} // namespace wuv_database::statements::rights_inserts

namespace wuv_database::statements::rights_inserts {
namespace {

TEST(GrantOnAllOwned, OneInsertSelectPerTableWithEveryValueBound) {
  struct Case {
    RightsTable table;
    std::string text;
  };
  const std::vector<Case> cases{
      {RightsTable::Element,
       "INSERT INTO element_rights (element_id, group_id, user_id, access_level) SELECT "
       "elements.id, ?, ?, ? FROM elements WHERE elements.owner_id = ?"},
      {RightsTable::ElementProperty,
       "INSERT INTO element_property_rights (element_property_id, group_id, user_id, "
       "access_level) SELECT element_properties.id, ?, ?, ? FROM element_properties WHERE "
       "element_properties.owner_id = ?"},
      {RightsTable::FeatureClass,
       "INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) SELECT "
       "feature_classes.id, ?, ?, ? FROM feature_classes WHERE feature_classes.owner = ?"},
  };
  for (const Case& k : cases) {
    auto rendered = wuv_database_core::sql::render(grant_on_all_owned(k.table, 7, 30, AccessLevel::Admin),
                                                   wuv_database_core::sql_value::Dialect::Notation);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(rendered->sql, k.text);
    EXPECT_EQ(wuv_database_core::sql_value::binds_text(rendered->binds), "[7, None, Admin, 30]");
  }
}

} // namespace
} // namespace wuv_database::statements::rights_inserts
