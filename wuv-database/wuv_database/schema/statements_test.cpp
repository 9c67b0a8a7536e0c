#include "wuv_database/schema/statements.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::schema::statements {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Null;
using wuv_database_core::sql_value::SqlType;
using wuv_database_core::sql_value::SqlValue;
using wuv_database_core::sql::Dialect;

using namespace testing::values;

using Case = testing::StatementCase;

const std::string kVisibleHead =
    "SELECT feature_classes.id FROM feature_classes WHERE ((feature_classes.id IN (SELECT "
    "fc_rights.fc_id FROM fc_rights WHERE (((fc_rights.user_id = ?) OR (fc_rights.group_id IN "
    "(SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE ((user_is_member_of_group.user_id = "
    "?) OR (groups.mapped_user_id = ?))))) AND ";
const std::string kValueJoin =
    "((feature_attribute_values.geometry = geometries.id) AND "
    "(feature_attribute_values.feature_attribute = feature_attributes.id))";
const std::string kNamedKind =
    "((feature_attributes.for_subfeature_kind = (SELECT subfeature_kinds_for_feature_class.id "
    "FROM subfeature_kinds_for_feature_class WHERE ((subfeature_kinds_for_feature_class.name = "
    "?) AND (subfeature_kinds_for_feature_class.fc_id = ?)) FETCH FIRST ? ROWS ONLY )) OR "
    "(feature_attributes.name = ?))";

