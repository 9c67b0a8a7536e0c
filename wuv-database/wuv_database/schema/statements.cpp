#include "wuv_database/schema/statements.hpp"

#include <string_view>
#include <utility>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"

namespace wuv_database::schema::statements {

namespace sql = wuv_database_core::sql;
using sql::and_;
using sql::Column;
using sql::eq;
using sql::in_list;
using sql::in_select;
using sql::inner_join;
using sql::is_null;
using sql::or_;
using sql::select;
using sql::select_list;
using sql::SqlValue;
using wuv_database_core::sql_value::Null;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

Fragment from(std::string_view table) { return sql::table(table_def(table)); }

// The named columns of one table, each qualified by the table.
Fragment columns_of(std::string_view table, std::initializer_list<std::string_view> names) {
  std::vector<Fragment> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.emplace_back(col(table, name));
  return select_list(std::move(items));
}

std::vector<SqlValue> keys(const std::vector<Key>& ids) {
  return {ids.begin(), ids.end()};
}

SqlValue or_null(std::optional<std::int64_t> v) {
  if (v) return SqlValue{*v};
  return Null{};
}

Fragment by_key(std::string_view table, std::string_view name, Key key) {
  return eq(col(table, name), SqlValue{key});
}

// The ids of the groups the user belongs to or is mapped to; binds: member, mapped user.
SelectQuery groups_of_member_or_mapped(UserId member, UserId mapped) {
  return select(select_list({col("groups", "id")}))
      .from(inner_join(from("groups"), from("user_is_member_of_group"),
                       eq(col("user_is_member_of_group", "group_id"), col("groups", "id"))))
      .where(or_(eq(col("user_is_member_of_group", "user_id"), SqlValue{member}),
                 eq(col("groups", "mapped_user_id"), SqlValue{mapped})));
}

SelectQuery visible_items(std::string_view items, std::string_view owner, std::string_view rights,
                          std::string_view item_column, UserId user_id,
                          const std::vector<AccessLevel>& levels) {
  const Fragment right_matches =
      and_(or_(eq(col(rights, "user_id"), SqlValue{user_id}),
               in_select(col(rights, "group_id"), groups_of_member_or_mapped(user_id, user_id))),
           ::wuv_database::statements::enum_binds::access_levels_in(col(rights, "access_level"),
                                                                    levels));
  return select(select_list({col(items, "id")}))
      .from(from(items))
      .where(or_(in_select(col(items, "id"), select(select_list({col(rights, item_column)}))
                                                 .from(from(rights))
                                                 .where(right_matches)),
                 eq(col(items, owner), SqlValue{user_id})));
}

SelectQuery rows_of_keys(std::string_view table, std::initializer_list<std::string_view> names,
                         std::string_view key_column, const std::vector<Key>& ids) {
  return select(columns_of(table, names))
      .from(from(table))
      .where(in_list(col(table, key_column), keys(ids)));
}

} // namespace

// ---- Geometries, versions, grids, hulls and locks -----------------------------------------

SelectQuery bounding_box_by_key(Key id) {
  return select(sql::all_columns(table_def("bounding_boxes")))
      .from(from("bounding_boxes"))
      .where(by_key("bounding_boxes", "id", id))
      .first();
}

SelectQuery latest_version_of_geometry(Key geometry_id) {
  return select(columns_of("versions", {"id", "created_at", "geometry_id", "commit_id"}))
      .from(from("versions"))
      .where(by_key("versions", "geometry_id", geometry_id))
      .order_by(col("versions", "id"), sql::Order::Descending)
      .first();
}

SelectQuery hull_of_geometry_version(Key geometry_id, Key version_id) {
  return select(columns_of("geometry_hulls", {"id", "geometry_id", "version_id", "backend",
                                              "created_at", "file_size", "file_name"}))
      .from(from("geometry_hulls"))
      .where(and_(by_key("geometry_hulls", "geometry_id", geometry_id),
                  by_key("geometry_hulls", "version_id", version_id)))
      .first();
}

