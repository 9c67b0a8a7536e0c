#include "wuv_database/statements/geometries.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::statements::geometries {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::aliased;
using sql::and_;
using sql::Column;
using sql::eq;
using sql::in_list;
using sql::in_select;
using sql::inner_join;
using sql::is_null;
using sql::left_outer_join;
using sql::or_;
using sql::Order;
using sql::select;
using sql::select_distinct;
using sql::select_list;
using sql::SqlValue;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

Fragment from(std::string_view table) { return sql::table(schema::table_def(table)); }

void add_columns(std::vector<Fragment>& items, std::string_view table,
                 std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) items.emplace_back(col(table, name));
}

std::vector<SqlValue> keys(const std::vector<Key>& ids) {
  return {ids.begin(), ids.end()};
}

// The link target type of a node link whose ref_id is a geometry id.
constexpr std::int16_t kGeometryLinkTarget = 1;

} // namespace

Fragment tile_rows_of_version(Key geometry_id, Key version_id) {
  return and_(eq(col("geometry_tiles", "geometry_id"), geometry_id),
              eq(col("geometry_tiles", "version_id"), version_id));
}

Fragment origin_coordinate(double coordinate) {
  return sql::value(sql::Bind{SqlValue{coordinate}});
}

// ---- Geometry records ----------------------------------------------------------------------

Fragment record_select_list() {
  std::vector<Fragment> items;
  items.reserve(59);
  items.push_back(aliased(col("geometries", "id"), "geom_id"));
  items.push_back(aliased(col("geometries", "name"), "geom_name"));
  add_columns(items, "geometries",
              {"geometry_type", "created_at", "updated_at", "bbox", "origin_u", "origin_v",
               "origin_w", "feature_class", "next_point_index"});
  items.emplace_back(col("subgeometry_versions", "parent_geometry_id"));
  add_columns(items, "feature_classes", {"id", "name", "geometry_type"});
  items.push_back(aliased(col("users", "id"), "usrid"));
  add_columns(items, "users", {"username", "password", "access_level"});
  items.push_back(aliased(col("srs", "id"), "srsid"));
  items.push_back(aliased(col("srs", "name"), "srsname"));
  add_columns(items, "srs", {"proj4_param", "code_type", "code_name"});
  items.push_back(aliased(col("coordinate_system_descriptions", "id"), "csdid"));
  items.push_back(aliased(col("coordinate_system_descriptions", "name"), "csdname"));
  add_columns(items, "coordinate_system_descriptions",
              {"c1_label", "c1_reversed", "c1_unit", "c2_label", "c2_reversed", "c2_unit",
               "c3_label", "c3_reversed", "c3_unit", "srs_type", "temporal_z_axis"});
  add_columns(items, "feature_classes", {"tags", "is_protected", "crs_code_type", "crs_code_name"});
  items.push_back(aliased(col("bounding_boxes", "id"), "bboxid"));
  add_columns(items, "bounding_boxes",
              {"o1", "o2", "o3", "u1", "u2", "u3", "v1", "v2", "v3", "w1", "w2", "w3"});
  items.push_back(select_lists::texture_select_list());
  return select_list(std::move(items));
}

Fragment record_source() {
  const Fragment feature_class = inner_join(
      inner_join(left_outer_join(from("feature_classes"), from("srs"),
                                 eq(col("feature_classes", "srs"), col("srs", "id"))),
                 from("coordinate_system_descriptions"),
                 eq(col("feature_classes", "coordinatesystem_id"),
                    col("coordinate_system_descriptions", "id"))),
      from("users"), eq(col("feature_classes", "owner"), col("users", "id")));
  const Fragment geometry =
      left_outer_join(from("geometries"), from("subgeometry_versions"),
                      eq(col("geometries", "id"), col("subgeometry_versions", "subgeometry_id")));
  return left_outer_join(
      inner_join(inner_join(geometry, feature_class,
                            eq(col("geometries", "feature_class"), col("feature_classes", "id"))),
                 from("bounding_boxes"),
                 eq(col("geometries", "bbox"), col("bounding_boxes", "id"))),
      from("textures"), eq(col("textures", "geom_id"), col("geometries", "id")));
}

SelectQuery records() { return select(record_select_list()).from(record_source()); }

