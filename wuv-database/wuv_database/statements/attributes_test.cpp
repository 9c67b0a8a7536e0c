#include "wuv_database/statements/attributes.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::attributes {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;

using namespace testing::values;

const std::string kHistory =
    "SELECT feature_attribute_histories.id, feature_attribute_histories.geometry_id, "
    "feature_attribute_histories.feature_attribute_id, "
    "feature_attribute_histories.editing_user_id, feature_attribute_histories.edit_time, "
    "feature_attribute_histories.value, feature_attribute_histories.version FROM "
    "feature_attribute_histories WHERE ";
const std::string kHistoryOrder = " ORDER BY feature_attribute_histories.id DESC";
const std::string kAttributes =
    "SELECT feature_attributes.id, feature_attributes.name, feature_attributes.property_type, "
    "feature_attributes.feature_class, feature_attributes.for_subfeature_kind, "
    "feature_attributes.ordering FROM feature_attributes WHERE ";
const std::string kByOrderingAndName =
    " ORDER BY feature_attributes.ordering, feature_attributes.name";
const std::string kConstrained =
    "SELECT constrained_attribute_fields.id, constrained_attribute_fields.feature_attribute_id, "
    "constrained_attribute_fields.constrained_table, "
    "constrained_attribute_fields.value_column_name, constrained_attribute_fields.value_datatype, "
    "constrained_attribute_fields.value_is_nullable, "
    "constrained_attribute_fields.element_property_id, constrained_attribute_table.id, "
    "constrained_urls.url, constrained_urls.id, constrained_attribute_table.schema_name, "
    "constrained_attribute_table.table_name, constrained_attribute_table.key_column_name, "
    "constrained_attribute_table.key_datatype FROM (constrained_attribute_fields INNER JOIN "
    "(constrained_attribute_table INNER JOIN constrained_urls ON "
    "(constrained_attribute_table.connection_url = constrained_urls.id)) ON "
    "(constrained_attribute_fields.constrained_table = constrained_attribute_table.id)) WHERE ";
const std::string kKind =
    "((feature_attributes.feature_class = ?) AND (feature_attributes.for_subfeature_kind = ?))";
const std::string kOwn =
    "((feature_attributes.feature_class = ?) AND (feature_attributes.for_subfeature_kind IS "
    "NULL))";
const std::string kPlainAliases =
    "SELECT feature_attribute_aliases.feature_attribute_id, feature_attribute_aliases.alias, "
    "feature_attribute_aliases.web_access_level, feature_attributes.ordering FROM "
    "(feature_attribute_aliases INNER JOIN feature_attributes ON "
    "(feature_attribute_aliases.feature_attribute_id = feature_attributes.id)) WHERE ";
const std::string kConstrainedAliases =
    "SELECT constrained_feature_attribute_aliases.constrained_feature_attribute_id, "
    "constrained_feature_attribute_aliases.alias, "
    "constrained_feature_attribute_aliases.web_access_level, feature_attributes.ordering FROM "
    "(constrained_feature_attribute_aliases INNER JOIN (constrained_attribute_fields INNER JOIN "
    "feature_attributes ON (constrained_attribute_fields.feature_attribute_id = "
    "feature_attributes.id)) ON "
    "(constrained_feature_attribute_aliases.constrained_feature_attribute_id = "
    "constrained_attribute_fields.id)) WHERE ";

using Case = testing::StatementCase;