SelectQuery open_locks_of_geometry(Key geometry_id) {
  return select(columns_of("locks", {"secret", "comment", "created_at", "closed_at",
                                     "geometry_id", "bbox", "owner_id", "parent_version",
                                     "safe_area_bbox", "safe_area_width", "polygon",
                                     "safe_area_polygon"}))
      .from(from("locks"))
      .where(and_(by_key("locks", "geometry_id", geometry_id), is_null(col("locks", "closed_at"))));
}

SelectQuery grid_points_by_keys(const std::vector<Key>& ids) {
  return rows_of_keys("grid_points", {"id", "c1", "c2", "c3"}, "id", ids);
}

SelectQuery grid_geometry_of_geometry_or_subgeometry(Key geometry_id, Key parent_geometry_id) {
  const SelectQuery subgeometry =
      select(select_list({col("subgeometry_versions", "subgeometry_id")}))
          .from(from("subgeometry_versions"))
          .where(subgeometries_of_geometry(parent_geometry_id));
  return select(columns_of("grid_geometries",
                           {"id", "geometry_id", "lower_bound", "upper_bound",
                            "region_flags_esize", "axis_u_c1", "axis_u_c2", "axis_u_c3",
                            "axis_v_c1", "axis_v_c2", "axis_v_c3", "axis_w_c1", "axis_w_c2",
                            "axis_w_c3", "node_flags_esize", "prop_alignment",
                            "region_flags_offset", "region_flags_bit_length"}))
      .from(from("grid_geometries"))
      .where(or_(by_key("grid_geometries", "geometry_id", geometry_id),
                 eq(col("grid_geometries", "geometry_id"), sql::single_value(subgeometry))))
      .first();
}

Fragment set_next_point_index(std::optional<Key> next_point_index, Key geometry_id) {
  return sql::update(table_def("geometries"))
      .set(col("geometries", "next_point_index"), or_null(next_point_index))
      .where(by_key("geometries", "id", geometry_id));
}

SelectQuery count_feature_classes_using_srs(std::int32_t srs) {
  return select(sql::count_rows())
      .from(from("feature_classes"))
      .where(eq(col("feature_classes", "srs"), SqlValue{srs}));
}

Fragment set_srs_of_feature_classes_with_code(std::optional<std::int32_t> srs,
                                              std::string code_type, std::string code_name) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "srs"), or_null(srs))
      .where(and_(eq(col("feature_classes", "crs_code_type"), SqlValue{std::move(code_type)}),
                  eq(col("feature_classes", "crs_code_name"), SqlValue{std::move(code_name)})));
}

// ---- Feature attribute values ---------------------------------------------------------------

Fragment value_select_list() { return sql::all_columns(table_def("feature_attribute_values")); }

SelectQuery attribute_values_of_version_except(Key geometry_id, Key version_id,
                                               const std::vector<Key>& excluded_attributes) {
  return select(value_select_list())
      .from(from("feature_attribute_values"))
      .where(and_(and_(by_key("feature_attribute_values", "geometry", geometry_id),
                       by_key("feature_attribute_values", "version", version_id)),
                  sql::not_in_list(col("feature_attribute_values", "feature_attribute"),
                                   keys(excluded_attributes))));
}

// ---- Users, groups and rights -----------------------------------------------------------------

Fragment user_select_list() { return columns_of("users", {"id", "username", "access_level"}); }

Fragment group_select_list() { return columns_of("groups", {"id", "group_name"}); }

Fragment membership_condition(UserId user_id) {
  return and_(eq(col("user_is_member_of_group", "group_id"), col("groups", "id")),
              eq(col("user_is_member_of_group", "user_id"), SqlValue{user_id}));
}

SelectQuery all_users() { return select(user_select_list()).from(from("users")); }