std::vector<Case> cases() {
  return {
      // Geometries, versions, grids, hulls and locks.
      {"BoundingBoxByKey", bounding_box_by_key(42),
       "SELECT bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
       "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
       "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, "
       "bounding_boxes.w3 FROM bounding_boxes WHERE (bounding_boxes.id = ?) FETCH FIRST ? ROWS "
       "ONLY ",
       {i64(42), i64(1)}, true},
      {"LatestVersionOfGeometry", latest_version_of_geometry(7),
       "SELECT versions.id, versions.created_at, versions.geometry_id, versions.commit_id FROM "
       "versions WHERE (versions.geometry_id = ?) ORDER BY versions.id DESC FETCH FIRST ? ROWS "
       "ONLY ",
       {i64(7), i64(1)}, true},
      {"HullOfGeometryVersion", hull_of_geometry_version(3, 4),
       "SELECT geometry_hulls.id, geometry_hulls.geometry_id, geometry_hulls.version_id, "
       "geometry_hulls.backend, geometry_hulls.created_at, geometry_hulls.file_size, "
       "geometry_hulls.file_name FROM geometry_hulls WHERE ((geometry_hulls.geometry_id = ?) AND "
       "(geometry_hulls.version_id = ?)) FETCH FIRST ? ROWS ONLY ",
       {i64(3), i64(4), i64(1)}, true},
      {"OpenLocksOfGeometry", open_locks_of_geometry(5),
       "SELECT locks.secret, locks.comment, locks.created_at, locks.closed_at, "
       "locks.geometry_id, locks.bbox, locks.owner_id, locks.parent_version, "
       "locks.safe_area_bbox, locks.safe_area_width, locks.polygon, locks.safe_area_polygon "
       "FROM locks WHERE ((locks.geometry_id = ?) AND (locks.closed_at IS NULL))",
       {i64(5)}, true},
      {"GridPointsByKeys", grid_points_by_keys({1, 2}),
       "SELECT grid_points.id, grid_points.c1, grid_points.c2, grid_points.c3 FROM grid_points "
       "WHERE (grid_points.id IN (?, ?))",
       {i64(1), i64(2)}, false},
      {"GridPointsOfNoKeysSelectNothing", grid_points_by_keys({}),
       "SELECT grid_points.id, grid_points.c1, grid_points.c2, grid_points.c3 FROM grid_points "
       "WHERE (1=0)",
       {}, true},
      {"GridGeometryOfGeometryOrSubgeometry", grid_geometry_of_geometry_or_subgeometry(10, 20),
       "SELECT grid_geometries.id, grid_geometries.geometry_id, grid_geometries.lower_bound, "
       "grid_geometries.upper_bound, grid_geometries.region_flags_esize, "
       "grid_geometries.axis_u_c1, grid_geometries.axis_u_c2, grid_geometries.axis_u_c3, "
       "grid_geometries.axis_v_c1, grid_geometries.axis_v_c2, grid_geometries.axis_v_c3, "
       "grid_geometries.axis_w_c1, grid_geometries.axis_w_c2, grid_geometries.axis_w_c3, "
       "grid_geometries.node_flags_esize, grid_geometries.prop_alignment, "
       "grid_geometries.region_flags_offset, grid_geometries.region_flags_bit_length FROM "
       "grid_geometries WHERE ((grid_geometries.geometry_id = ?) OR (grid_geometries.geometry_id "
       "= (SELECT subgeometry_versions.subgeometry_id FROM subgeometry_versions WHERE "
       "(subgeometry_versions.parent_geometry_id = ?) FETCH FIRST ? ROWS ONLY ))) FETCH FIRST ? "
       "ROWS ONLY ",
       {i64(10), i64(20), i64(1), i64(1)}, true},
      {"NextPointIndex", set_next_point_index(12, 9),
       "UPDATE geometries SET next_point_index = ? WHERE (geometries.id = ?)",
       {i64(12), i64(9)}, false},
      {"AbsentNextPointIndexBindsNull", set_next_point_index(std::nullopt, 9),
       "UPDATE geometries SET next_point_index = ? WHERE (geometries.id = ?)",
       {Null{SqlType::BigInt}, i64(9)}, false},
      {"FeatureClassesUsingSrs", count_feature_classes_using_srs(4326),
       "SELECT COUNT(*) FROM feature_classes WHERE (feature_classes.srs = ?)", {i32(4326)}, true},
      {"SrsOfFeatureClassesWithCode", set_srs_of_feature_classes_with_code(3, "EPSG", "4326"),
       "UPDATE feature_classes SET srs = ? WHERE ((feature_classes.crs_code_type = ?) AND "
       "(feature_classes.crs_code_name = ?))",
       {i32(3), text("EPSG"), text("4326")}, false},
      {"AbsentSrsBindsNull", set_srs_of_feature_classes_with_code(std::nullopt, "EPSG", "1"),
       "UPDATE feature_classes SET srs = ? WHERE ((feature_classes.crs_code_type = ?) AND "
       "(feature_classes.crs_code_name = ?))",
       {Null{SqlType::Integer}, text("EPSG"), text("1")}, false},
      // Feature attribute values.
      {"AttributeValuesExcept", attribute_values_of_version_except(1, 2, {3, 4}),
       "SELECT feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
       "feature_attribute_values.value, feature_attribute_values.version FROM "
       "feature_attribute_values WHERE (((feature_attribute_values.geometry = ?) AND "
       "(feature_attribute_values.version = ?)) AND (feature_attribute_values.feature_attribute "
       "NOT IN (?, ?)))",
       {i64(1), i64(2), i64(3), i64(4)}, false},
      {"AttributeValuesExceptNothing", attribute_values_of_version_except(1, 2, {}),
       "SELECT feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
       "feature_attribute_values.value, feature_attribute_values.version FROM "
       "feature_attribute_values WHERE (((feature_attribute_values.geometry = ?) AND "
       "(feature_attribute_values.version = ?)) AND (1=1))",
       {i64(1), i64(2)}, true},
      // Users, groups and rights.
      {"AllUsers", all_users(), "SELECT users.id, users.username, users.access_level FROM users",
       {}, true},
      {"AllGroups", all_groups(), "SELECT groups.id, groups.group_name FROM groups", {}, true},
      {"MembersOfGroup", members_of_group(6),
       "SELECT users.id, users.username, users.access_level FROM (users INNER JOIN "
       "user_is_member_of_group ON ((users.id = user_is_member_of_group.user_id) AND "
       "(user_is_member_of_group.group_id = ?)))",
       {i32(6)}, true},
      {"GroupsOfUser", groups_of_user(5),
       "SELECT groups.id, groups.group_name FROM (groups INNER JOIN user_is_member_of_group ON "
       "((user_is_member_of_group.group_id = groups.id) AND (user_is_member_of_group.user_id = "
       "?)))",
       {i32(5)}, true},
      {"UsersMappedToGroupsOfUser", users_mapped_to_groups_of_user(5),
       "SELECT users.id, users.username, users.access_level FROM ((users INNER JOIN groups ON "
       "(users.id = groups.mapped_user_id)) INNER JOIN user_is_member_of_group ON "
       "((user_is_member_of_group.group_id = groups.id) AND (user_is_member_of_group.user_id = "
       "?)))",
       {i32(5)}, true},
      {"FeatureClassesVisibleTo",
       feature_classes_visible_to(5, {AccessLevel::Reader, AccessLevel::Modeler}),
       kVisibleHead + "(fc_rights.access_level IN (?, ?))))) OR (feature_classes.owner = ?))",
       {i32(5), i32(5), i32(5), i16(2), i16(4), i32(5)}, false},
      {"OwnedFeatureClassesOnlyWithoutLevels", feature_classes_visible_to(5, {}),
       kVisibleHead + "(1=0)))) OR (feature_classes.owner = ?))",
       {i32(5), i32(5), i32(5), i32(5)}, true},
      {"ElementsVisibleTo", elements_visible_to(5, {AccessLevel::Admin}),
       "SELECT elements.id FROM elements WHERE ((elements.id IN (SELECT "
       "element_rights.element_id FROM element_rights WHERE (((element_rights.user_id = ?) OR "
       "(element_rights.group_id IN (SELECT groups.id FROM (groups INNER JOIN "
       "user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id)) WHERE "
       "((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = ?))))) AND "
       "(element_rights.access_level IN (?))))) OR (elements.owner_id = ?))",
       {i32(5), i32(5), i32(5), i16(8), i32(5)}, false},
      // Model-management tree.
      {"RenameElementProperty", rename_element_property(3, "depth"),
       "UPDATE element_properties SET name = ? WHERE (element_properties.id = ?)",
       {text("depth"), i64(3)}, false},
      {"RenameElement", rename_element(3, "wells"),
       "UPDATE elements SET label = ? WHERE (elements.id = ?)", {text("wells"), i64(3)}, false},
      {"HandElementPropertyTo", hand_element_property_to(3, 7),
       "UPDATE element_properties SET owner_id = ? WHERE (element_properties.id = ?)",
       {i32(7), i64(3)}, false},
      {"MoveElementProperty", move_element_property(3, 2),
       "UPDATE element_properties SET ordering = ? WHERE (element_properties.id = ?)",
       {i32(2), i64(3)}, false},
      {"DeleteElementProperty", delete_element_property(3),
       "DELETE FROM element_properties WHERE (element_properties.id = ?)", {i64(3)}, true},
      {"DeleteElement", delete_element(3), "DELETE FROM elements WHERE (elements.id = ?)",
       {i64(3)}, true},
      {"DeletePropertyValueOfElementLink", delete_property_value_of_element_link(1, 2),
       "DELETE FROM element_property_values WHERE ((element_property_values.element_link_id = "
       "?) AND (element_property_values.element_property_id = ?))",
       {i64(1), i64(2)}, true},
      {"DeleteNodeLink", delete_node_link(3), "DELETE FROM node_links WHERE (node_links.id = ?)",
       {i64(3)}, true},
      // Colour maps, colour scales and colour schemes.
      {"AllColormaps", all_colormaps(),
       "SELECT colormaps.id, colormaps.name, colormaps.nodata_color_red, "
       "colormaps.nodata_color_green, colormaps.nodata_color_blue, colormaps.regex, "
       "colormaps.access_level, colormaps.nodata_is_transparent, colormaps.map_type, "
       "colormaps.updated_at FROM colormaps",
       {}, true},
      {"DeleteColormapConstraint", delete_colormap_constraint(4),
       "DELETE FROM colormap_constraints WHERE (colormap_constraints.colormap_id = ?)", {i64(4)},
       true},
      {"AllDynamicColorScales", all_dynamic_color_scales(),
       "SELECT dynamic_color_scales.id, dynamic_color_scales.label, "
       "dynamic_color_scales.ndv_color_red, dynamic_color_scales.ndv_color_green, "
       "dynamic_color_scales.ndv_color_blue, dynamic_color_scales.ndv_color_alpha, "
       "dynamic_color_scales.scale_type, dynamic_color_scales.regex, "
       "dynamic_color_scales.ndv_color_dominates, dynamic_color_scales.ndv_label, "
       "dynamic_color_scales.access_level FROM dynamic_color_scales",
       {}, true},
      {"IntervalsOfDynamicColorScales", intervals_of_dynamic_color_scales({1}),
       "SELECT dynamic_color_value_intervals.id, dynamic_color_value_intervals.dyncs_id, "
       "dynamic_color_value_intervals.label, dynamic_color_value_intervals.color_red, "
       "dynamic_color_value_intervals.color_green, dynamic_color_value_intervals.color_blue, "
       "dynamic_color_value_intervals.color_alpha, dynamic_color_value_intervals.to_value FROM "
       "dynamic_color_value_intervals WHERE (dynamic_color_value_intervals.dyncs_id IN (?))",
       {i64(1)}, false},
      {"QuantumsOfDynamicColorScales", quantums_of_dynamic_color_scales({1, 2}),
       "SELECT dynamic_color_value_quantums.id, dynamic_color_value_quantums.dyncs_id, "
       "dynamic_color_value_quantums.label, dynamic_color_value_quantums.color_red, "
       "dynamic_color_value_quantums.color_green, dynamic_color_value_quantums.color_blue, "
       "dynamic_color_value_quantums.color_alpha, dynamic_color_value_quantums.value, "
       "dynamic_color_value_quantums.ordering FROM dynamic_color_value_quantums WHERE "
       "(dynamic_color_value_quantums.dyncs_id IN (?, ?))",
       {i64(1), i64(2)}, false},
      {"DeleteDynamicColorScaleConstraint", delete_dynamic_color_scale_constraint(4),
       "DELETE FROM dynamic_color_scale_constraints WHERE "
       "(dynamic_color_scale_constraints.dyncs_id = ?)",
       {i64(4)}, true},
      {"QuantaOfNoColorSchemes", quanta_of_color_schemes({}),
       "SELECT color_scheme_quanta.id, color_scheme_quanta.color_scheme_id, "
       "color_scheme_quanta.color_red, color_scheme_quanta.color_green, "
       "color_scheme_quanta.color_blue, color_scheme_quanta.ordering FROM color_scheme_quanta "
       "WHERE (1=0)",
       {}, true},
      {"SegmentsOfColorSchemes", segments_of_color_schemes({5}),
       "SELECT color_scheme_segments.id, color_scheme_segments.color_scheme_id, "
       "color_scheme_segments.to_value, color_scheme_segments.to_color_red, "
       "color_scheme_segments.to_color_green, color_scheme_segments.to_color_blue FROM "
       "color_scheme_segments WHERE (color_scheme_segments.color_scheme_id IN (?))",
       {i64(5)}, false},
      // Commits and constrained attribute tables.
      {"AllCommits", all_commits(),
       "SELECT commits.id, commits.commit_message, commits.created_at, commits.committed_by "
       "FROM commits",
       {}, true},
      {"ConstrainedAttributeTablesByKeys", constrained_attribute_tables_by_keys({1, 2}),
       "SELECT constrained_attribute_table.id, constrained_attribute_table.connection_url, "
       "constrained_attribute_table.schema_name, constrained_attribute_table.table_name, "
       "constrained_attribute_table.key_column_name, constrained_attribute_table.key_datatype "
       "FROM constrained_attribute_table WHERE (constrained_attribute_table.id IN (?, ?))",
       {i64(1), i64(2)}, false},
      {"ConstrainedSourceSelectList", constrained_source_select_list(),
       "constrained_attribute_table.id, constrained_urls.url, constrained_urls.id, "
       "constrained_attribute_table.schema_name, constrained_attribute_table.table_name, "
       "constrained_attribute_table.key_column_name, constrained_attribute_table.key_datatype, "
       "constrained_attribute_fields.id, constrained_attribute_fields.feature_attribute_id, "
       "constrained_attribute_fields.constrained_table, "
       "constrained_attribute_fields.value_column_name, "
       "constrained_attribute_fields.value_datatype, "
       "constrained_attribute_fields.value_is_nullable, "
       "constrained_attribute_fields.element_property_id",
       {}, true},
      {"ValueSelectList", value_select_list(),
       "feature_attribute_values.feature_attribute, feature_attribute_values.geometry, "
       "feature_attribute_values.value, feature_attribute_values.version",
       {}, true},
      // Joins and predicates.
      {"MembershipCondition", membership_condition(5),
       "((user_is_member_of_group.group_id = groups.id) AND (user_is_member_of_group.user_id = "
       "?))",
       {i32(5)}, true},
      {"GeometryKey", geometry_key_is(1), "(geometries.id = ?)", {i64(1)}, true},
      {"GeometriesOfFeatureClass", geometries_of_feature_class(2),
       "(geometries.feature_class = ?)", {i64(2)}, true},
      {"SubgeometriesOfGeometry", subgeometries_of_geometry(3),
       "(subgeometry_versions.parent_geometry_id = ?)", {i64(3)}, true},
      {"AttributeOfWholeFeature", attribute_of_whole_feature(),
       "(feature_attributes.for_subfeature_kind IS NULL)", {}, true},
      {"SubgeometryJoinCondition", subgeometry_join_condition(),
       "(geometries.id = subgeometry_versions.subgeometry_id)", {}, true},
      {"AttributeJoinCondition", attribute_join_condition(),
       "(feature_attributes.feature_class = geometries.feature_class)", {}, true},
      {"ValueJoinCondition", value_join_condition(), kValueJoin, {}, true},
      {"AttributeValueJoin", attribute_value_join(value_join_condition()),
       "((geometries INNER JOIN feature_attributes ON (feature_attributes.feature_class = "
       "geometries.feature_class)) LEFT OUTER JOIN feature_attribute_values ON " +
           kValueJoin + ")",
       {}, true},
      {"LatestValueCondition", latest_value_condition(),
       "(" + kValueJoin +
           " AND (feature_attribute_values.version = (SELECT max(fav.version) FROM "
           "feature_attribute_values fav WHERE ((fav.geometry = "
           "feature_attribute_values.geometry) AND (fav.feature_attribute = "
           "feature_attribute_values.feature_attribute)) FETCH FIRST ? ROWS ONLY )))",
       {i64(1)}, true},
      {"GeometryKeyIn", geometry_key_in({1, 2}), "(geometries.id IN (?, ?))", {i64(1), i64(2)},
       false},
      {"ValueVersion", value_version_is(3), "(feature_attribute_values.version = ?)", {i64(3)},
       true},
      {"SubfeatureKind", subfeature_kind_is(4), "(feature_attributes.for_subfeature_kind = ?)",
       {i32(4)}, true},
      {"NamedSubfeatureKindOrAttribute", named_subfeature_kind_or_attribute("Wells", 2, "depth"),
       kNamedKind, {text("Wells"), i64(2), i64(1), text("depth")}, true},
      {"GeometryOfFeatureClass", geometry_of_feature_class(1, 2),
       "((geometries.id = ?) AND (geometries.feature_class = ?))", {i64(1), i64(2)}, true},
      {"TopLevelGeometriesOfFeatureClass", top_level_geometries_of_feature_class(2),
       "((geometries.feature_class = ?) AND (subgeometry_versions.parent_geometry_id IS NULL))",
       {i64(2)}, true},
      {"FeatureClassAndGeometryOrParent", feature_class_and_geometry_or_parent(2, 1, 3),
       "((geometries.feature_class = ?) AND ((geometries.id = ?) OR "
       "(subgeometry_versions.parent_geometry_id = ?)))",
       {i64(2), i64(1), i64(3)}, true},
      {"FilterAndFlag", filter_and_flag(geometry_key_is(1), true),
       "((geometries.id = ?) AND (? = 1))", {i64(1), SqlValue{true}}, true},
      {"FilterAndWholeFeature", filter_and_whole_feature(geometry_key_in({1})),
       "((geometries.id IN (?)) AND (feature_attributes.for_subfeature_kind IS NULL))", {i64(1)},
       false},
      {"FilterAndSubfeatureKind", filter_and_subfeature_kind(geometry_key_is(1), 4),
       "((geometries.id = ?) AND (feature_attributes.for_subfeature_kind = ?))",
       {i64(1), i32(4)}, true},
      {"FilterAndNamedSubfeatureKind",
       filter_and_named_subfeature_kind(geometry_key_is(1), "Wells", 2, "depth"),
       "((geometries.id = ?) AND " + kNamedKind + ")",
       {i64(1), text("Wells"), i64(2), i64(1), text("depth")}, true},
  };
}

class StatementTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(StatementTextTest, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_renders(k);
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementTextTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Against the migrated schema -------------------------------------------------------------

using Connection = wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql_value::Row;

class StatementsOnSchemaTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
  }

  wuv::Result<std::vector<Row>> load(const Fragment& statement) {
    auto rendered = sql::render(statement, c->dialect());
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return c->load(*rendered);
  }

  // The first column of every row, ascending.
  std::vector<std::int64_t> ids(const Fragment& statement) {
    auto rows = load(statement);
    if (!rows) throw std::runtime_error(rows.error().full());
    std::vector<std::int64_t> out;
    for (const Row& r : *rows) out.push_back(wuv_database_core::sql_value::int_at(r, 0).value());
    std::ranges::sort(out);
    return out;
  }

  void run(const std::string& sql) {
    if (auto done = c->execute_raw(sql); !done)
      throw std::runtime_error(sql + ": " + done.error().full());
  }

  // Users 3 (alice, member of group 2) and 4 (the user group 2 stands for, member of group 1,
  // which the seeded user 2 stands for; a group without members is nobody's); feature classes
  // 10 (owned by alice), 11 (alice may read), 12 (group 2 may model), 13 (group 1, mapped to
  // the seeded user 2, may read), 14 (nobody's right); geometry 100 with the part 101, whose
  // grid record is 50 and which holds values of attributes 200 and 201 in version 1.
  void seed() {
    for (const auto& [id, name] : {std::pair{3, "alice"}, std::pair{4, "geo_pool"}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 2)",
          {i32(id), text(name), wuv_database_core::sql_value::Bytes{0}}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (2, 'geo', 4)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 2), (4, 1)");
    for (int fc : {10, 11, 12, 13, 14}) {
      run(fmt::format("INSERT INTO feature_classes (id, name, geometry_type, owner, "
                      "coordinatesystem_id, crs_code_type, crs_code_name) VALUES "
                      "({0}, 'fc{0}', 1, {1}, 1, 'EPSG', '{0}')",
                      fc, fc == 10 ? 3 : 1));
    }
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 11, NULL, 3, 2), (2, 12, 2, NULL, 4), (3, 13, 1, NULL, 2)");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(100, 'whole', 1, 1, 10), (101, 'part', 1, 1, 10)");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
    run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 101, 1)");
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
        "(101, 100, 1)");
    run("INSERT INTO grid_points (id, c1, c2, c3) VALUES (1, 0, 0, 0), (2, 4, 4, 4)");
    run("INSERT INTO grid_geometries (id, geometry_id, lower_bound, upper_bound) VALUES "
        "(50, 101, 1, 2)");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(200, 'a', 0, 10), (201, 'b', 0, 10)");
    run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
        "VALUES (200, 101, 'x', 1), (201, 101, 'y', 1)");
  }

  std::optional<Connection> c;
};

