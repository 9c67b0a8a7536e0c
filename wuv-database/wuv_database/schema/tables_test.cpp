#include "wuv_database/schema/tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace wuv_database::schema {
namespace {

TEST(MetadataTables, AreExactlyTheSixtyTablesOfTheSchema) {
  const std::set<std::string> expected = {
      "users", "groups", "user_is_member_of_group", "fc_rights", "element_rights", "element_property_rights",
      "webaccesslvls", "webusers", "elements", "node_links", "element_properties", "element_property_values",
      "backie_tasks", "feature_classes", "subfeature_kinds_for_feature_class", "feature_attributes",
      "feature_attribute_values", "feature_attribute_histories", "feature_attribute_aliases", "properties",
      "feature_property_aliases", "additional_feature_metadata", "constrained_urls",
      "constrained_attribute_table", "constrained_attribute_fields", "constrained_feature_attribute_aliases",
      "query_filters", "geometries", "bounding_boxes", "grid_geometries", "grid_points", "versions", "commits",
      "subgeometry_versions", "locks", "level_of_details", "geometry_hulls", "textures", "split_faces",
      "voxet_region_names", "geometry_tiles", "property_tiles", "elevation_tiles", "node_flag_tiles",
      "split_node_tiles", "region_flag_tiles", "split_face_tiles", "srs", "coordinate_system_descriptions",
      "colormaps", "colormap_segments", "colormap_quanta", "colormap_constraints", "dynamic_color_scales",
      "dynamic_color_value_intervals", "dynamic_color_value_quantums", "dynamic_color_scale_constraints",
      "color_schemes", "color_scheme_segments", "color_scheme_quanta"};
  ASSERT_EQ(expected.size(), 60U);
  std::set<std::string> actual;
  for (const auto& t : metadata_tables()) EXPECT_TRUE(actual.insert(t.name).second) << "twice: " << t.name;
  EXPECT_EQ(actual, expected);
}

TEST(MetadataTables, EveryNamedColumnAndReferenceExistsAndComesFirst) {
  const auto& tables = metadata_tables();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TableSpec& t = tables[i];
    auto has = [&](const std::string& c) { return find_column(t, c) != nullptr; };
    std::vector<std::string> named = t.primary_key.columns;
    for (const auto& u : t.unique_keys) named.insert(named.end(), u.columns.begin(), u.columns.end());
    for (const auto& p : t.partial_uniques) {
      named.insert(named.end(), p.columns.begin(), p.columns.end());
      named.push_back(p.present_column);
    }
    for (const auto& x : t.indexes) named.insert(named.end(), x.columns.begin(), x.columns.end());
    for (const auto& c : t.checks) named.insert(named.end(), c.columns.begin(), c.columns.end());
    for (const auto& c : named) EXPECT_TRUE(has(c)) << t.name << "." << c;
    EXPECT_FALSE(t.primary_key.columns.empty()) << t.name;

    for (const ForeignKey& fk : t.foreign_keys) {
      EXPECT_TRUE(has(fk.column)) << fk.name;
      auto ref = std::find_if(tables.begin(), tables.end(), [&](const TableSpec& r) { return r.name == fk.ref_table; });
      ASSERT_NE(ref, tables.end()) << fk.name;
      EXPECT_LE(ref - tables.begin(), static_cast<std::ptrdiff_t>(i)) << fk.name << " names a later table";
      EXPECT_EQ(ref->primary_key.columns, std::vector<std::string>{fk.ref_column}) << fk.name;
      // A set-null rule needs a nullable column.
      if (fk.on_delete == OnDelete::SetNull) {
        EXPECT_TRUE(find_column(t, fk.column)->nullable) << fk.name;
      }
    }
  }
}

TEST(MetadataTables, ConstraintNamesAreUniqueAndFitTheBackendsLimit) {
  std::set<std::string> seen;
  for (const auto& name : constraint_names(metadata_tables())) {
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 63U) << name;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
  }
}

