#include "wuv_database/statements/constrained_urls.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::constrained_urls {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;

using Case = testing::StatementCase;

const std::string kGeometryColumns =
    "geometries.id, geometries.name, geometries.geometry_type, geometries.created_at, geometries.updated_at, "
    "geometries.bbox, geometries.origin_u, geometries.origin_v, geometries.origin_w, geometries.feature_class, "
    "geometries.next_point_index";

class ConstrainedUrlNotation : public ::testing::TestWithParam<Case> {};

TEST_P(ConstrainedUrlNotation, TextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_renders(k);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ConstrainedUrlNotation,
    ::testing::Values(
        Case{"AllUrls",
             all_constrained_urls(),
             "SELECT constrained_urls.id, constrained_urls.url, constrained_urls.database_type FROM constrained_urls",
             {},
             true},
        // The URL is :in0 and the row limit :in1; the text ends with the blank after ONLY.
        Case{"UrlByText",
             constrained_url_by_text("postgresql://db/x"),
             "SELECT constrained_urls.id, constrained_urls.url, constrained_urls.database_type FROM "
             "constrained_urls WHERE (constrained_urls.url = ?) FETCH FIRST ? ROWS ONLY ",
             {std::string("postgresql://db/x"), std::int64_t{1}},
             true},
        Case{"DeleteFeatureAttribute",
             delete_feature_attribute(17),
             "DELETE FROM feature_attributes WHERE (feature_attributes.id = ?)",
             {std::int64_t{17}},
             true},
        Case{"GeometriesWithTheirParent",
             select_lists::geometry_select_list(),
             kGeometryColumns + ", subgeometry_versions.parent_geometry_id",
             {},
             true},
        Case{"GeometryIdsWithAttributeValues",
             geometry_ids_with_attribute_values_select_list(),
             "geometries.id, feature_attributes.id, feature_attributes.name, feature_attributes.property_type, "
             "feature_attributes.feature_class, feature_attributes.for_subfeature_kind, feature_attributes.ordering, "
             "feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
             "feature_attribute_values.value, feature_attribute_values.version",
             {},
             true}),
    [](const auto& info) { return info.param.name; });

TEST(ConstrainedUrlInsert, UrlAndKindReturningTheRow) {
  const auto query = insert_constrained_url("postgresql://db/x", 1, "Postgresql");
  testing::expect_statement(sql::render(query, Dialect::Notation),
                            "INSERT INTO constrained_urls (url, database_type) VALUES (?, ?) RETURNING "
                            "constrained_urls.id, constrained_urls.url, constrained_urls.database_type "
                            "INTO :out0, :out1, :out2",
                            {std::string("postgresql://db/x"), std::int16_t{1}}, true);
  auto rendered = sql::render(query, Dialect::Postgres);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(sv::binds_text(rendered->binds), "[\"postgresql://db/x\", Postgresql]");
}

TEST(ConstrainedUrlOracle, UrlThenRowLimit) {
  auto statement = sql::render(constrained_url_by_text("u"), Dialect::Oracle);
  ASSERT_TRUE(statement) << statement.error().display();
  EXPECT_THAT(statement->sql,
              ::testing::EndsWith("WHERE (\"CONSTRAINED_URLS\".\"URL\" = :in0) FETCH FIRST :in1 ROWS ONLY "));
}

// ---- Execution on the migrated schema -----------------------------------------------------

class ConstrainedUrlExecution : public testing::MigratedBackendTest {
protected:
  template <class Query> sv::Statement rendered(const Query& query, Dialect dialect) {
    auto statement = sql::render(query, dialect);
    if (!statement) throw std::runtime_error(statement.error().display());
    return *statement;
  }
  const sql::TableDef& def(std::string_view name) { return schema::table_def(name); }
};