SelectQuery all_groups() { return select(group_select_list()).from(from("groups")); }

SelectQuery members_of_group(std::int32_t group_id) {
  return select(user_select_list())
      .from(inner_join(from("users"), from("user_is_member_of_group"),
                       and_(eq(col("users", "id"), col("user_is_member_of_group", "user_id")),
                            eq(col("user_is_member_of_group", "group_id"), SqlValue{group_id}))));
}

SelectQuery groups_of_user(UserId user_id) {
  return select(group_select_list())
      .from(inner_join(from("groups"), from("user_is_member_of_group"),
                       membership_condition(user_id)));
}

SelectQuery users_mapped_to_groups_of_user(UserId user_id) {
  return select(user_select_list())
      .from(inner_join(inner_join(from("users"), from("groups"),
                                  eq(col("users", "id"), col("groups", "mapped_user_id"))),
                       from("user_is_member_of_group"), membership_condition(user_id)));
}

SelectQuery feature_classes_visible_to(UserId user_id, const std::vector<AccessLevel>& levels) {
  return visible_items("feature_classes", "owner", "fc_rights", "fc_id", user_id, levels);
}

SelectQuery elements_visible_to(UserId user_id, const std::vector<AccessLevel>& levels) {
  return visible_items("elements", "owner_id", "element_rights", "element_id", user_id, levels);
}

// ---- Model-management tree ----------------------------------------------------------------

Fragment rename_element_property(Key property_id, std::string name) {
  return sql::update(table_def("element_properties"))
      .set(col("element_properties", "name"), SqlValue{std::move(name)})
      .where(by_key("element_properties", "id", property_id));
}

Fragment rename_element(Key element_id, std::string label) {
  return sql::update(table_def("elements"))
      .set(col("elements", "label"), SqlValue{std::move(label)})
      .where(by_key("elements", "id", element_id));
}

Fragment hand_element_property_to(Key property_id, UserId owner_id) {
  return sql::update(table_def("element_properties"))
      .set(col("element_properties", "owner_id"), SqlValue{owner_id})
      .where(by_key("element_properties", "id", property_id));
}

Fragment move_element_property(Key property_id, std::int32_t ordering) {
  return sql::update(table_def("element_properties"))
      .set(col("element_properties", "ordering"), SqlValue{ordering})
      .where(by_key("element_properties", "id", property_id));
}

Fragment delete_element_property(Key property_id) {
  return sql::delete_from(table_def("element_properties"))
      .where(by_key("element_properties", "id", property_id));
}

Fragment delete_element(Key element_id) {
  return sql::delete_from(table_def("elements")).where(by_key("elements", "id", element_id));
}

Fragment delete_property_value_of_element_link(Key element_link_id, Key element_property_id) {
  return sql::delete_from(table_def("element_property_values"))
      .where(and_(by_key("element_property_values", "element_link_id", element_link_id),
                  by_key("element_property_values", "element_property_id", element_property_id)));
}

Fragment delete_node_link(Key node_link_id) {
  return sql::delete_from(table_def("node_links")).where(by_key("node_links", "id", node_link_id));
}

// ---- Colour maps, colour scales and colour schemes -----------------------------------------

SelectQuery all_colormaps() {
  return select(columns_of("colormaps", {"id", "name", "nodata_color_red", "nodata_color_green",
                                         "nodata_color_blue", "regex", "access_level",
                                         "nodata_is_transparent", "map_type", "updated_at"}))
      .from(from("colormaps"));
}

Fragment delete_colormap_constraint(Key colormap_id) {
  return sql::delete_from(table_def("colormap_constraints"))
      .where(by_key("colormap_constraints", "colormap_id", colormap_id));
}