TEST_P(StatementsOnSchemaTest, EveryStatementRunsAgainstTheSchema) {
  const Fragment source = sql::inner_join(
      sql::inner_join(sql::table(table_def("constrained_attribute_table")),
                      sql::table(table_def("constrained_urls")),
                      sql::eq(sql::column(table_def("constrained_attribute_table"),
                                          "connection_url"),
                              sql::column(table_def("constrained_urls"), "id"))),
      sql::table(table_def("constrained_attribute_fields")),
      sql::eq(sql::column(table_def("constrained_attribute_fields"), "constrained_table"),
              sql::column(table_def("constrained_attribute_table"), "id")));
  const Fragment attribute_listing =
      sql::select(sql::select_list({sql::column(table_def("geometries"), "id"),
                                    value_select_list()}))
          .from(attribute_value_join(latest_value_condition()))
          .where(filter_and_named_subfeature_kind(
              filter_and_flag(geometry_of_feature_class(101, 10), true), "k", 10,
              "a"))
          .where(filter_and_whole_feature(geometry_key_in({101})))
          .where(filter_and_subfeature_kind(value_version_is(1), 3));
  const Fragment subgeometry_listing =
      sql::select(sql::count_rows())
          .from(sql::left_outer_join(sql::table(table_def("geometries")),
                                     sql::table(table_def("subgeometry_versions")),
                                     subgeometry_join_condition()))
          .where(top_level_geometries_of_feature_class(10))
          .where(feature_class_and_geometry_or_parent(10, 101, 100));
  const std::vector<Fragment> statements = {
      sql::select(constrained_source_select_list()).from(source),
      attribute_listing,
      subgeometry_listing,
  };
  for (const Case& k : cases()) {
    auto rendered = sql::render(k.statement, c->dialect());
    ASSERT_TRUE(rendered) << k.name;
    if (!rendered->sql.starts_with("SELECT") && !rendered->sql.starts_with("UPDATE") &&
        !rendered->sql.starts_with("DELETE")) {
      continue; // a piece, run inside the composed statements above
    }
    if (rendered->sql.starts_with("SELECT")) {
      auto rows = c->load(*rendered);
      EXPECT_TRUE(rows) << k.name << ": " << rows.error().full();
    } else {
      auto changed = c->execute(*rendered);
      EXPECT_TRUE(changed) << k.name << ": " << changed.error().full();
    }
  }
  for (const Fragment& statement : statements) {
    auto rows = load(statement);
    EXPECT_TRUE(rows) << rows.error().full();
  }
}

