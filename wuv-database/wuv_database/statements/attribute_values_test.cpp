#include "wuv_database/statements/attribute_values.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::attribute_values {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;
using sv::SqlValue;
using wuv_database_core::connection::DatabaseConnection;

using namespace testing::values;

using Case = testing::StatementCase;

const std::string kValueList =
    "feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
    "feature_attribute_values.value, feature_attribute_values.version";
const std::string kWithDefinitionsHead =
    "SELECT " + kValueList +
    ", feature_attributes.id, feature_attributes.name, feature_attributes.property_type, "
    "feature_attributes.feature_class, feature_attributes.for_subfeature_kind, "
    "feature_attributes.ordering FROM (feature_attribute_values INNER JOIN feature_attributes ON "
    "(feature_attribute_values.feature_attribute = feature_attributes.id)) WHERE (";
const std::string kOrdering = ") ORDER BY feature_attributes.ordering, feature_attributes.name";
const std::string kNewest =
    "(feature_attribute_values.version = (SELECT max(fav.version) FROM feature_attribute_values "
    "fav WHERE ((fav.geometry = feature_attribute_values.geometry) AND (fav.feature_attribute = "
    "feature_attribute_values.feature_attribute)) FETCH FIRST ? ROWS ONLY ))";

std::vector<Case> cases() {
  return {
      {"ValueOfAttributeGeometryVersion", value_of(1, 2, 3),
       "SELECT " + kValueList +
           " FROM feature_attribute_values WHERE (((feature_attribute_values.feature_attribute = "
           "?) AND (feature_attribute_values.geometry = ?)) AND (feature_attribute_values.version "
           "= ?))",
       {i64(1), i64(2), i64(3)}, true},
      {"WithDefinitionsOfOneVersion", values_with_definitions({4, 5}, OneVersion{9}),
       kWithDefinitionsHead +
           "(feature_attribute_values.geometry IN (?, ?)) AND (feature_attribute_values.version = "
           "?)" + kOrdering,
       {i64(4), i64(5), i64(9)}, false},
      {"WithDefinitionsOfLatestVersions", values_with_definitions({4}, LatestVersion{}),
       kWithDefinitionsHead + "(feature_attribute_values.geometry IN (?)) AND " + kNewest +
           kOrdering,
       {i64(4), i64(1)}, false},
      {"WithDefinitionsOfNoGeometry", values_with_definitions({}, OneVersion{9}),
       kWithDefinitionsHead + "(1=0) AND (feature_attribute_values.version = ?)" + kOrdering,
       {i64(9)}, true},
      {"DeleteValuesOfGeometries", delete_values_of({7, 8, 9}),
       "DELETE FROM feature_attribute_values WHERE (feature_attribute_values.geometry IN (?, ?, "
       "?))",
       {i64(7), i64(8), i64(9)}, false},
      {"DeleteValuesOfNoGeometry", delete_values_of({}),
       "DELETE FROM feature_attribute_values WHERE (1=0)", {}, true},
  };
}

TEST(AttributeValueStatements, RenderAsWrittenInTheCatalogue) {
  for (const Case& k : cases()) {
    testing::expect_renders(k);
  }
}

TEST(AttributeValueStatements, WritesOfOneValueRenderWithTheirBindsInColumnOrder) {
  testing::expect_rendered(
      set_value(1, 2, 3, "{\"Integer\":5}"), Dialect::Notation,
      "UPDATE feature_attribute_values SET value = ? WHERE "
      "(((feature_attribute_values.feature_attribute = ?) AND (feature_attribute_values.geometry "
      "= ?)) AND (feature_attribute_values.version = ?))",
      {text("{\"Integer\":5}"), i64(1), i64(2), i64(3)}, false);
  testing::expect_statement(
      sql::render(insert_value(1, 2, "\"NotSet\"", 3), Dialect::Notation),
      "INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) VALUES "
      "(?, ?, ?, ?)",
      {i64(1), i64(2), text("\"NotSet\""), i64(3)}, true);
  const wuv::Timestamp at{1000, 5000};
  testing::expect_statement(
      sql::render(insert_history(2, 1, 7, at, "{\"Bool\":true}", 3), Dialect::Notation),
      "INSERT INTO feature_attribute_histories (geometry_id, feature_attribute_id, "
      "editing_user_id, edit_time, value, version) VALUES (?, ?, ?, ?, ?, ?)",
      {i64(2), i64(1), i32(7), SqlValue{at}, text("{\"Bool\":true}"), i64(3)}, true);
}

TEST(AttributeValueStatements, StoredValuesShowTheValueTheyHoldInTheLogs) {
  const auto insert = sql::render(insert_value(1, 2, "{\"Integer\":5}", 3), Dialect::Notation);
  ASSERT_TRUE(insert) << insert.error().full();
  EXPECT_EQ(wuv_database_core::sql_value::binds_text(insert->binds),
            "[1, 2, JsonWrapper(Integer(5)), 3]");
  const auto update = sql::render(set_value(1, 2, 3, "{\"String\":\"a\"}"), Dialect::Notation);
  ASSERT_TRUE(update) << update.error().full();
  EXPECT_EQ(wuv_database_core::sql_value::binds_text(update->binds),
            "[JsonWrapper(String(\"a\")), 1, 2, 3]");
}

TEST(AttributeValueStatements, ValuesWithDefinitionsTakeAnyCondition) {
  testing::expect_rendered(
      values_with_definitions({4}, sql::eq(sql::column(schema::table_def("feature_attribute_values"),
                                                      "version"),
                                          Key{8})),
      Dialect::Notation,
      kWithDefinitionsHead +
          "(feature_attribute_values.geometry IN (?)) AND (feature_attribute_values.version = ?)" +
          kOrdering,
      {i64(4), i64(8)}, false);
}