SelectQuery all_dynamic_color_scales() {
  return select(columns_of("dynamic_color_scales",
                           {"id", "label", "ndv_color_red", "ndv_color_green", "ndv_color_blue",
                            "ndv_color_alpha", "scale_type", "regex", "ndv_color_dominates",
                            "ndv_label", "access_level"}))
      .from(from("dynamic_color_scales"));
}

SelectQuery intervals_of_dynamic_color_scales(const std::vector<Key>& scale_ids) {
  return rows_of_keys("dynamic_color_value_intervals",
                      {"id", "dyncs_id", "label", "color_red", "color_green", "color_blue",
                       "color_alpha", "to_value"},
                      "dyncs_id", scale_ids);
}

SelectQuery quantums_of_dynamic_color_scales(const std::vector<Key>& scale_ids) {
  return rows_of_keys("dynamic_color_value_quantums",
                      {"id", "dyncs_id", "label", "color_red", "color_green", "color_blue",
                       "color_alpha", "value", "ordering"},
                      "dyncs_id", scale_ids);
}

Fragment delete_dynamic_color_scale_constraint(Key scale_id) {
  return sql::delete_from(table_def("dynamic_color_scale_constraints"))
      .where(by_key("dynamic_color_scale_constraints", "dyncs_id", scale_id));
}

SelectQuery quanta_of_color_schemes(const std::vector<Key>& scheme_ids) {
  return rows_of_keys(
      "color_scheme_quanta",
      {"id", "color_scheme_id", "color_red", "color_green", "color_blue", "ordering"},
      "color_scheme_id", scheme_ids);
}

SelectQuery segments_of_color_schemes(const std::vector<Key>& scheme_ids) {
  return rows_of_keys(
      "color_scheme_segments",
      {"id", "color_scheme_id", "to_value", "to_color_red", "to_color_green", "to_color_blue"},
      "color_scheme_id", scheme_ids);
}

// ---- Commits and constrained attribute tables ---------------------------------------------

SelectQuery all_commits() {
  return select(columns_of("commits", {"id", "commit_message", "created_at", "committed_by"}))
      .from(from("commits"));
}

SelectQuery constrained_attribute_tables_by_keys(const std::vector<Key>& ids) {
  return rows_of_keys("constrained_attribute_table",
                      {"id", "connection_url", "schema_name", "table_name", "key_column_name",
                       "key_datatype"},
                      "id", ids);
}

Fragment constrained_source_select_list() {
  const Fragment table_part = select_list(
      {col("constrained_attribute_table", "id"), col("constrained_urls", "url"),
       col("constrained_urls", "id"), col("constrained_attribute_table", "schema_name"),
       col("constrained_attribute_table", "table_name"),
       col("constrained_attribute_table", "key_column_name"),
       col("constrained_attribute_table", "key_datatype")});
  const Fragment field_part =
      columns_of("constrained_attribute_fields",
                 {"id", "feature_attribute_id", "constrained_table", "value_column_name",
                  "value_datatype", "value_is_nullable", "element_property_id"});
  return select_list({table_part, field_part});
}

// ---- Joins and predicates for the attribute value listings ---------------------------------

Fragment geometry_key_is(Key geometry_id) { return by_key("geometries", "id", geometry_id); }

Fragment geometries_of_feature_class(Key feature_class_id) {
  return by_key("geometries", "feature_class", feature_class_id);
}

Fragment subgeometries_of_geometry(Key parent_geometry_id) {
  return by_key("subgeometry_versions", "parent_geometry_id", parent_geometry_id);
}

Fragment attribute_of_whole_feature() {
  return is_null(col("feature_attributes", "for_subfeature_kind"));
}

Fragment subgeometry_join_condition() {
  return eq(col("geometries", "id"), col("subgeometry_versions", "subgeometry_id"));
}

Fragment attribute_join_condition() {
  return eq(col("feature_attributes", "feature_class"), col("geometries", "feature_class"));
}

