#include "wuv_database/statements/properties.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::properties {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;
using sql::Fragment;
using sv::SqlValue;
using wuv_database_core::connection::DatabaseConnection;

using namespace testing::values;

using Case = testing::StatementCase;

const std::string kPropertiesHead =
    "SELECT properties.id, properties.name, properties.is_vertex_based, properties.property_type, "
    "properties.created_at, properties.updated_at, properties.feature_class, "
    "properties.for_subgeometry_kind FROM properties WHERE ((properties.feature_class = ?) AND ";

std::vector<Case> cases() {
  return {
      {"ByIds", by_ids(3, {10, 11, 12}), kPropertiesHead + "(properties.id IN (?, ?, ?)))",
       {i64(3), i64(10), i64(11), i64(12)}, false},
      {"ByNoIds", by_ids(3, {}), kPropertiesHead + "(1=0))", {i64(3)}, true},
      {"ByNames", by_names(3, {"porosity", "facies"}),
       kPropertiesHead + "(properties.name IN (?, ?)))",
       {i64(3), text("porosity"), text("facies")}, false},
      {"ByNoNames", by_names(3, {}), kPropertiesHead + "(1=0))", {i64(3)}, true},
      {"ById", by_id(7),
       "SELECT properties.id, properties.name, properties.is_vertex_based, "
       "properties.property_type, properties.created_at, properties.updated_at, "
       "properties.feature_class, properties.for_subgeometry_kind FROM properties WHERE "
       "(properties.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i64(7), i64(1)}, true},
      {"OwnOfFeatureClass", own_of_feature_class(3),
       kPropertiesHead + "(properties.for_subgeometry_kind IS NULL))", {i64(3)}, true},
      {"OfSubfeatureKind", of_subfeature_kind(3, -1),
       kPropertiesHead + "(properties.for_subgeometry_kind = ?))", {i64(3), i32(-1)}, true},
      {"ByNameAndFeatureClass", by_name_and_feature_class(3, "porosity"),
       kPropertiesHead + "(properties.name = ?)) FETCH FIRST ? ROWS ONLY ",
       {i64(3), text("porosity"), i64(1)}, true},
      {"Rename", rename(7, "facies"), "UPDATE properties SET name = ? WHERE (properties.id = ?)",
       {text("facies"), i64(7)}, false},
      {"AliasesOfFeatureClass", aliases_of_feature_class(3),
       "SELECT feature_property_aliases.feature_property_id, feature_property_aliases.alias, "
       "feature_property_aliases.web_access_level FROM feature_property_aliases WHERE "
       "(feature_property_aliases.feature_property_id IN (SELECT properties.id FROM properties "
       "WHERE (properties.feature_class = ?)))",
       {i64(3)}, true},
  };
}

TEST(PropertyStatements, RenderAsWrittenInTheCatalogue) {
  for (const Case& k : cases()) {
    testing::expect_renders(k);
  }
}

TEST(PropertyStatements, InsertLeavesAbsentValuesToTheDefaultsAndWritesANullKind) {
  testing::expect_statement(
      sql::render(insert_returning(NewProperty{"p", std::nullopt, 8, std::nullopt, std::nullopt, 3,
                                               std::nullopt}),
                  Dialect::Notation),
      "INSERT INTO properties (name, is_vertex_based, property_type, created_at, updated_at, "
      "feature_class, for_subgeometry_kind) VALUES (?, DEFAULT, ?, DEFAULT, DEFAULT, ?, ?) "
      "RETURNING properties.id, properties.name, properties.is_vertex_based, "
      "properties.property_type, properties.created_at, properties.updated_at, "
      "properties.feature_class, properties.for_subgeometry_kind INTO :out0, :out1, :out2, "
      ":out3, :out4, :out5, :out6, :out7",
      {text("p"), i16(8), i64(3), sv::Null{sv::SqlType::Integer}}, false);
}

TEST(PropertyStatements, RowsOutOfTheirFieldRangeFail) {
  const SqlValue stamp{std::string("2024-01-02 03:04:05")};
  const sv::Row too_wide_type{{i64(1), text("p"), i64(0), i64(70000), stamp, stamp, i64(3),
                               sv::Null{sv::SqlType::Integer}}};
  EXPECT_FALSE(read_property(too_wide_type));
  const sv::Row alias{{i64(1), text("a"), i64(1) }};
  const auto read = read_alias(alias);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (FeaturePropertyAlias{1, "a", 1}));
}

class PropertyStatementsOnBackends : public testing::MigratedBackendTest {
protected:
  std::vector<std::string> property_names(DatabaseConnection& c, const Fragment& statement) {
    std::vector<std::string> names;
    for (const auto& row : testing::load(c, statement)) {
      auto p = read_property(row);
      if (!p) throw std::runtime_error(p.error().display());
      names.push_back(p->name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(PropertyStatementsOnBackends, ReadOnlyTheRequestedPropertiesOfTheClass) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("u");
  const auto fc = rows.feature_class(owner, "fc");
  const auto other_fc = rows.feature_class(owner, "other");
  const auto property = [&](std::int64_t feature_class, const std::string& name) {
    return rows.insert("INSERT INTO properties (name, is_vertex_based, property_type, "
                       "feature_class) VALUES ($1, 1, 2, $2)",
                       {name, feature_class});
  };
  const auto porosity = property(fc, "porosity");
  const auto facies = property(fc, "facies");
  const auto foreign = property(other_fc, "foreign");
  rows.run("INSERT INTO feature_property_aliases (feature_property_id, alias, web_access_level) "
           "VALUES ($1, 'Porosity', 1)",
           {porosity});

  EXPECT_EQ(property_names(c, by_ids(fc, {porosity, facies, foreign})),
            (std::vector<std::string>{"facies", "porosity"}));
  EXPECT_TRUE(property_names(c, by_ids(fc, {})).empty());
  EXPECT_EQ(property_names(c, by_names(fc, {"porosity", "missing", "foreign"})),
            std::vector<std::string>{"porosity"});
  EXPECT_TRUE(property_names(c, by_names(fc, {})).empty());

  const auto full = read_property(testing::load(c, by_ids(fc, {porosity})).at(0));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_TRUE(full->is_vertex_based);
  EXPECT_EQ(full->property_type, 2);
  EXPECT_EQ(full->feature_class, fc);
  EXPECT_EQ(full->for_subgeometry_kind, std::nullopt);

  const auto aliases = testing::load(c, aliases_of_feature_class(fc));
  ASSERT_EQ(aliases.size(), 1u);
  const auto alias = read_alias(aliases[0]);
  ASSERT_TRUE(alias) << alias.error().display();
  EXPECT_EQ(*alias, (FeaturePropertyAlias{porosity, "Porosity", 1}));
  EXPECT_TRUE(testing::load(c, aliases_of_feature_class(other_fc)).empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(PropertyStatementsOnBackends);

} // namespace
} // namespace wuv_database::statements::properties