std::vector<Case> cases() {
  return {
      {"HistoryOfFeature", history_of_feature(7),
       kHistory + "(feature_attribute_histories.geometry_id = ?)" + kHistoryOrder, {i64(7)},
       true},
      {"HistoryOfAttribute", history_of_attribute(9),
       kHistory + "(feature_attribute_histories.feature_attribute_id = ?)" + kHistoryOrder,
       {i64(9)}, true},
      {"OwnAttributes", load_attributes(attributes_of_kind(3, std::nullopt)),
       kAttributes + kOwn + kByOrderingAndName, {i64(3)}, true},
      {"AttributesOfKind", load_attributes(attributes_of_kind(3, 2)),
       kAttributes + kKind + kByOrderingAndName, {i64(3), i32(2)}, true},
      {"AttributesWithIds", load_attributes(attributes_with_ids({5, 6, 7})),
       kAttributes + "(feature_attributes.id IN (?, ?, ?))" + kByOrderingAndName,
       {i64(5), i64(6), i64(7)}, false},
      {"AttributesWithNoIds", load_attributes(attributes_with_ids({})),
       kAttributes + "(1=0)" + kByOrderingAndName, {}, true},
      {"OwnAttributeNamed", load_attributes(attribute_named(3, "depth", std::nullopt)),
       kAttributes +
           "(((feature_attributes.feature_class = ?) AND (feature_attributes.name = ?)) AND "
           "(feature_attributes.for_subfeature_kind IS NULL))" +
           kByOrderingAndName,
       {i64(3), text("depth")}, true},
      {"AttributeOfKindNamed", load_attributes(attribute_named(3, "depth", 4)),
       kAttributes +
           "(((feature_attributes.feature_class = ?) AND (feature_attributes.name = ?)) AND "
           "(feature_attributes.for_subfeature_kind = ?))" +
           kByOrderingAndName,
       {i64(3), text("depth"), i32(4)}, true},
      {"AttributesOfFeatureClasses", attributes_of_feature_classes({1, 2}),
       kAttributes + "(feature_attributes.feature_class IN (?, ?))", {i64(1), i64(2)}, false},
      {"AttributesOfNoFeatureClass", attributes_of_feature_classes({}), kAttributes + "(1=0)",
       {}, true},
      {"ConstrainedFields", constrained_fields_of_attributes({8}),
       kConstrained + "(constrained_attribute_fields.feature_attribute_id IN (?))", {i64(8)},
       false},
      {"ConstrainedFieldsOfNoAttribute", constrained_fields_of_attributes({}),
       kConstrained + "(1=0)", {}, true},
      {"GreatestOrderingOfKind", greatest_attribute_ordering(3, 2),
       "SELECT max(feature_attributes.ordering) FROM feature_attributes WHERE " + kKind +
           " FETCH FIRST ? ROWS ONLY ",
       {i64(3), i32(2), i64(1)}, true},
      {"GreatestOwnOrdering", greatest_attribute_ordering(3, std::nullopt),
       "SELECT max(feature_attributes.ordering) FROM feature_attributes WHERE " + kOwn +
           " FETCH FIRST ? ROWS ONLY ",
       {i64(3), i64(1)}, true},
      {"ConstrainedValueTypes", constrained_value_types(3, 2),
       "SELECT constrained_attribute_fields.value_datatype FROM constrained_attribute_fields "
       "WHERE (constrained_attribute_fields.feature_attribute_id IN (SELECT "
       "feature_attributes.id FROM feature_attributes WHERE " +
           kKind + "))",
       {i64(3), i32(2)}, true},
      {"PlainAliasesOfKind", plain_aliases(3, 2), kPlainAliases + kKind, {i64(3), i32(2)}, true},
      {"OwnPlainAliases", plain_aliases(3, std::nullopt), kPlainAliases + kOwn, {i64(3)}, true},
      {"ConstrainedAliasesOfKind", constrained_aliases(3, 2), kConstrainedAliases + kKind,
       {i64(3), i32(2)}, true},
      {"OwnConstrainedAliases", constrained_aliases(3, std::nullopt), kConstrainedAliases + kOwn,
       {i64(3)}, true},
      {"AliasMap", alias_map(3),
       "SELECT feature_attributes.name, feature_attribute_aliases.alias, "
       "feature_attribute_aliases.web_access_level, feature_attributes.ordering FROM "
       "(feature_attributes INNER JOIN feature_attribute_aliases ON "
       "(feature_attribute_aliases.feature_attribute_id = feature_attributes.id)) WHERE "
       "(feature_attributes.feature_class = ?)" +
           kByOrderingAndName,
       {i64(3)}, true},
      {"ConstrainedAliasMap", constrained_alias_map(3),
       "SELECT feature_attributes.name, constrained_feature_attribute_aliases.alias, "
       "constrained_feature_attribute_aliases.web_access_level, feature_attributes.ordering FROM "
       "((feature_attributes INNER JOIN constrained_attribute_fields ON "
       "(constrained_attribute_fields.feature_attribute_id = feature_attributes.id)) INNER JOIN "
       "constrained_feature_attribute_aliases ON (constrained_attribute_fields.id = "
       "constrained_feature_attribute_aliases.constrained_feature_attribute_id)) WHERE "
       "(feature_attributes.feature_class = ?)" +
           kByOrderingAndName,
       {i64(3)}, true},
      {"PlainAliasesOfFeatureClass", plain_aliases_of_feature_class(3),
       "SELECT feature_attribute_aliases.feature_attribute_id, feature_attribute_aliases.alias, "
       "feature_attribute_aliases.web_access_level FROM feature_attribute_aliases WHERE "
       "(feature_attribute_aliases.feature_attribute_id IN (SELECT feature_attributes.id FROM "
       "feature_attributes WHERE (feature_attributes.feature_class = ?)))",
       {i64(3)}, true},
      {"ConstrainedFieldsOfAttribute", constrained_fields_of_attribute(8),
       "SELECT constrained_attribute_fields.id, constrained_attribute_fields.feature_attribute_id, "
       "constrained_attribute_fields.constrained_table, "
       "constrained_attribute_fields.value_column_name, constrained_attribute_fields.value_datatype, "
       "constrained_attribute_fields.value_is_nullable, "
       "constrained_attribute_fields.element_property_id FROM constrained_attribute_fields WHERE "
       "(constrained_attribute_fields.feature_attribute_id = ?)",
       {i64(8)}, true},
      {"SetAttributeType", set_attribute_type(8, 5),
       "UPDATE feature_attributes SET property_type = ? WHERE (feature_attributes.id = ?)",
       {i16(5), i64(8)}, false},
      {"SetAttributeName", set_attribute_name(8, "depth"),
       "UPDATE feature_attributes SET name = ? WHERE (feature_attributes.id = ?)",
       {text("depth"), i64(8)}, false},
      {"SetAttributeOrdering", set_attribute_ordering(8, -1),
       "UPDATE feature_attributes SET ordering = ? WHERE (feature_attributes.id = ?)",
       {i32(-1), i64(8)}, false},
  };
}