Fragment value_join_condition() {
  return and_(eq(col("feature_attribute_values", "geometry"), col("geometries", "id")),
              eq(col("feature_attribute_values", "feature_attribute"),
                 col("feature_attributes", "id")));
}

Fragment attribute_value_join(Fragment on) {
  return sql::left_outer_join(
      inner_join(from("geometries"), from("feature_attributes"), attribute_join_condition()),
      from("feature_attribute_values"), std::move(on));
}

Fragment latest_value_condition() {
  const sql::TableDef& values = table_def("feature_attribute_values");
  const auto fav = [&](std::string_view name) { return sql::column(values, "fav", name); };
  const SelectQuery newest =
      select(sql::max_of(fav("version")))
          .from(sql::table(values, "fav"))
          .where(and_(eq(fav("geometry"), col("feature_attribute_values", "geometry")),
                      eq(fav("feature_attribute"),
                         col("feature_attribute_values", "feature_attribute"))));
  return and_(value_join_condition(),
              eq(col("feature_attribute_values", "version"), sql::single_value(newest)));
}

Fragment geometry_key_in(const std::vector<Key>& geometry_ids) {
  return in_list(col("geometries", "id"), keys(geometry_ids));
}

Fragment value_version_is(Key version_id) {
  return by_key("feature_attribute_values", "version", version_id);
}

Fragment subfeature_kind_is(std::int32_t subfeature_kind_id) {
  return eq(col("feature_attributes", "for_subfeature_kind"), SqlValue{subfeature_kind_id});
}

Fragment named_subfeature_kind_or_attribute(std::string kind_name, Key feature_class_id,
                                            std::string attribute_name) {
  const SelectQuery kind =
      select(select_list({col("subfeature_kinds_for_feature_class", "id")}))
          .from(from("subfeature_kinds_for_feature_class"))
          .where(and_(eq(col("subfeature_kinds_for_feature_class", "name"),
                         SqlValue{std::move(kind_name)}),
                      by_key("subfeature_kinds_for_feature_class", "fc_id", feature_class_id)));
  return or_(eq(col("feature_attributes", "for_subfeature_kind"), sql::single_value(kind)),
             eq(col("feature_attributes", "name"), SqlValue{std::move(attribute_name)}));
}

Fragment geometry_of_feature_class(Key geometry_id, Key feature_class_id) {
  return and_(geometry_key_is(geometry_id), geometries_of_feature_class(feature_class_id));
}

Fragment top_level_geometries_of_feature_class(Key feature_class_id) {
  return and_(geometries_of_feature_class(feature_class_id),
              is_null(col("subgeometry_versions", "parent_geometry_id")));
}

Fragment feature_class_and_geometry_or_parent(Key feature_class_id, Key geometry_id,
                                              Key parent_geometry_id) {
  return and_(geometries_of_feature_class(feature_class_id),
              or_(geometry_key_is(geometry_id), subgeometries_of_geometry(parent_geometry_id)));
}

Fragment filter_and_flag(Fragment filter, bool flag) {
  // Truth values bind as 0/1 (flag columns are small integers), so the flag is compared rather
  // than used as a condition of its own, which not every backend accepts.
  return and_(std::move(filter), eq(sql::value(sql::Bind{SqlValue{flag}}), sql::raw("1", true)));
}

Fragment filter_and_whole_feature(Fragment filter) {
  return and_(std::move(filter), attribute_of_whole_feature());
}

Fragment filter_and_subfeature_kind(Fragment filter, std::int32_t subfeature_kind_id) {
  return and_(std::move(filter), subfeature_kind_is(subfeature_kind_id));
}

Fragment filter_and_named_subfeature_kind(Fragment filter, std::string kind_name,
                                          Key feature_class_id, std::string attribute_name) {
  return and_(std::move(filter), named_subfeature_kind_or_attribute(std::move(kind_name),
                                                                    feature_class_id,
                                                                    std::move(attribute_name)));
}

} // namespace wuv_database::schema::statements