namespace {

Fragment is_main_geometry() { return is_null(col("subgeometry_versions", "parent_geometry_id")); }

Fragment parent_is(Key parent_geometry_id) {
  return eq(col("subgeometry_versions", "parent_geometry_id"), parent_geometry_id);
}

} // namespace

SelectQuery record_by_id(Key geometry_id) {
  return records().where(eq(col("geometries", "id"), geometry_id));
}

SelectQuery records_of_feature_class(Key feature_class_id) {
  return records().where(
      and_(eq(col("geometries", "feature_class"), feature_class_id), is_main_geometry()));
}

SelectQuery subgeometry_records(Key parent_geometry_id, std::optional<Key> version_id) {
  SelectQuery q = records().where(parent_is(parent_geometry_id));
  if (version_id) q = q.where(eq(col("subgeometry_versions", "version"), *version_id));
  return q;
}

SelectQuery record_with_subgeometries(Key geometry_id) {
  const SelectQuery newest_version =
      select(col("versions", "id"))
          .from(from("versions"))
          .where(eq(col("versions", "geometry_id"), geometry_id))
          .order_by(col("versions", "id"), Order::Descending);
  return records()
      .where(or_(eq(col("geometries", "id"), geometry_id),
                 and_(parent_is(geometry_id), eq(col("subgeometry_versions", "version"),
                                                 sql::single_value(newest_version)))))
      .order_by(col("geometries", "id"), Order::Descending);
}

SelectQuery level_of_detail_children(Key parent_geometry_id) {
  return records().where(
      in_select(col("geometries", "id"),
                select(col("level_of_details", "child"))
                    .from(from("level_of_details"))
                    .where(eq(col("level_of_details", "parent"), parent_geometry_id))));
}

SelectQuery linked_records_of_feature_classes(const std::vector<Key>& feature_class_ids,
                                              const std::vector<Key>& candidate_ids) {
  const SelectQuery linked =
      select(col("node_links", "ref_id"))
          .from(from("node_links"))
          .where(and_(in_list(col("node_links", "ref_id"), keys(candidate_ids)),
                      eq(col("node_links", "target_type"), kGeometryLinkTarget)));
  return records().where(
      and_(and_(in_list(col("geometries", "feature_class"), keys(feature_class_ids)),
                is_main_geometry()),
           in_select(col("geometries", "id"), linked)));
}

SelectQuery records_by_ids(const std::vector<Key>& geometry_ids) {
  return records().where(in_list(col("geometries", "id"), keys(geometry_ids)));
}

SelectQuery all_main_records() { return records().where(is_main_geometry()); }

SelectQuery main_grid_records() {
  // Two equality tests rather than an IN list keep the statement's text cacheable.
  const Column type = col("geometries", "geometry_type");
  return records().where(
      and_(is_main_geometry(),
           or_(enum_binds::equals(type, records::GeometryType::Voxet),
               enum_binds::equals(type, records::GeometryType::SGrid))));
}

SelectQuery records_by_bounding_boxes(const std::vector<Key>& bounding_box_ids) {
  return records()
      .where(in_list(col("geometries", "bbox"), keys(bounding_box_ids)))
      .order_by(col("geometries", "bbox"), Order::Ascending);
}

// ---- Names ---------------------------------------------------------------------------------

SelectQuery names_of_feature_class(Key feature_class_id) {
  return select(col("geometries", "name"))
      .from(from("geometries"))
      .where(eq(col("geometries", "feature_class"), feature_class_id));
}

SelectQuery names_like(std::string pattern, Key feature_class_id) {
  return select_distinct(col("geometries", "name"))
      .from(from("geometries"))
      .where(and_(sql::like(col("geometries", "name"), SqlValue{std::move(pattern)}),
                  eq(col("geometries", "feature_class"), feature_class_id)));
}

SelectQuery stored_name(Key geometry_id) {
  return select(col("geometries", "name"))
      .from(from("geometries"))
      .where(eq(col("geometries", "id"), geometry_id))
      .first();
}

// ---- Ids, sub-feature kinds, split faces, grids --------------------------------------------

namespace {

Fragment groups_with_members() {
  return inner_join(from("groups"), from("user_is_member_of_group"),
                    eq(col("user_is_member_of_group", "group_id"), col("groups", "id")));
}

} // namespace

