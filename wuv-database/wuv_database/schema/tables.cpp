#include "wuv_database/schema/tables.hpp"

#include <utility>

namespace wuv_database::schema {
namespace {

enum class Null : bool { No = false, Yes = true };

// The backends cut identifiers after 63 bytes; names are cut here the same way, so the name a
// catalogue reports is the name written in this file.
constexpr std::size_t kMaxNameLength = 63;

std::string cut_name(std::string name) {
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

std::string joined(const std::vector<std::string>& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += '_';
    out += c;
  }
  return out;
}

// Constraints the schema leaves unnamed get the names a PostgreSQL catalogue would give them
// (<table>_pkey, <table>_<columns>_key, <table>_<column>_check, <table>_<column>_fkey), so that
// every constraint can be addressed by name on both backends.
class Table {
public:
  explicit Table(std::string name) { spec_.name = std::move(name); }

  Table& id(ColumnType type, std::int64_t start = 1) {
    spec_.columns.push_back({"id", type, false, {}, Identity{start}});
    return pk({"id"});
  }
  Table& col(std::string name, ColumnType type, Null null = Null::No) {
    return push({std::move(name), type, null == Null::Yes, {}, std::nullopt});
  }
  // Not null with a numeric default.
  Table& col(std::string name, ColumnType type, std::int64_t default_number) {
    return push({std::move(name), type, false, {DefaultKind::Number, default_number, {}}, std::nullopt});
  }
  // Not null, defaulting to the current UTC time.
  Table& now(std::string name) {
    return push({std::move(name), kTimestamp, false, {DefaultKind::CurrentUtcTime, 0, {}}, std::nullopt});
  }
  Table& pk(std::vector<std::string> columns, std::string name = {}) {
    spec_.primary_key = {name.empty() ? cut_name(spec_.name + "_pkey") : std::move(name),
                         std::move(columns)};
    return *this;
  }
  Table& unique(std::vector<std::string> columns, std::string name = {}) {
    return add_unique(std::move(columns), std::move(name), false);
  }
  Table& unique_nulls_not_distinct(std::vector<std::string> columns, std::string name = {}) {
    return add_unique(std::move(columns), std::move(name), true);
  }
  Table& partial_unique(std::string name, std::vector<std::string> columns, std::string present) {
    spec_.partial_uniques.push_back({std::move(name), std::move(columns), std::move(present)});
    return *this;
  }
  Table& index(std::string name, std::vector<std::string> columns) {
    spec_.indexes.push_back({std::move(name), std::move(columns)});
    return *this;
  }
  Table& check_in(std::string column, std::vector<std::int64_t> values, std::string name = {}) {
    Check c{check_name(column, std::move(name)), CheckKind::InSet, {std::move(column)}, std::move(values), 0, 0};
    spec_.checks.push_back(std::move(c));
    return *this;
  }
  Table& check_between(std::string column, std::int64_t low, std::int64_t high,
                       std::string name = {}) {
    Check c{check_name(column, std::move(name)), CheckKind::Between, {std::move(column)}, {}, low, high};
    spec_.checks.push_back(std::move(c));
    return *this;
  }
  Table& check_any_not_null(std::string name, std::vector<std::string> columns) {
    spec_.checks.push_back({std::move(name), CheckKind::AnyNotNull, std::move(columns), {}, 0, 0});
    return *this;
  }
  Table& check_json(std::string column) {
    spec_.checks.push_back({check_name(column, {}), CheckKind::Json, {std::move(column)}, {}, 0, 0});
    return *this;
  }
  Table& fk(std::string column, std::string ref_table, OnDelete on_delete = OnDelete::NoAction,
            std::string name = {}) {
    if (name.empty()) name = cut_name(spec_.name + "_" + column + "_fkey");
    spec_.foreign_keys.push_back(
        {std::move(name), std::move(column), std::move(ref_table), "id", on_delete});
    return *this;
  }
  Table& fk_to(std::string column, std::string ref_table, std::string ref_column,
               OnDelete on_delete) {
    std::string name = cut_name(spec_.name + "_" + column + "_fkey");
    spec_.foreign_keys.push_back(
        {std::move(name), std::move(column), std::move(ref_table), std::move(ref_column), on_delete});
    return *this;
  }
  // Storage-kind codes 1 to 5 (hulls and tile files).
  Table& backend_check() { return check_between("backend", 1, 5); }