TEST_P(StatementsOnSchemaTest, VisibilityFollowsOwnerRightsGroupsAndMappedUsers) {
  seed();
  struct Row {
    UserId user;
    std::vector<AccessLevel> levels;
    std::vector<std::int64_t> visible;
  };
  const std::vector<Row> rows = {
      {3, {AccessLevel::Reader}, {10, 11}},
      {3, {AccessLevel::Reader, AccessLevel::Modeler}, {10, 11, 12}},
      {3, {}, {10}},
      {2, {AccessLevel::Reader}, {13}},
      {4, {AccessLevel::Modeler}, {12}},
      {4, {AccessLevel::Reader}, {13}},
      {1, {AccessLevel::Admin}, {11, 12, 13, 14}},
  };
  for (const auto& [user, levels, visible] : rows) {
    EXPECT_EQ(ids(feature_classes_visible_to(user, levels)), visible)
        << "user " << user << ", " << levels.size() << " levels";
  }
}

TEST_P(StatementsOnSchemaTest, GridGeometryFallsBackToTheSubgeometrysRecord) {
  seed();
  EXPECT_EQ(ids(grid_geometry_of_geometry_or_subgeometry(100, 100)), std::vector<std::int64_t>{50});
  EXPECT_EQ(ids(grid_geometry_of_geometry_or_subgeometry(101, 101)), std::vector<std::int64_t>{50});
  EXPECT_EQ(ids(grid_geometry_of_geometry_or_subgeometry(14, 14)), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(grid_points_by_keys({2, 9})), std::vector<std::int64_t>{2});
  EXPECT_EQ(ids(grid_points_by_keys({})), std::vector<std::int64_t>{});
}