SelectQuery visible_main_geometry_ids(UserId user_id) {
  static constexpr records::AccessLevel kGranting[] = {
      records::AccessLevel::Reader, records::AccessLevel::Modeler, records::AccessLevel::Admin};
  const SelectQuery groups_of_user =
      select(col("groups", "id"))
          .from(groups_with_members())
          .where(or_(eq(col("user_is_member_of_group", "user_id"), user_id),
                     eq(col("groups", "mapped_user_id"), user_id)));
  const SelectQuery users_of_groups =
      select(col("groups", "mapped_user_id"))
          .from(groups_with_members())
          .where(eq(col("user_is_member_of_group", "user_id"), user_id));
  const Fragment by_right =
      and_(enum_binds::access_levels_in(col("fc_rights", "access_level"), kGranting),
           or_(eq(col("fc_rights", "user_id"), user_id),
               in_select(col("fc_rights", "group_id"), groups_of_user)));
  const SelectQuery visible_classes =
      select(col("feature_classes", "id"))
          .from(left_outer_join(from("feature_classes"), from("fc_rights"),
                                eq(col("fc_rights", "fc_id"), col("feature_classes", "id"))))
          .where(or_(or_(by_right, eq(col("feature_classes", "owner"), user_id)),
                     in_select(col("feature_classes", "owner"), users_of_groups)));
  return select(col("geometries", "id"))
      .from(left_outer_join(from("geometries"), from("subgeometry_versions"),
                            eq(col("subgeometry_versions", "subgeometry_id"),
                               col("geometries", "id"))))
      .where(and_(in_select(col("geometries", "feature_class"), visible_classes),
                  is_null(col("subgeometry_versions", "subgeometry_id"))));
}

SelectQuery subfeature_kind_values(const std::vector<Key>& parent_geometry_ids) {
  const Fragment values_with_attribute =
      inner_join(from("feature_attribute_values"), from("feature_attributes"),
                 eq(col("feature_attribute_values", "feature_attribute"),
                    col("feature_attributes", "id")));
  const Fragment source = inner_join(
      from("subgeometry_versions"), values_with_attribute,
      and_(eq(col("feature_attribute_values", "geometry"),
              col("subgeometry_versions", "subgeometry_id")),
           eq(col("feature_attribute_values", "version"), col("subgeometry_versions", "version"))));
  const SelectQuery newest_version =
      select(sql::max_of(col("versions", "id")))
          .from(from("versions"))
          .where(eq(col("subgeometry_versions", "parent_geometry_id"),
                    col("versions", "geometry_id")));
  return select(select_list({col("subgeometry_versions", "parent_geometry_id"),
                             col("feature_attribute_values", "value")}))
      .from(source)
      .where(and_(and_(in_list(col("subgeometry_versions", "parent_geometry_id"),
                               keys(parent_geometry_ids)),
                       eq(col("subgeometry_versions", "version"),
                          sql::single_value(newest_version))),
                  eq(col("feature_attributes", "name"),
                     SqlValue{std::string(kSubfeatureKindAttribute)})));
}

SelectQuery split_faces_of_version(Key geometry_id, Key version_id) {
  std::vector<Fragment> items;
  add_columns(items, "split_faces",
              {"id", "name", "sided", "geometry_id", "geom_version_id", "lower_bound",
               "upper_bound"});
  return select(select_list(std::move(items)))
      .from(from("split_faces"))
      .where(and_(eq(col("split_faces", "geometry_id"), geometry_id),
                  eq(col("split_faces", "geom_version_id"), version_id)));
}

Fragment grid_geometry_select_list() {
  std::vector<Fragment> items;
  add_columns(items, "grid_geometries",
              {"id", "geometry_id", "lower_bound", "upper_bound", "region_flags_esize",
               "axis_u_c1", "axis_u_c2", "axis_u_c3", "axis_v_c1", "axis_v_c2", "axis_v_c3",
               "axis_w_c1", "axis_w_c2", "axis_w_c3", "node_flags_esize", "prop_alignment",
               "region_flags_offset", "region_flags_bit_length"});
  return select_list(std::move(items));
}

Fragment grid_point_select_list() {
  std::vector<Fragment> items;
  add_columns(items, "grid_points", {"id", "c1", "c2", "c3"});
  return select_list(std::move(items));
}

Fragment optional_small_int(std::optional<std::int16_t> value) {
  if (!value) return sql::value(sql::Bind{SqlValue{sv::Null{sv::SqlType::SmallInt}}});
  return sql::value(sql::Bind{SqlValue{*value}});
}

} // namespace wuv_database::statements::geometries
