#include "wuv_database/statements/polygon_sets.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::polygon_sets {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;
using sv::SqlValue;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

using namespace testing::values;

const std::string kPolygons = "[{\"points\":[{\"x\":0,\"y\":0},{\"x\":1,\"y\":0},{\"x\":0,\"y\":1},"
                              "{\"x\":0,\"y\":0}]}]";
const std::string kTypes = "[\"Outer\"]";

ExtensiblePolygons triangle(std::optional<std::pair<double, double>> height) {
  return ExtensiblePolygons{{Polygon{{Point2{0, 0}, Point2{1, 0}, Point2{0, 1}, Point2{0, 0}}}},
                            {PolygonType::Outer},
                            height};
}

TEST(PolygonColumn, ReadsEveryStoredForm) {
  struct Case {
    std::string name;
    std::string text;
    ExtensiblePolygons expected;
  };
  for (const Case& k : std::vector<Case>{
           {"WrittenOrder",
            "{\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes + ",\"height\":[1,2]}",
            triangle(std::pair{1.0, 2.0})},
           {"ReversedOrder",
            "{\"height\":[1,2],\"polygon_types\":" + kTypes + ",\"polygons\":" + kPolygons + "}",
            triangle(std::pair{1.0, 2.0})},
           {"NoHeight", "{\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes + "}",
            triangle(std::nullopt)},
           {"NoHeightTrailingBlanks",
            "{\"polygon_types\":" + kTypes + ",\"polygons\":" + kPolygons + "} \r\n",
            triangle(std::nullopt)},
           {"NullHeight",
            "{\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes + ",\"height\":null}",
            triangle(std::nullopt)},
           {"ExtraMember",
            "{\"comment\":{\"a\":[1]},\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes +
                "}",
            triangle(std::nullopt)},
           {"ArrayForm", "[" + kPolygons + "," + kTypes + ",[3,4]]", triangle(std::pair{3.0, 4.0})},
           {"TrailingLineFeed", "[" + kPolygons + "," + kTypes + ",null]\n", triangle(std::nullopt)},
       }) {
    SCOPED_TRACE(k.name);
    const auto read = read_polygon_column(k.text);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, k.expected);
  }
}

TEST(PolygonColumn, RefusesWhatIsNoPolygonSet) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  for (const Case& k : std::vector<Case>{
           {"PolygonsTwice",
            "{\"polygons\":" + kPolygons + ",\"polygons\":" + kPolygons + ",\"polygon_types\":" +
                kTypes + "}",
            "duplicate field `polygons`"},
           {"HeightTwice",
            "{\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes +
                ",\"height\":null,\"height\":null}",
            "duplicate field `height`"},
           {"NoTypes", "{\"polygons\":" + kPolygons + "}", "missing field `polygon_types`"},
           {"TwoElements", "[" + kPolygons + "," + kTypes + "]",
            "invalid length 2, expected struct ExtensiblePolygons with 3 elements"},
           {"FourElements", "[" + kPolygons + "," + kTypes + ",null,1]",
            "invalid length 4, expected struct ExtensiblePolygons with 3 elements"},
           {"TrailingText",
            "{\"polygons\":" + kPolygons + ",\"polygon_types\":" + kTypes + "} x", ""},
           {"TrailingTextNoHeight", "[" + kPolygons + "," + kTypes + ",null];", ""},
           {"Number", "5", "invalid type: integer `5`, expected struct ExtensiblePolygons"},
           {"TooDeep", "{\"comment\":" + std::string(200, '[') + std::string(200, ']') + "}",
            "recursion limit exceeded"},
       }) {
    SCOPED_TRACE(k.name);
    const auto read = read_polygon_column(k.text);
    ASSERT_FALSE(read);
    if (!k.message.empty()) {
      EXPECT_EQ(read.error().root_display(), k.message);
    }
  }
}