TEST(AttributeValueStatements, NewestVersionAliasIsAnIdentifierOfItsOwn) {
  const auto s = sql::render(version_condition(LatestVersion{}), Dialect::Oracle);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->sql,
            "(\"FEATURE_ATTRIBUTE_VALUES\".\"VERSION\" = (SELECT max(\"FAV\".\"VERSION\") FROM "
            "\"FEATURE_ATTRIBUTE_VALUES\" \"FAV\" WHERE ((\"FAV\".\"GEOMETRY\" = "
            "\"FEATURE_ATTRIBUTE_VALUES\".\"GEOMETRY\") AND (\"FAV\".\"FEATURE_ATTRIBUTE\" = "
            "\"FEATURE_ATTRIBUTE_VALUES\".\"FEATURE_ATTRIBUTE\")) FETCH FIRST :in0 ROWS ONLY ))");
}

TEST(AttributeValueStatements, StoredValueMustBeExactlyOneJsonDocument) {
  struct Text {
    std::string text;
    bool accepted;
  };
  for (const Text& t : std::vector<Text>{{"{\"Integer\":3}", true},
                                         {" [1,2]\r\n\t ", true},
                                         {"\"text\"", true},
                                         {"null", true},
                                         {"{\"a\":1} x", false},
                                         {"1 2", false},
                                         {"{\"a\":1}{}", false},
                                         {"", false},
                                         {"{\"a\":", false},
                                         {std::string(100000, '[') + std::string(100000, ']'), true}}) {
    SCOPED_TRACE(t.text.substr(0, 20));
    const sv::Row row{{i64(1), i64(2), SqlValue{t.text}, i64(3)}};
    const auto read = read_value_row(row);
    EXPECT_EQ(read.has_value(), t.accepted);
    if (read) {
      EXPECT_EQ(*read, (NewFeatureAttributeValue{1, 2, t.text, 3}));
    }
  }
}

TEST(AttributeValueStatements, ValueRowReadsFromAnOffset) {
  const sv::Row row{{i64(0), i64(1), i64(2), SqlValue{std::string("true")}, i64(3)}};
  const auto read = read_value_row(row, 1);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (NewFeatureAttributeValue{1, 2, "true", 3}));
  EXPECT_FALSE(read_value_row(row, 2));
}

class AttributeValueStatementsOnBackends : public testing::MigratedBackendTest {
protected:
  std::vector<NewFeatureAttributeValue> values(DatabaseConnection& c, const Fragment& statement) {
    std::vector<NewFeatureAttributeValue> out;
    for (const auto& row : testing::load(c, statement)) {
      auto v = read_value_row(row);
      if (!v) throw std::runtime_error(v.error().display());
      out.push_back(*v);
    }
    return out;
  }
};

TEST_P(AttributeValueStatementsOnBackends, ReadTheVersionAskedForAndDelete) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(rows.user("u"), "fc");
  const auto g = rows.geometry(fc, "g");
  const auto h = rows.geometry(fc, "h");
  const auto v3 = rows.version(g);
  const auto v5 = rows.version(g);
  const auto v7 = rows.version(g);
  const auto hv = rows.version(h);
  const auto attribute = [&](const std::string& name, std::int32_t ordering) {
    return rows.insert("INSERT INTO feature_attributes (name, property_type, feature_class, "
                       "ordering) VALUES ($1, 1, $2, $3)",
                       {name, fc, ordering});
  };
  const auto depth = attribute("depth", 2);
  const auto age = attribute("age", 1);
  const auto value = [&](std::int64_t a, std::int64_t geometry, std::int64_t version,
                         std::string json) {
    rows.run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
             "VALUES ($1, $2, $3, $4)",
             {a, geometry, std::move(json), version});
  };
  value(depth, g, v3, "{\"Float\":3.0}");
  value(depth, g, v7, "{\"Float\":7.0}");
  value(age, g, v5, "{\"Integer\":5}");
  value(age, h, hv, "{\"Integer\":1}");

  EXPECT_EQ(values(c, value_of(depth, g, v7)),
            (std::vector<NewFeatureAttributeValue>{{depth, g, "{\"Float\":7.0}", v7}}));
  EXPECT_TRUE(values(c, value_of(depth, g, v5)).empty());

  // Ordered by the attributes' ordering: age (1) before depth (2).
  EXPECT_EQ(values(c, values_with_definitions({g, h}, LatestVersion{})),
            (std::vector<NewFeatureAttributeValue>{{age, g, "{\"Integer\":5}", v5},
                                                   {age, h, "{\"Integer\":1}", hv},
                                                   {depth, g, "{\"Float\":7.0}", v7}}));
  EXPECT_EQ(values(c, values_with_definitions({g}, OneVersion{v3})),
            (std::vector<NewFeatureAttributeValue>{{depth, g, "{\"Float\":3.0}", v3}}));
  EXPECT_TRUE(values(c, values_with_definitions({h}, OneVersion{v3})).empty());
  EXPECT_TRUE(values(c, values_with_definitions({}, LatestVersion{})).empty());
  const auto with_definition = testing::load(c, values_with_definitions({h}, OneVersion{hv}));
  ASSERT_EQ(with_definition.size(), 1u);
  EXPECT_EQ(*sv::text_at(with_definition[0], 5), "age");

  for (const auto& ids : {std::vector<Key>{}, std::vector<Key>{g}}) {
    auto s = sql::render(delete_values_of(ids), c.dialect());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE(c.execute(*s));
  }
  EXPECT_EQ(count(c, "feature_attribute_values"), 1);
}

WUV_INSTANTIATE_BACKEND_TESTS(AttributeValueStatementsOnBackends);

} // namespace
} // namespace wuv_database::statements::attribute_values