TEST_P(ConstrainedUrlExecution, ReadsAllAndOneByItsText) {
  auto c = migrated_connection();
  for (const auto& [url, type] : {std::pair{"postgresql://a/b", 1}, std::pair{"oracle://c", 3}}) {
    auto stored = c.execute(rendered(sql::insert_into(def("constrained_urls"))
                                         .required("url", sv::Bind{std::string(url)})
                                         .required("database_type", sv::Bind{std::int16_t(type)}),
                                     c.dialect()));
    ASSERT_TRUE(stored) << stored.error().display();
  }
  auto all = c.load(rendered(all_constrained_urls(), c.dialect()));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  auto one = c.load(rendered(constrained_url_by_text("oracle://c"), c.dialect()));
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(*sv::text_at(one->front(), 1), "oracle://c");
  EXPECT_EQ(*sv::int_at(one->front(), 2), 3);
  // Byte-wise: a URL that differs in case only is not stored.
  auto none = c.load(rendered(constrained_url_by_text("ORACLE://c"), c.dialect()));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
}

TEST_P(ConstrainedUrlExecution, DeletingAnAttributeReportsTheRowsGone) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int64_t fc = t.feature_class(1, "wells");
  auto attribute = helper::inserts::insert(c, helper::inserts::NewFeatureAttribute{"depth", 1, fc, std::nullopt, 0});
  ASSERT_TRUE(attribute) << attribute.error().display();
  const auto statement = rendered(delete_feature_attribute(*sv::int_at(*attribute, 0)), c.dialect());
  EXPECT_EQ(c.execute(statement).value_or(99), 1u);
  EXPECT_EQ(c.execute(statement).value_or(99), 0u);
  EXPECT_EQ(count(c, "feature_attributes"), 0);
}

TEST_P(ConstrainedUrlExecution, SelectListsReadParentsAndValues) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int64_t fc = t.feature_class(1, "wells");
  const std::int64_t parent = t.geometry(fc, "parent");
  const std::int64_t child = t.geometry(fc, "child");
  const std::int64_t version = t.version(parent);
  t.subgeometry(child, parent, version);

  const sql::Column geometry_id = sql::column(def("geometries"), "id");
  const auto with_parent =
      sql::select(select_lists::geometry_select_list())
          .from(sql::left_outer_join(sql::table(def("geometries")), sql::table(def("subgeometry_versions")),
                                     sql::eq(sql::column(def("subgeometry_versions"), "subgeometry_id"), geometry_id)))
          .order_by(geometry_id);
  auto rows = c.load(rendered(with_parent, c.dialect()));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  ASSERT_EQ((*rows)[0].values.size(), 12u);
  EXPECT_EQ(*sv::text_at((*rows)[0], 1), "parent");
  EXPECT_EQ(*sv::opt_int_at((*rows)[0], 11), std::nullopt);
  EXPECT_EQ(*sv::opt_int_at((*rows)[1], 11), parent);

  auto attribute = helper::inserts::insert(c, helper::inserts::NewFeatureAttribute{"depth", 1, fc, std::nullopt, 4});
  ASSERT_TRUE(attribute) << attribute.error().display();
  const std::int64_t attribute_id = *sv::int_at(*attribute, 0);
  t.run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) VALUES ($1, $2, $3, $4)",
        {attribute_id, parent, std::string("{\"Float\":2.5}"), version});
  const auto values =
      sql::select(geometry_ids_with_attribute_values_select_list())
          .from(sql::inner_join(
              sql::inner_join(sql::table(def("geometries")), sql::table(def("feature_attribute_values")),
                              sql::eq(sql::column(def("feature_attribute_values"), "geometry"), geometry_id)),
              sql::table(def("feature_attributes")),
              sql::eq(sql::column(def("feature_attribute_values"), "feature_attribute"),
                      sql::column(def("feature_attributes"), "id"))));
  auto read = c.load(rendered(values, c.dialect()));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 1u);
  const sv::Row& row = read->front();
  ASSERT_EQ(row.values.size(), 11u);
  EXPECT_EQ(*sv::int_at(row, 0), parent);
  EXPECT_EQ(*sv::int_at(row, 1), attribute_id);
  EXPECT_EQ(*sv::text_at(row, 2), "depth");
  EXPECT_EQ(*sv::int_at(row, 6), 4);
  EXPECT_EQ(*sv::int_at(row, 7), attribute_id);
  EXPECT_EQ(*sv::int_at(row, 8), parent);
  EXPECT_EQ(*sv::text_at(row, 9), "{\"Float\":2.5}");
  EXPECT_EQ(*sv::int_at(row, 10), version);
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedUrlExecution);

} // namespace
} // namespace wuv_database::statements::constrained_urls