TEST(EmbeddedConditions, RenderAsWrittenInTheCatalogue) {
  for (const testing::StatementCase& k : std::vector<testing::StatementCase>{
           {"GeometryIdTest", geometry_id_is(4), "(geometries.id = ?)", {i64(4)}, true},
           {"NodeLinkAnchor", node_link_anchor(9, NodeLinkTarget::Geometry),
            "((node_links.ref_id = ?) AND (node_links.target_type = ?))",
            {i64(9), SqlValue{std::int16_t{1}}}, true},
           {"FlagSwitch", flags_switch(true, false), "(? = ?)", {SqlValue{true}, SqlValue{false}},
            true},
           {"TaskOwner", background_task_owner_is(3), "(backie_tasks.user_id = ?)",
            {SqlValue{std::int32_t{3}}}, true},
           {"TaskList", background_task_select_list(),
            "backie_tasks.id, backie_tasks.task_name, backie_tasks.queue_name, "
            "backie_tasks.uniq_hash, backie_tasks.payload, backie_tasks.timeout_msecs, "
            "backie_tasks.created_at, backie_tasks.scheduled_at, backie_tasks.running_at, "
            "backie_tasks.done_at, backie_tasks.error_info, backie_tasks.retries, "
            "backie_tasks.max_retries, backie_tasks.backoff_mode, backie_tasks.user_id",
            {}, true},
           {"ValueListing", value_listing_select_list(),
            "geometries.id, geometries.name, feature_attributes.id, feature_attributes.name, "
            "feature_attributes.property_type, feature_attributes.feature_class, "
            "feature_attributes.for_subfeature_kind, feature_attributes.ordering, "
            "constrained_attribute_table.id, constrained_urls.url, constrained_urls.id, "
            "constrained_attribute_table.schema_name, constrained_attribute_table.table_name, "
            "constrained_attribute_table.key_column_name, constrained_attribute_table.key_datatype, "
            "constrained_attribute_fields.id, constrained_attribute_fields.feature_attribute_id, "
            "constrained_attribute_fields.constrained_table, "
            "constrained_attribute_fields.value_column_name, "
            "constrained_attribute_fields.value_datatype, "
            "constrained_attribute_fields.value_is_nullable, "
            "constrained_attribute_fields.element_property_id, "
            "feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
            "feature_attribute_values.value, feature_attribute_values.version",
            {}, true},
           {"RuntimeColumnWithSchema", runtime_column({"wells", "geo"}, "depth"), "geo.wells.depth",
            {}, false},
           {"RuntimeColumn", runtime_column({"wells", std::nullopt}, "depth"), "wells.depth", {},
            false},
       }) {
    testing::expect_renders(k);
    EXPECT_FALSE(sql::is_empty(k.statement)) << k.name;
  }
  const auto oracle = sql::render(runtime_column({"wells", "geo"}, "depth"), Dialect::Oracle);
  ASSERT_TRUE(oracle);
  EXPECT_EQ(oracle->sql, "\"GEO\".\"WELLS\".\"DEPTH\"");
}

class EmbeddedConditionsOnBackends : public testing::MigratedBackendTest {};

TEST_P(EmbeddedConditionsOnBackends, RunInsideStatements) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("u");
  const auto fc = rows.feature_class(owner, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto link = rows.node_link(g, 1);
  const auto def = [](std::string_view name) -> const sql::TableDef& {
    return schema::table_def(name);
  };
  const auto ids = [&](const Fragment& statement) {
    auto s = sql::render(statement, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    auto loaded = c.load(*s);
    if (!loaded) throw std::runtime_error(loaded.error().display() + " in " + s->sql);
    std::vector<std::int64_t> out;
    for (const auto& row : *loaded) out.push_back(*sv::int_at(row, 0));
    return out;
  };
  EXPECT_EQ(ids(sql::select(sql::column(def("geometries"), "id"))
                    .from(sql::table(def("geometries")))
                    .where(geometry_id_is(g))),
            std::vector<std::int64_t>{g});
  EXPECT_EQ(ids(sql::select(sql::column(def("node_links"), "id"))
                    .from(sql::table(def("node_links")))
                    .where(node_link_anchor(g, NodeLinkTarget::Geometry))
                    .where(flags_switch(true, true))),
            std::vector<std::int64_t>{link});
  EXPECT_TRUE(ids(sql::select(sql::column(def("node_links"), "id"))
                      .from(sql::table(def("node_links")))
                      .where(node_link_anchor(g, NodeLinkTarget::Element)))
                  .empty());
  EXPECT_TRUE(ids(sql::select(sql::column(def("node_links"), "id"))
                      .from(sql::table(def("node_links")))
                      .where(flags_switch(true, false)))
                  .empty());
  EXPECT_TRUE(ids(sql::select(background_task_select_list())
                      .from(sql::table(def("backie_tasks")))
                      .where(background_task_owner_is(owner)))
                  .empty());
  // The value listing's source: geometries with their attributes, optional constrained
  // definitions and values.
  const Fragment source = sql::left_outer_join(
      sql::left_outer_join(
          sql::left_outer_join(
              sql::left_outer_join(
                  sql::inner_join(sql::table(def("geometries")), sql::table(def("feature_attributes")),
                                  sql::eq(sql::column(def("feature_attributes"), "feature_class"),
                                          sql::column(def("geometries"), "feature_class"))),
                  sql::table(def("constrained_attribute_fields")),
                  sql::eq(sql::column(def("constrained_attribute_fields"), "feature_attribute_id"),
                          sql::column(def("feature_attributes"), "id"))),
              sql::table(def("constrained_attribute_table")),
              sql::eq(sql::column(def("constrained_attribute_fields"), "constrained_table"),
                      sql::column(def("constrained_attribute_table"), "id"))),
          sql::table(def("constrained_urls")),
          sql::eq(sql::column(def("constrained_attribute_table"), "connection_url"),
                  sql::column(def("constrained_urls"), "id"))),
      sql::table(def("feature_attribute_values")),
      sql::and_(sql::eq(sql::column(def("feature_attribute_values"), "geometry"),
                        sql::column(def("geometries"), "id")),
                sql::eq(sql::column(def("feature_attribute_values"), "feature_attribute"),
                        sql::column(def("feature_attributes"), "id"))));
  rows.run("INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ('a', 1, $1)",
           {fc});
  EXPECT_EQ(ids(sql::select(value_listing_select_list()).from(source).where(geometry_id_is(g))),
            std::vector<std::int64_t>{g});
}

WUV_INSTANTIATE_BACKEND_TESTS(EmbeddedConditionsOnBackends);

} // namespace
} // namespace wuv_database::statements::polygon_sets