TEST_P(StatementsOnSchemaTest, AbsentNextPointIndexWritesNull) {
  seed();
  const Fragment read = sql::select(sql::select_list({sql::column(
                                        table_def("geometries"), "next_point_index")}))
                            .from(sql::table(table_def("geometries")))
                            .where(geometry_key_is(101));
  for (const std::optional<Key>& index : {std::optional<Key>(12), std::optional<Key>()}) {
    auto written = sql::render(set_next_point_index(index, 101), c->dialect());
    ASSERT_TRUE(written);
    ASSERT_EQ(c->execute(*written).value(), 1U);
    auto rows = load(read);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(wuv_database_core::sql_value::opt_int_at(rows->front(), 0).value(), index);
  }
}

TEST_P(StatementsOnSchemaTest, FalseFlagTurnsTheFilterOff) {
  seed();
  for (bool flag : {true, false}) {
    const sql::Column id = sql::column(table_def("geometries"), "id");
    const Fragment query = sql::select(sql::select_list({id}))
                               .from(sql::table(table_def("geometries")))
                               .where(filter_and_flag(geometry_key_in({100, 101}), flag));
    const std::vector<std::int64_t> expected =
        flag ? std::vector<std::int64_t>{100, 101} : std::vector<std::int64_t>{};
    EXPECT_EQ(ids(query), expected);
  }
}