TEST(MetadataTables, KeepTheStoredColumnsAsTheSchemaStatesThem) {
  struct Case {
    const char* table;
    const char* column;
    ColumnType type;
    bool nullable;
    DefaultKind default_kind;
    std::int64_t default_number;
  };
  const Case cases[] = {
      {"users", "access_level", number(5), false, DefaultKind::Number, 2},
      {"users", "password", kBlob, false, DefaultKind::None, 0},
      {"fc_rights", "id", number(10), false, DefaultKind::None, 0},
      {"element_rights", "id", number(19), false, DefaultKind::None, 0},
      {"webusers", "accesslvl", number(5), true, DefaultKind::None, 0},
      {"backie_tasks", "id", fixed_char(36), false, DefaultKind::None, 0},
      {"backie_tasks", "created_at", kTimestamp, false, DefaultKind::None, 0},
      {"feature_classes", "tags", number(5), false, DefaultKind::Number, 0},
      {"feature_classes", "srs", number(10), true, DefaultKind::None, 0},
      {"feature_classes", "crs_code_type", varchar(200), false, DefaultKind::None, 0},
      {"subfeature_kinds_for_feature_class", "is_position_line", number(1), false, DefaultKind::None, 0},
      {"additional_feature_metadata", "up_to_date", number(1), false, DefaultKind::None, 0},
      {"feature_attribute_histories", "edit_time", kTimestamp, false, DefaultKind::CurrentUtcTime, 0},
      {"locks", "comment", kClob, true, DefaultKind::None, 0},
      {"locks", "safe_area_width", kBinaryDouble, true, DefaultKind::None, 0},
      {"voxet_region_names", "voxet_id", number(10), true, DefaultKind::None, 0},
      {"voxet_region_names", "position", number(9), false, DefaultKind::None, 0},
      {"geometry_tiles", "filename", varchar(2000), true, DefaultKind::None, 0},
      {"property_tiles", "filename", kClob, false, DefaultKind::None, 0},
      {"split_faces", "upper_bound", number(19), false, DefaultKind::Number, 0},
      {"colormaps", "updated_at", kTimestamp, false, DefaultKind::CurrentUtcTime, 0},
      {"colormap_quanta", "value", varchar(4000), false, DefaultKind::None, 0},
      {"dynamic_color_value_quantums", "ordering", number(10), true, DefaultKind::None, 0},
      {"color_scheme_segments", "to_color_red", kBinaryFloat, false, DefaultKind::None, 0},
  };
  for (const Case& c : cases) {
    const TableSpec* t = find_table(metadata_tables(), c.table);
    ASSERT_NE(t, nullptr) << c.table;
    const ColumnSpec* col = find_column(*t, c.column);
    ASSERT_NE(col, nullptr) << c.table << "." << c.column;
    EXPECT_EQ(col->type, c.type) << c.table << "." << c.column;
    EXPECT_EQ(col->nullable, c.nullable) << c.table << "." << c.column;
    EXPECT_EQ(col->default_value.kind, c.default_kind) << c.table << "." << c.column;
    EXPECT_EQ(col->default_value.number, c.default_number) << c.table << "." << c.column;
  }
}

TEST(MetadataTables, ListColumnsInTheStatedOrder) {
  struct Case {
    const char* table;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"srs", {"id", "name", "proj4_param", "code_type", "code_name"}},
      {"node_links", {"id", "ref_id", "target_type", "parent_id", "owner_id", "sibling_rank"}},
      {"feature_attribute_values", {"feature_attribute", "geometry", "value", "version"}},
      {"locks",
       {"secret", "comment", "created_at", "closed_at", "geometry_id", "bbox", "owner_id", "parent_version",
        "safe_area_bbox", "safe_area_width", "polygon", "safe_area_polygon"}},
      {"geometry_tiles",
       {"id", "filename", "filesize", "backend", "created_at", "version_id", "bbox", "geometry_id", "grid_lower_x",
        "grid_lower_y", "grid_lower_z", "grid_upper_x", "grid_upper_y", "grid_upper_z"}},
      {"split_face_tiles",
       {"id", "filename", "filesize", "backend", "created_at", "split_face_id", "geometry_tile_id"}},
  };
  for (const Case& c : cases) {
    const TableSpec* t = find_table(metadata_tables(), c.table);
    ASSERT_NE(t, nullptr) << c.table;
    std::vector<std::string> names;
    for (const auto& col : t->columns) names.push_back(col.name);
    EXPECT_EQ(names, c.columns) << c.table;
  }
}

TEST(MetadataTables, IdentityKeysStartWhereTheSchemaSays) {
  for (const TableSpec& t : metadata_tables()) {
    for (const ColumnSpec& c : t.columns) {
      if (!c.identity) continue;
      EXPECT_EQ(c.name, "id") << t.name;
      EXPECT_EQ(t.primary_key.columns, std::vector<std::string>{"id"}) << t.name;
      EXPECT_EQ(c.identity->start, t.name == "node_links" ? 0 : 1) << t.name;
    }
  }
  // Keys that are not generated.
  for (const char* name : {"webaccesslvls", "backie_tasks", "locks", "user_is_member_of_group"}) {
    const TableSpec* t = find_table(metadata_tables(), name);
    ASSERT_NE(t, nullptr);
    for (const ColumnSpec& c : t->columns) EXPECT_FALSE(c.identity.has_value()) << name << "." << c.name;
  }
}

} // namespace
} // namespace wuv_database::schema