class AttributeStatementText : public ::testing::TestWithParam<Case> {};

TEST_P(AttributeStatementText, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_renders(k);
}

INSTANTIATE_TEST_SUITE_P(Statements, AttributeStatementText, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Against the migrated schema -------------------------------------------------------------

using sv::Row;

class AttributeStatementsOnSchema : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
  }

  std::vector<Row> load(const Fragment& statement) { return testing::load(*c, statement); }

  // The first column of every row as integers, in the order loaded.
  std::vector<std::int64_t> firsts(const Fragment& statement) {
    return testing::first_column_ints(*c, statement);
  }
  std::vector<std::string> names(const Fragment& statement) {
    std::vector<std::string> out;
    for (const Row& r : load(statement)) out.push_back(sv::text_at(r, 0).value());
    return out;
  }

  void run(const std::string& sql) {
    if (auto done = c->execute_raw(sql); !done)
      throw std::runtime_error(sql + ": " + done.error().full());
  }

  // Feature class 10 with the own attributes 200 'b' (ordering 1), 201 'a' (ordering 1),
  // 202 'c' (ordering 0) and the attributes 203 'a', 204 'd' of sub-feature kind 1; class 11
  // with attribute 205. Aliases for 200, 201, 203; constrained fields 300, 301 of attribute
  // 200 (both aliased) and 302 of 203. History rows 1..3 of geometry 100.
  void seed() {
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'fc10', 1, 1, 1, 'EPSG', '1'), (11, 'fc11', "
        "1, 1, 1, 'EPSG', '2')");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class, "
        "for_subfeature_kind, ordering) VALUES (200, 'b', 3, 10, NULL, 1), (201, 'a', 3, 10, "
        "NULL, 1), (202, 'c', 3, 10, NULL, 0), (203, 'a', 3, 10, 1, 0), (204, 'd', 3, 10, 1, 5), "
        "(205, 'e', 3, 11, NULL, 0)");
    run("INSERT INTO feature_attribute_aliases (feature_attribute_id, alias, web_access_level) "
        "VALUES (200, 'B', 0), (201, 'A', 1), (203, 'wa', 2)");
    run("INSERT INTO constrained_urls (id, url, database_type) VALUES (1, 'db://x', 1)");
    run("INSERT INTO constrained_attribute_table (id, connection_url, schema_name, table_name, "
        "key_column_name, key_datatype) VALUES (1, 1, 's', 't', 'k', 1)");
    run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable) VALUES (300, 200, 1, 'v1', 2, 0), "
        "(301, 200, 1, 'v2', 3, 1), (302, 203, 1, 'v3', 4, 0)");
    run("INSERT INTO constrained_feature_attribute_aliases (constrained_feature_attribute_id, "
        "alias, web_access_level) VALUES (300, 'V1', 0), (301, 'V2', 0)");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(100, 'g', 1, 1, 10)");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
    run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 100, 1)");
    run("INSERT INTO feature_attribute_histories (id, geometry_id, feature_attribute_id, "
        "editing_user_id, edit_time, value, version) VALUES (1, 100, 200, 1, "
        "'2024-02-29 12:00:00', '\"x\"', 1), (2, 100, 201, 1, '2024-02-29 12:00:01', '\"y\"', "
        "1), (3, 100, 200, 1, '2024-02-29 12:00:02', '\"z\"', 1)");
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(AttributeStatementsOnSchema, EveryStatementRuns) {
  seed();
  for (const Case& k : cases()) {
    auto rendered = sql::render(k.statement, c->dialect());
    ASSERT_TRUE(rendered) << k.name;
    auto rows = c->load(*rendered);
    EXPECT_TRUE(rows) << k.name << ": " << rows.error().full();
  }
}