TEST_P(StatementsOnSchemaTest, ExcludedAttributesLeaveTheOtherValues) {
  seed();
  EXPECT_EQ(ids(attribute_values_of_version_except(101, 1, {})),
            (std::vector<std::int64_t>{200, 201}));
  EXPECT_EQ(ids(attribute_values_of_version_except(101, 1, {200})),
            (std::vector<std::int64_t>{201}));
  EXPECT_EQ(ids(attribute_values_of_version_except(101, 2, {})), std::vector<std::int64_t>{});
}

TEST_P(StatementsOnSchemaTest, LatestValueConditionKeepsTheNewestVersionPerAttribute) {
  seed();
  run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (2, 101, 1)");
  run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
      "VALUES (200, 101, 'x2', 2)");
  const Fragment listing =
      sql::select(sql::select_list({sql::column(table_def("feature_attributes"), "id"),
                                    sql::column(table_def("feature_attribute_values"), "value"),
                                    sql::column(table_def("feature_attribute_values"), "version")}))
          .from(attribute_value_join(latest_value_condition()))
          .where(geometry_key_in({100, 101}))
          .order_by(sql::column(table_def("geometries"), "id"))
          .order_by(sql::column(table_def("feature_attributes"), "id"));
  auto rows = load(listing);
  ASSERT_TRUE(rows) << rows.error().full();
  std::vector<std::string> seen;
  for (const Row& r : *rows) {
    namespace v = wuv_database_core::sql_value;
    seen.push_back(fmt::format("{} {} {}", v::int_at(r, 0).value(),
                               v::opt_text_at(r, 1).value().value_or("-"),
                               v::opt_int_at(r, 2).value().value_or(0)));
  }
  // Geometry 100 has no values: its attributes come back once each, without a value.
  EXPECT_EQ(seen, (std::vector<std::string>{"200 - 0", "201 - 0", "200 x2 2", "201 y 1"}));
}

TEST_P(StatementsOnSchemaTest, GroupStatementsFollowMembershipAndMapping) {
  seed();
  EXPECT_EQ(ids(members_of_group(2)), std::vector<std::int64_t>{3});
  EXPECT_EQ(ids(groups_of_user(3)), std::vector<std::int64_t>{2});
  EXPECT_EQ(ids(users_mapped_to_groups_of_user(3)), std::vector<std::int64_t>{4});
  EXPECT_EQ(ids(all_groups()), (std::vector<std::int64_t>{1, 2}));
}

WUV_INSTANTIATE_BACKEND_TESTS(StatementsOnSchemaTest);

} // namespace
} // namespace wuv_database::schema::statements