  TableSpec done() && { return std::move(spec_); }

private:
  // A VARCHAR(n) refuses texts longer than n bytes; neither backend's text type does.
  Table& push(ColumnSpec column) {
    if (column.type.kind == TypeKind::Varchar) {
      spec_.checks.push_back({cut_name(spec_.name + "_" + column.name + "_length"), CheckKind::MaxBytes,
                              {column.name}, {}, 0, column.type.size});
    }
    spec_.columns.push_back(std::move(column));
    return *this;
  }
  Table& add_unique(std::vector<std::string> columns, std::string name, bool nulls_not_distinct) {
    if (name.empty()) name = cut_name(spec_.name + "_" + joined(columns) + "_key");
    spec_.unique_keys.push_back({std::move(name), std::move(columns), nulls_not_distinct});
    return *this;
  }
  std::string check_name(const std::string& column, std::string name) const {
    return name.empty() ? cut_name(spec_.name + "_" + column + "_check") : name;
  }

  TableSpec spec_;
};

constexpr auto kCascade = OnDelete::Cascade;
constexpr auto kSetNull = OnDelete::SetNull;
constexpr auto kNoAction = OnDelete::NoAction;
const ColumnType kN1 = number(1);
const ColumnType kN5 = number(5);
const ColumnType kN9 = number(9);
const ColumnType kN10 = number(10);
const ColumnType kN19 = number(19);
const ColumnType kV200 = varchar(200);
const ColumnType kV2000 = varchar(2000);
const ColumnType kV4000 = varchar(4000);

// One right per object and grantee among the rows naming that grantee.
Table rights_table(std::string name, ColumnType id_type, std::string object_column,
                   std::string object_table, std::string index_stem) {
  Table t(std::move(name));
  t.id(id_type)
      .col(object_column, kN19)
      .col("group_id", kN10, Null::Yes)
      .col("user_id", kN10, Null::Yes)
      .col("access_level", kN5, 2)
      .fk(object_column, std::move(object_table), kCascade)
      .fk("group_id", "groups", kCascade)
      .fk("user_id", "users", kCascade)
      .partial_unique("one_" + index_stem + "_right_per_user", {object_column, "user_id"}, "user_id")
      .partial_unique("one_" + index_stem + "_right_per_group", {object_column, "group_id"}, "group_id");
  return t;
}

// A file of one geometry tile; `filename` is a nullable VARCHAR(2000) or a non-null CLOB.
Table tile_file_table(std::string name, bool clob_name) {
  Table t(std::move(name));
  t.id(kN19);
  if (clob_name) {
    t.col("filename", kClob);
  } else {
    t.col("filename", kV2000, Null::Yes);
  }
  t.col("filesize", kN19, 0).col("backend", kN5).now("created_at").backend_check();
  return t;
}

std::vector<TableSpec> build() {
  std::vector<TableSpec> ts;
  auto add = [&ts](auto&& t) { ts.push_back(std::move(t).done()); };

  // Users, groups, web access.
  add(Table("users")
          .id(kN10)
          .col("username", kV2000)
          .col("password", kBlob)
          .col("access_level", kN5, 2)
          .unique({"username"}));
  add(Table("groups")
          .id(kN10)
          .col("group_name", kV2000)
          .col("mapped_user_id", kN10)
          .unique({"group_name"})
          .fk("mapped_user_id", "users", kCascade));
  add(Table("user_is_member_of_group")
          .col("user_id", kN10)
          .col("group_id", kN10)
          .pk({"user_id", "group_id"})
          .fk("user_id", "users", kCascade)
          .fk("group_id", "groups", kCascade));
  add(Table("webaccesslvls")
          .col("lvl", kN5)
          .col("description", kV2000, Null::Yes)
          .pk({"lvl"}));
  add(Table("webusers")
          .id(kN10)
          .col("login", kV2000)
          .col("secret", kBlob)
          .col("accesslvl", kN5, Null::Yes)
          .col("linked_user_id", kN10)
          .col("allowed_actions", kClob)
          .unique({"login"})
          .check_json("allowed_actions")
          .fk_to("accesslvl", "webaccesslvls", "lvl", kNoAction)
          .fk("linked_user_id", "users", kCascade));

  // Reference systems.
  add(Table("srs")
          .id(kN10)
          .col("name", kV2000)
          .col("proj4_param", kClob, Null::Yes)
          .col("code_type", kV2000)
          .col("code_name", kV2000)
          .unique({"code_type", "code_name"}, "wuv_srs_code_type_code_uniq"));
  add(Table("coordinate_system_descriptions")
          .id(kN10)
          .col("name", kV2000)
          .col("c1_label", kV2000)
          .col("c1_reversed", kN5, 0)
          .col("c1_unit", kV2000, Null::Yes)
          .col("c2_label", kV2000)
          .col("c2_reversed", kN5, 0)
          .col("c2_unit", kV2000, Null::Yes)
          .col("c3_label", kV2000)
          .col("c3_reversed", kN5, 0)
          .col("c3_unit", kV2000, Null::Yes)
          .col("srs_type", kN5)
          .col("temporal_z_axis", kN5, 0));

  // Feature classes and the rights on them.
  add(Table("feature_classes")
          .id(kN19)
          .col("name", kV2000)
          .col("geometry_type", kN5)
          .col("owner", kN10)
          .col("srs", kN10, Null::Yes)
          .col("is_protected", kN5, 0)
          .col("tags", kN5, 0)
          .col("coordinatesystem_id", kN10)
          .col("crs_code_type", kV200)
          .col("crs_code_name", kV200)
          .unique({"owner", "name"}, "fc_owner_name_unique")
          // NUMBER(5) holds five decimal digits; the backends' integers hold more.
          .check_between("tags", -99999, 99999)
          .fk("owner", "users", kCascade)
          .fk("srs", "srs", kSetNull, "feature_classes_srs_fkey")
          .fk("coordinatesystem_id", "coordinate_system_descriptions"));
  add(rights_table("fc_rights", kN10, "fc_id", "feature_classes", "fc"));

  // Model-management tree.
  add(Table("elements")
          .id(kN19)
          .col("label", kV2000)
          .col("owner_id", kN10)
          .unique({"owner_id", "label"}, "element_name_uniq")
          .fk("owner_id", "users", kCascade));
  add(rights_table("element_rights", kN19, "element_id", "elements", "element")
          .check_in("access_level", {1, 2, 4, 8}, "element_rights_access_level_check"));
  add(Table("node_links")
          .id(kN19, 0)
          .col("ref_id", kN19)
          .col("target_type", kN5)
          .col("parent_id", kN19)
          .col("owner_id", kN10)
          .col("sibling_rank", kN19, 0)
          .index("node_links_target_type_ref_id_idx", {"target_type", "ref_id"})
          .fk("parent_id", "node_links", kCascade)
          .fk("owner_id", "users", kCascade));
  add(Table("element_properties")
          .id(kN19)
          .col("property_type", kN5)
          .col("name", kV2000, Null::Yes)
          .col("owner_id", kN10)
          .col("ordering", kN10, 0)
          .check_in("property_type", {0, 1, 2, 3, 4}, "check_property_type")
          .fk("owner_id", "users", kCascade));
  add(rights_table("element_property_rights", kN19, "element_property_id", "element_properties",
                   "element_property")
          .check_in("access_level", {1, 2, 4, 8}, "element_property_rights_access_level_check"));
  add(Table("element_property_values")
          .col("element_link_id", kN19)
          .col("element_property_id", kN19)
          .col("value", kClob)
          .pk({"element_link_id", "element_property_id"}, "wuv_elepropval_pkey")
          .fk("element_link_id", "node_links", kCascade)
          .fk("element_property_id", "element_properties", kCascade));
  add(Table("backie_tasks")
          .col("id", fixed_char(36))
          .col("task_name", kV200)
          .col("queue_name", kV200)
          .col("uniq_hash", kV200, Null::Yes)
          .col("payload", kV2000)
          .col("timeout_msecs", kN19)
          .col("created_at", kTimestamp)
          .col("scheduled_at", kTimestamp)
          .col("running_at", kTimestamp, Null::Yes)
          .col("done_at", kTimestamp, Null::Yes)
          .col("error_info", kV2000, Null::Yes)
          .col("retries", kN10)
          .col("max_retries", kN10)
          .col("backoff_mode", kV2000)
          .col("user_id", kN10)
          .pk({"id"})
          .fk("user_id", "users", kCascade));

  // Subfeature kinds and attributes; geometries, commits and versions come first because
  // attribute values reference them.
  add(Table("subfeature_kinds_for_feature_class")
          .id(kN10)
          .col("name", kV2000)
          .col("fc_id", kN19, Null::Yes)
          .col("geometry_type", kN5)
          .col("is_position_line", kN1)
          .col("is_required", kN1)
          .col("allow_image", kN1, 0)
          .unique_nulls_not_distinct({"fc_id", "name"})
          .fk("fc_id", "feature_classes", kCascade));
  add(Table("feature_attributes")
          .id(kN19)
          .col("name", kV2000)
          .col("property_type", kN5)
          .col("feature_class", kN19)
          .col("for_subfeature_kind", kN10, Null::Yes)
          .col("ordering", kN10, 0)
          .unique_nulls_not_distinct({"feature_class", "name", "for_subfeature_kind"},
                                     "feature_att_fc_name_uniq")
          .fk("feature_class", "feature_classes", kCascade));
  {
    Table boxes("bounding_boxes");
    boxes.id(kN19);
    for (const char* c : {"o1", "o2", "o3", "u1", "u2", "u3", "v1", "v2", "v3", "w1", "w2", "w3"}) {
      boxes.col(c, kBinaryDouble, 0);
    }
    add(std::move(boxes));
  }
  add(Table("geometries")
          .id(kN19)
          .col("name", kV2000)
          .col("geometry_type", kN5)
          .now("created_at")
          .now("updated_at")
          .col("bbox", kN19)
          .col("feature_class", kN19)
          .col("origin_u", kBinaryDouble, 0)
          .col("origin_v", kBinaryDouble, 0)
          .col("origin_w", kBinaryDouble, 0)
          .col("next_point_index", kN19, Null::Yes)
          .unique({"feature_class", "name"}, "feature_name_uniq_in_fc")
          .index("geometries_bbox_idx", {"bbox"})
          .fk("bbox", "bounding_boxes")
          .fk("feature_class", "feature_classes", kCascade));
  add(Table("commits")
          .id(kN19)
          .col("commit_message", kClob)
          .now("created_at")
          .col("committed_by", kN10, Null::Yes)
          .fk("committed_by", "users", kSetNull));
  add(Table("versions")
          .id(kN19)
          .now("created_at")
          .col("geometry_id", kN19)
          .col("commit_id", kN19)
          .fk("geometry_id", "geometries", kNoAction, "versions_geometry_id_fkey")
          .fk("commit_id", "commits", kCascade));
  add(Table("feature_attribute_values")
          .col("feature_attribute", kN19)
          .col("geometry", kN19)
          .col("value", kClob)
          .col("version", kN19)
          .pk({"feature_attribute", "geometry", "version"})
          .index("feature_attribute_values_geometry_index", {"geometry"})
          .fk("feature_attribute", "feature_attributes", kCascade)
          .fk("geometry", "geometries", kNoAction, "feature_attribute_values_geometry_fkey")
          .fk("version", "versions"));
  add(Table("feature_attribute_histories")
          .id(kN19)
          .col("geometry_id", kN19)
          .col("feature_attribute_id", kN19)
          .col("editing_user_id", kN10)
          .now("edit_time")
          .col("value", kClob)
          .col("version", kN19)
          .index("feature_attribute_histories_geometry_index", {"geometry_id"})
          .fk("geometry_id", "geometries", kNoAction, "feature_attribute_histories_geometry_id_fkey")
          .fk("feature_attribute_id", "feature_attributes", kCascade)
          .fk("editing_user_id", "users", kCascade)
          .fk("version", "versions"));
  add(Table("feature_attribute_aliases")
          .col("feature_attribute_id", kN19)
          .col("alias", kClob)
          .col("web_access_level", kN5)
          .pk({"feature_attribute_id"})
          .fk("feature_attribute_id", "feature_attributes", kCascade)
          .fk_to("web_access_level", "webaccesslvls", "lvl", kCascade));
  add(Table("properties")
          .id(kN19)
          .col("name", kV2000)
          .col("is_vertex_based", kN5, 0)
          .col("property_type", kN5)
          .now("created_at")
          .now("updated_at")
          .col("feature_class", kN19)
          .col("for_subgeometry_kind", kN10, Null::Yes)
          .unique({"feature_class", "name"}, "feature_prop_fc_name_uniq")
          .fk("feature_class", "feature_classes", kCascade)
          .fk("for_subgeometry_kind", "subfeature_kinds_for_feature_class"));
  add(Table("feature_property_aliases")
          .col("feature_property_id", kN19)
          .col("alias", kV2000)
          .col("web_access_level", kN5)
          .pk({"feature_property_id"})
          .fk("feature_property_id", "properties", kCascade)
          .fk_to("web_access_level", "webaccesslvls", "lvl", kCascade));
  add(Table("additional_feature_metadata")
          .id(kN19)
          .col("geometry_id", kN19, Null::Yes)
          .col("up_to_date", kN1)
          .col("vertex_count", kN19)
          .fk("geometry_id", "geometries", kNoAction, "additional_feature_metadata_geometry_id_fkey"));

  // Constrained attributes and query filters.
  add(Table("constrained_urls")
          .id(kN10)
          .col("url", kV2000)
          .col("database_type", kN5)
          .unique({"url"})
          .check_in("database_type", {1, 2, 3}));
  add(Table("constrained_attribute_table")
          .id(kN19)
          .col("connection_url", kN10, Null::Yes)
          .col("schema_name", kV2000)
          .col("table_name", kV2000)
          .col("key_column_name", kV2000)
          .col("key_datatype", kN5)
          .check_in("key_datatype", {1, 2, 3, 4, 5, 6, 7})
          .fk("connection_url", "constrained_urls"));
  add(Table("constrained_attribute_fields")
          .id(kN19)
          .col("feature_attribute_id", kN19, Null::Yes)
          .col("constrained_table", kN19, Null::Yes)
          .col("value_column_name", kV2000)
          .col("value_datatype", kN5)
          .col("value_is_nullable", kN5)
          .col("element_property_id", kN19, Null::Yes)
          .unique_nulls_not_distinct({"feature_attribute_id", "element_property_id", "value_column_name"},
                                     "attribute_and_column")
          .check_any_not_null("attribute_or_property", {"feature_attribute_id", "element_property_id"})
          .check_between("value_datatype", 1, 12, "value_datatype_check")
          .fk("feature_attribute_id", "feature_attributes", kCascade)
          .fk("constrained_table", "constrained_attribute_table", kCascade)
          .fk("element_property_id", "element_properties", kCascade));
  add(Table("constrained_feature_attribute_aliases")
          .col("constrained_feature_attribute_id", kN19)
          .col("alias", kClob)
          .col("web_access_level", kN5)
          .pk({"constrained_feature_attribute_id"})
          .fk("constrained_feature_attribute_id", "constrained_attribute_fields", kCascade)
          .fk_to("web_access_level", "webaccesslvls", "lvl", kCascade));
  add(Table("query_filters")
          .id(kN19)
          .col("name", kV2000)
          .col("owner_id", kN10)
          .now("created_at")
          .now("updated_at")
          .col("attribute_filter", kClob, Null::Yes)
          .col("fc_filter", kClob, Null::Yes)
          .col("spatial_filter", kClob, Null::Yes)
          .col("version_filter", kClob, Null::Yes)
          .unique({"name", "owner_id"}, "qf_owner_name_unique")
          .fk("owner_id", "users", kCascade));

  // Geometry records. No key that points at `geometries` cascades.
  add(Table("grid_points").id(kN19).col("c1", kN19).col("c2", kN19).col("c3", kN19));
  {
    Table grid("grid_geometries");
    grid.id(kN19)
        .col("geometry_id", kN19)
        .col("lower_bound", kN19)
        .col("upper_bound", kN19)
        .col("region_flags_esize", kN5, Null::Yes);
    for (const char* c : {"axis_u_c1", "axis_u_c2", "axis_u_c3", "axis_v_c1", "axis_v_c2",
                          "axis_v_c3", "axis_w_c1", "axis_w_c2", "axis_w_c3"}) {
      grid.col(c, kBinaryDouble, 0);
    }
    grid.col("prop_alignment", kN5, Null::Yes)
        .col("node_flags_esize", kN5, Null::Yes)
        .col("region_flags_offset", kN5, Null::Yes)
        .col("region_flags_bit_length", kN5, Null::Yes)
        .index("grid_geometry_geometry_index", {"geometry_id"})
        .fk("geometry_id", "geometries", kNoAction, "grid_geometries_geometry_id_fkey")
        .fk("lower_bound", "grid_points")
        .fk("upper_bound", "grid_points");
    add(std::move(grid));
  }
  add(Table("subgeometry_versions")
          .col("subgeometry_id", kN19)
          .col("parent_geometry_id", kN19)
          .col("version", kN19)
          .pk({"subgeometry_id", "parent_geometry_id", "version"})
          .index("subgeometry_version_parent_index", {"parent_geometry_id"})
          .index("subgeometry_version_subgeometry_index", {"subgeometry_id"})
          .fk("subgeometry_id", "geometries", kNoAction, "subgeometry_versions_subgeometry_id_fkey")
          .fk("parent_geometry_id", "geometries", kNoAction,
              "subgeometry_versions_parent_geometry_id_fkey")
          .fk("version", "versions", kCascade));
  add(Table("locks")
          .col("secret", kV2000)
          // Statements address it as "COMMENT"; SQLite matches quoted names without regard to
          // ASCII case, and PostgreSQL statements quote names in lower case.
          .col("comment", kClob, Null::Yes)
          .now("created_at")
          .col("closed_at", kTimestamp, Null::Yes)
          .col("geometry_id", kN19)
          .col("bbox", kN19, Null::Yes)
          .col("owner_id", kN10)
          .col("parent_version", kN19)
          .col("safe_area_bbox", kN19, Null::Yes)
          .col("safe_area_width", kBinaryDouble, Null::Yes)
          .col("polygon", kClob, Null::Yes)
          .col("safe_area_polygon", kClob, Null::Yes)
          .pk({"secret"})
          .index("locks_bbox_idx", {"bbox"})
          .index("locks_safe_area_bbox_idx", {"safe_area_bbox"})
          .fk("geometry_id", "geometries", kNoAction, "locks_geometry_id_fkey")
          .fk("bbox", "bounding_boxes")
          .fk("owner_id", "users", kCascade)
          .fk("parent_version", "versions", kCascade)
          .fk("safe_area_bbox", "bounding_boxes"));
  add(Table("level_of_details")
          .col("parent", kN19)
          .col("child", kN19)
          .pk({"parent", "child"})
          .fk("parent", "geometries", kNoAction, "level_of_details_parent_fkey")
          .fk("child", "geometries", kNoAction, "level_of_details_child_fkey"));
  add(Table("geometry_hulls")
          .id(kN19)
          .col("geometry_id", kN19)
          .col("version_id", kN19)
          .col("backend", kN5)
          .now("created_at")
          .col("file_size", kN19, 0)
          .col("file_name", kV2000)
          .unique({"geometry_id", "version_id"})
          .backend_check()
          .fk("geometry_id", "geometries", kNoAction, "geometry_hulls_geometry_id_fkey")
          .fk("version_id", "versions", kCascade));
  add(Table("textures")
          .id(kN19)
          .col("geom_id", kN19)
          .col("tex_tile_size", kN19)
          .col("original_file_name", kV2000)
          .col("tex_tile", kV2000)
          .unique({"geom_id"}, "one_texture_per_geom")
          .fk("geom_id", "geometries", kNoAction, "textures_geom_id_fkey"));
  add(Table("split_faces")
          .id(kN19)
          .col("name", kV2000, Null::Yes)
          .col("sided", kN5, 0)
          .col("geometry_id", kN19)
          .col("geom_version_id", kN19)
          .col("lower_bound", kN19, 0)
          .col("upper_bound", kN19, 0)
          .fk("geometry_id", "geometries", kNoAction, "split_faces_geometry_id_fkey")
          .fk("geom_version_id", "versions", kCascade));
  add(Table("voxet_region_names")
          .id(kN19)
          .col("region_name", kV2000, Null::Yes)
          .col("voxet_id", kN10, Null::Yes)
          .col("position", kN9)
          // NUMBER(10) holds ten decimal digits.
          .check_between("voxet_id", -9999999999, 9999999999)
          .fk("voxet_id", "geometries", kNoAction, "voxet_region_names_voxet_id_fkey"));

  // Tile index.
  add(tile_file_table("geometry_tiles", false)
          .col("version_id", kN19)
          .col("bbox", kN19)
          .col("geometry_id", kN19)
          .col("grid_lower_x", kN19, Null::Yes)
          .col("grid_lower_y", kN19, Null::Yes)
          .col("grid_lower_z", kN19, Null::Yes)
          .col("grid_upper_x", kN19, Null::Yes)
          .col("grid_upper_y", kN19, Null::Yes)
          .col("grid_upper_z", kN19, Null::Yes)
          .index("geometry_tiles_geometry_id_idx", {"geometry_id"})
          .index("geometry_tiles_version_id_idx", {"version_id"})
          .index("geometry_tile_bbox_idx", {"bbox"})
          .fk("version_id", "versions", kCascade)
          .fk("bbox", "bounding_boxes")
          .fk("geometry_id", "geometries", kNoAction, "geometry_tiles_geometry_id_fkey"));
  add(tile_file_table("property_tiles", true)
          .col("property_id", kN19)
          .col("geometry_tile_id", kN19)
          .index("property_tile_id_idx", {"geometry_tile_id"})
          .index("property_tiles_property_id_idx", {"property_id"})
          .fk("property_id", "properties", kCascade)
          .fk("geometry_tile_id", "geometry_tiles", kCascade));
  struct Companion {
    const char* table;
    bool clob_name;
    const char* index;
  };
  for (const Companion& c : {Companion{"elevation_tiles", true, "elevation_tiles_geometry_tile_id_idx"},
                             Companion{"node_flag_tiles", false, "node_flag_tiles_geometry_tile_id_idx"},
                             Companion{"split_node_tiles", false, "split_node_tiles_geometry_tile_id_idx"},
                             Companion{"region_flag_tiles", true, "region_flag_tile_id_idx"}}) {
    add(tile_file_table(c.table, c.clob_name)
            .col("geometry_tile_id", kN19)
            .index(c.index, {"geometry_tile_id"})
            .fk("geometry_tile_id", "geometry_tiles", kCascade));
  }
  add(tile_file_table("split_face_tiles", false)
          .col("split_face_id", kN19)
          .col("geometry_tile_id", kN19)
          .index("split_face_tiles_geometry_tile_id_idx", {"geometry_tile_id"})
          .fk("split_face_id", "split_faces", kCascade)
          .fk("geometry_tile_id", "geometry_tiles", kCascade));

  // Colour maps, dynamic colour scales, colour schemes.
  add(Table("colormaps")
          .id(kN19)
          .col("name", kV2000)
          .col("nodata_color_red", kBinaryFloat)
          .col("nodata_color_green", kBinaryFloat)
          .col("nodata_color_blue", kBinaryFloat)
          .col("regex", kClob)
          .col("access_level", kN5)
          .col("nodata_is_transparent", kN5, 0)
          .col("map_type", kN5, 0)
          .now("updated_at")
          .unique({"name"})
          .fk_to("access_level", "webaccesslvls", "lvl", kCascade));
  add(Table("colormap_segments")
          .id(kN19)
          .col("colormap_id", kN19)
          .col("to_value", kBinaryDouble)
          .col("to_color_red", kBinaryFloat)
          .col("to_color_green", kBinaryFloat)
          .col("to_color_blue", kBinaryFloat)
          .col("label", kV4000, Null::Yes)
          .fk("colormap_id", "colormaps", kCascade));
  add(Table("colormap_quanta")
          .id(kN19)
          .col("colormap_id", kN19)
          .col("label", kV4000, Null::Yes)
          .col("value", kV4000)
          .col("color_red", kBinaryFloat)
          .col("color_green", kBinaryFloat)
          .col("color_blue", kBinaryFloat)
          .col("ordering", kN19, Null::Yes)
          .fk("colormap_id", "colormaps", kCascade));
  add(Table("colormap_constraints")
          .col("colormap_id", kN19)
          .col("constraint_table_name", kV200)
          .col("constraint_schema_name", kV200, Null::Yes)
          .col("constraint_url", kN10)
          .col("value_column", kV200)
          .col("color_r_column", kV200, Null::Yes)
          .col("color_g_column", kV200, Null::Yes)
          .col("color_b_column", kV200, Null::Yes)
          .col("color_hex_column", kV200, Null::Yes)
          .col("label_column", kV200)
          .col("order_column", kV200, Null::Yes)
          .pk({"colormap_id"})
          .fk("colormap_id", "colormaps", kCascade)
          .fk("constraint_url", "constrained_urls", kCascade));
  add(Table("dynamic_color_scales")
          .id(kN19)
          .col("label", kV2000)
          .col("ndv_color_red", kBinaryFloat)
          .col("ndv_color_green", kBinaryFloat)
          .col("ndv_color_blue", kBinaryFloat)
          .col("ndv_color_alpha", kBinaryFloat)
          .col("scale_type", kN5)
          .col("regex", kClob)
          .col("ndv_color_dominates", kN5, 0)
          .col("ndv_label", kV2000)
          .col("access_level", kN5)
          .unique({"label"})
          .fk_to("access_level", "webaccesslvls", "lvl", kCascade));
  add(Table("dynamic_color_value_intervals")
          .id(kN19)
          .col("dyncs_id", kN19)
          .col("label", kV2000, Null::Yes)
          .col("color_red", kBinaryFloat)
          .col("color_green", kBinaryFloat)
          .col("color_blue", kBinaryFloat)
          .col("color_alpha", kBinaryFloat)
          .col("to_value", kBinaryDouble)
          .fk("dyncs_id", "dynamic_color_scales", kCascade));
  add(Table("dynamic_color_value_quantums")
          .id(kN19)
          .col("dyncs_id", kN19)
          .col("label", kV2000, Null::Yes)
          .col("color_red", kBinaryFloat)
          .col("color_green", kBinaryFloat)
          .col("color_blue", kBinaryFloat)
          .col("color_alpha", kBinaryFloat)
          .col("value", kClob)
          .col("ordering", kN10, Null::Yes)
          .fk("dyncs_id", "dynamic_color_scales", kCascade));
  add(Table("dynamic_color_scale_constraints")
          .col("dyncs_id", kN19)
          .col("constraint_table_name", kV200)
          .col("constraint_schema_name", kV200, Null::Yes)
          .col("constraint_url", kN10)
          .col("value_column", kV200)
          .col("color_r_column", kV200, Null::Yes)
          .col("color_g_column", kV200, Null::Yes)
          .col("color_b_column", kV200, Null::Yes)
          .col("color_a_column", kV200, Null::Yes)
          .col("color_hex_column", kV200, Null::Yes)
          .col("label_column", kV200)
          .col("order_column", kV200, Null::Yes)
          .pk({"dyncs_id"})
          .fk("dyncs_id", "dynamic_color_scales", kCascade)
          .fk("constraint_url", "constrained_urls", kCascade));
  add(Table("color_schemes").id(kN19).col("name", kV2000).col("scheme_type", kN5));
  add(Table("color_scheme_segments")
          .id(kN19)
          .col("color_scheme_id", kN19)
          .col("to_value", kBinaryDouble)
          .col("to_color_red", kBinaryFloat)
          .col("to_color_green", kBinaryFloat)
          .col("to_color_blue", kBinaryFloat)
          .fk("color_scheme_id", "color_schemes", kCascade));
  add(Table("color_scheme_quanta")
          .id(kN19)
          .col("color_scheme_id", kN19)
          .col("color_red", kBinaryFloat)
          .col("color_green", kBinaryFloat)
          .col("color_blue", kBinaryFloat)
          .col("ordering", kN19)
          .fk("color_scheme_id", "color_schemes", kCascade));
  return ts;
}

} // namespace

const std::vector<TableSpec>& metadata_tables() {
  static const std::vector<TableSpec> tables = build();
  return tables;
}

} // namespace wuv_database::schema