TEST_P(AttributeStatementsOnSchema, HistoryNewestFirst) {
  seed();
  EXPECT_EQ(firsts(history_of_feature(100)), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(firsts(history_of_attribute(200)), (std::vector<std::int64_t>{3, 1}));
  EXPECT_TRUE(load(history_of_feature(999)).empty());
  const auto rows = load(history_of_attribute(201));
  ASSERT_EQ(rows.size(), 1U);
  auto history = read_history(rows[0]);
  ASSERT_TRUE(history) << history.error().full();
  EXPECT_EQ(wuv::text::to_readable(*history),
            "FeatureAttributeHistory { id: 2, geometry_id: 100, feature_attribute_id: 201, "
            "editing_user_id: 1, edit_time: 2024-02-29T12:00:01Z, value: \"\\\"y\\\"\", "
            "version: 1 }");
}

TEST_P(AttributeStatementsOnSchema, AttributeLoadsSelectByConditionInOrder) {
  seed();
  struct Expect {
    std::string name;
    Fragment statement;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Expect> expectations = {
      // Equal orderings come by name: 'a' (201) before 'b' (200).
      {"own", load_attributes(attributes_of_kind(10, std::nullopt)), {202, 201, 200}},
      {"kind 1", load_attributes(attributes_of_kind(10, 1)), {203, 204}},
      {"kind 2", load_attributes(attributes_of_kind(10, 2)), {}},
      {"ids", load_attributes(attributes_with_ids({204, 200, 205})), {205, 200, 204}},
      {"no ids", load_attributes(attributes_with_ids({})), {}},
      {"own named a", load_attributes(attribute_named(10, "a", std::nullopt)), {201}},
      {"kind named a", load_attributes(attribute_named(10, "a", 1)), {203}},
      {"constrained of 200 and 203", constrained_fields_of_attributes({200, 203, 202}),
       {300, 301, 302}},
      {"plain aliases own", plain_aliases(10, std::nullopt), {200, 201}},
      {"plain aliases kind 1", plain_aliases(10, 1), {203}},
      {"constrained aliases own", constrained_aliases(10, std::nullopt), {300, 301}},
      {"constrained aliases kind 1", constrained_aliases(10, 1), {}},
      {"plain aliases of class", plain_aliases_of_feature_class(10), {200, 201, 203}},
      {"plain aliases of class 11", plain_aliases_of_feature_class(11), {}},
  };
  for (const auto& e : expectations) {
    auto ids = firsts(e.statement);
    if (e.name.starts_with("constrained") || e.name.starts_with("plain")) {
      std::ranges::sort(ids); // no stated order
    }
    EXPECT_EQ(ids, e.ids) << e.name;
  }
  std::vector<std::int64_t> classes;
  for (const Row& r : load(attributes_of_feature_classes({11, 10}))) {
    classes.push_back(sv::int_at(r, 3).value());
  }
  std::ranges::sort(classes);
  EXPECT_EQ(classes, (std::vector<std::int64_t>{10, 10, 10, 10, 10, 11}));
}

TEST_P(AttributeStatementsOnSchema, AliasMapsByOrderingThenName) {
  seed();
  // 203 'a' (kind 1, ordering 0), then 201 'a' and 200 'b' (ordering 1).
  EXPECT_EQ(names(alias_map(10)), (std::vector<std::string>{"a", "a", "b"}));
  // Both aliased constrained columns of 'b'.
  std::vector<std::string> aliases;
  for (const Row& r : load(constrained_alias_map(10))) {
    aliases.push_back(sv::text_at(r, 0).value() + ":" + sv::text_at(r, 1).value());
  }
  std::ranges::sort(aliases);
  EXPECT_EQ(aliases, (std::vector<std::string>{"b:V1", "b:V2"}));
}

TEST_P(AttributeStatementsOnSchema, GreatestOrderingAndConstrainedTypes) {
  seed();
  const auto greatest = [&](std::int64_t fc, SubfeatureKind kind) {
    const auto rows = load(greatest_attribute_ordering(fc, kind));
    EXPECT_EQ(rows.size(), 1U);
    return rows.empty() ? std::nullopt : sv::opt_int_at(rows[0], 0).value();
  };
  EXPECT_EQ(greatest(10, std::nullopt), 1);
  EXPECT_EQ(greatest(10, 1), 5);
  EXPECT_EQ(greatest(11, 1), std::nullopt); // one row holding NULL
  std::vector<std::int64_t> types;
  for (const Row& r : load(constrained_value_types(10, 1))) {
    types.push_back(sv::int_at(r, 0).value());
  }
  EXPECT_EQ(types, (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(load(constrained_value_types(10, 7)).empty());
}

TEST_P(AttributeStatementsOnSchema, RowsReadIntoTheirRecords) {
  seed();
  std::vector<FeatureAttribute> attributes;
  for (const Row& r : load(load_attributes(attributes_with_ids({203, 202})))) {
    attributes.push_back(read_attribute(r).value());
  }
  // Both have ordering 0: by name.
  EXPECT_EQ(attributes, (std::vector<FeatureAttribute>{{203, "a", 3, 10, 1, 0},
                                                       {202, "c", 3, 10, std::nullopt, 0}}));
  const auto constrained = load(constrained_fields_of_attributes({203}));
  ASSERT_EQ(constrained.size(), 1U);
  auto data = read_constrained_data(constrained[0]);
  ASSERT_TRUE(data) << data.error().full();
  EXPECT_EQ(wuv::text::to_readable(*data),
            "ConstrainedAttributeData { field: ConstrainedAttributeField { id: 302, "
            "feature_attribute_id: Some(203), constrained_table: Some(1), value_column_name: "
            "\"v3\", value_datatype: 4, value_is_nullable: false, element_property_id: None }, "
            "table: ConstrainedTableOfField { id: 1, url: \"db://x\", url_id: 1, schema_name: "
            "\"s\", table_name: \"t\", key_column_name: \"k\", key_datatype: 1 } }");
  std::vector<AliasRow> own;
  for (const Row& r : load(plain_aliases(10, std::nullopt))) {
    own.push_back(read_alias_row(r).value());
  }
  std::ranges::sort(own, {}, &AliasRow::id);
  EXPECT_EQ(own, (std::vector<AliasRow>{{200, "B", WebAccessLevel::Public, 1},
                                        {201, "A", WebAccessLevel::Partner, 1}}));
  std::vector<AliasMapRow> map;
  for (const Row& r : load(alias_map(10))) map.push_back(read_alias_map_row(r).value());
  EXPECT_EQ(map, (std::vector<AliasMapRow>{{"a", "wa", WebAccessLevel::Private, 0},
                                           {"a", "A", WebAccessLevel::Partner, 1},
                                           {"b", "B", WebAccessLevel::Public, 1}}));
  std::vector<FeatureAttributeAlias> plain;
  for (const Row& r : load(plain_aliases_of_feature_class(10))) {
    plain.push_back(read_plain_alias(r).value());
  }
  std::ranges::sort(plain, {}, &FeatureAttributeAlias::feature_attribute_id);
  EXPECT_EQ(plain, (std::vector<FeatureAttributeAlias>{{200, "B", WebAccessLevel::Public},
                                                       {201, "A", WebAccessLevel::Partner},
                                                       {203, "wa", WebAccessLevel::Private}}));
}

TEST(AttributeRows, UnknownWebAccessLevelFailsTheRow) {
  const Row row{{SqlValue{std::int64_t{200}}, SqlValue{std::string("B")},
                 SqlValue{std::int64_t{3}}, SqlValue{std::int64_t{1}}}};
  auto alias = read_alias_row(row);
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error().display(), "Invalid enum value 3");
  const Row wide{{SqlValue{std::int64_t{1}}, SqlValue{std::string("a")},
                  SqlValue{std::int64_t{70000}}, SqlValue{std::int64_t{10}},
                  SqlValue{sv::Null{sv::SqlType::Integer}}, SqlValue{std::int64_t{0}}}};
  auto attribute = read_attribute(wide);
  ASSERT_FALSE(attribute);
  EXPECT_EQ(attribute.error().display(), "column 2 holds 70000, beyond 16 bits");
}

WUV_INSTANTIATE_BACKEND_TESTS(AttributeStatementsOnSchema);

} // namespace
} // namespace wuv_database::statements::attributes
