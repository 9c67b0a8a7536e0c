#include "wuv_database/statements/versions.hpp"

#include "wuv_database/schema/statements.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/geometries.hpp"

namespace wuv_database::statements::versions {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::column;
using sql::SqlValue;

namespace {

const sql::TableDef& def(std::string_view name) { return schema::table_def(name); }
sql::Column col(std::string_view table, std::string_view name) { return column(def(table), name); }

std::vector<SqlValue> keys(const std::vector<Key>& ids) { return {ids.begin(), ids.end()}; }

SelectQuery versions_where(Fragment filter) {
  return sql::select(sql::all_columns(def("versions")))
      .from(sql::table(def("versions")))
      .where(std::move(filter));
}

SelectQuery tiles_where(std::string_view table, std::string_view id_column,
                        const std::vector<Key>& ids) {
  return sql::select(tile_select_list(table))
      .from(sql::table(def(table)))
      .where(sql::in_list(col(table, id_column), keys(ids)));
}

} // namespace

SelectQuery latest_for_geometry(Key geometry_id) {
  return schema::statements::latest_version_of_geometry(geometry_id);
}

SelectQuery specific_for_geometry(Key version_id, Key geometry_id) {
  return versions_where(sql::and_(sql::eq(col("versions", "id"), version_id),
                                  sql::eq(col("versions", "geometry_id"), geometry_id)))
      .first();
}

SelectQuery specific_for_subgeometry(Key version_id, Key subgeometry_id) {
  const SelectQuery parent =
      sql::select(col("subgeometry_versions", "parent_geometry_id"))
          .from(sql::table(def("subgeometry_versions")))
          .where(sql::eq(col("subgeometry_versions", "subgeometry_id"), subgeometry_id));
  return versions_where(sql::and_(sql::eq(col("versions", "id"), version_id),
                                  sql::eq(col("versions", "geometry_id"), sql::single_value(parent))))
      .first();
}

SelectQuery latest_for_geometry_at_commit(Key geometry_id, Key commit_id) {
  const Fragment at_or_before =
      sql::le(col("versions", "commit_id"), sql::value(col("versions", "commit_id"), sql::Bind{SqlValue{commit_id}}));
  return versions_where(sql::and_(sql::eq(col("versions", "geometry_id"), geometry_id),
                                  at_or_before))
      .order_by(col("versions", "id"), sql::Order::Descending)
      .first();
}

const std::vector<StoredFileColumn>& stored_file_columns() {
  static const std::vector<StoredFileColumn> kColumns{
      {"geometry_tiles", "filename"},    {"property_tiles", "filename"},
      {"region_flag_tiles", "filename"}, {"textures", "tex_tile"},
      {"elevation_tiles", "filename"},   {"node_flag_tiles", "filename"},
      {"split_node_tiles", "filename"},  {"split_face_tiles", "filename"},
      {"geometry_hulls", "file_name"},
  };
  return kColumns;
}

SelectQuery file_names(const StoredFileColumn& source) {
  return sql::select(col(source.table, source.column)).from(sql::table(def(source.table)));
}

SelectQuery file_names_and_ids(const StoredFileColumn& source) {
  return sql::select(sql::select_list({col(source.table, source.column), col(source.table, "id")}))
      .from(sql::table(def(source.table)));
}

Fragment tile_select_list(std::string_view tile_table) { return sql::all_columns(def(tile_table)); }

SelectQuery geometry_tiles_of_geometries(const std::vector<Key>& geometry_ids) {
  return tiles_where("geometry_tiles", "geometry_id", geometry_ids);
}
SelectQuery split_face_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids) {
  return tiles_where("split_face_tiles", "geometry_tile_id", geometry_tile_ids);
}
SelectQuery elevation_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids) {
  return tiles_where("elevation_tiles", "geometry_tile_id", geometry_tile_ids);
}
SelectQuery node_flag_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids) {
  return tiles_where("node_flag_tiles", "geometry_tile_id", geometry_tile_ids);
}
SelectQuery split_node_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids) {
  return tiles_where("split_node_tiles", "geometry_tile_id", geometry_tile_ids);
}

SelectQuery latest_version_ids(const std::vector<Key>& geometry_ids) {
  return sql::select(sql::select_list({sql::max_of(col("versions", "id")),
                                       col("versions", "geometry_id")}))
      .from(sql::table(def("versions")))
      .where(sql::in_list(col("versions", "geometry_id"), keys(geometry_ids)))
      .group_by(col("versions", "geometry_id"))
      .order_by(col("versions", "geometry_id"), sql::Order::Ascending);
}

wuv::Result<LatestVersionOfGeometry> read_latest_version_id(const sv::Row& row) {
  return LatestVersionOfGeometry{WUV_TRY(sv::int_at(row, 0)), WUV_TRY(sv::int_at(row, 1))};
}

sql::DeleteQuery delete_by_ids(std::string_view table, const std::vector<Key>& ids) {
  return sql::delete_from(def(table)).where(sql::in_list(col(table, "id"), keys(ids)));
}

SelectQuery textures_of_geometries(const std::vector<Key>& geometry_ids) {
  return tiles_where("textures", "geom_id", geometry_ids);
}

namespace {

Fragment joined_on_tile(Fragment left, std::string_view table) {
  return sql::left_outer_join(std::move(left), sql::table(def(table)),
                              sql::eq(col(table, "geometry_tile_id"), col("geometry_tiles", "id")));
}

Fragment with_box(Fragment left) {
  return sql::inner_join(std::move(left), sql::table(def("bounding_boxes")),
                         sql::eq(col("geometry_tiles", "bbox"), col("bounding_boxes", "id")));
}

} // namespace

SelectQuery tiles_of_version_all_kinds(Key geometry_id, Key version_id,
                                       const std::vector<Key>& property_ids) {
  const Fragment property_tiles = sql::inner_join(
      sql::table(def("property_tiles")), sql::table(def("properties")),
      sql::eq(col("property_tiles", "property_id"), col("properties", "id")));
  Fragment source = sql::left_outer_join(
      sql::table(def("geometry_tiles")), property_tiles,
      sql::and_(sql::eq(col("geometry_tiles", "id"), col("property_tiles", "geometry_tile_id")),
                sql::in_list(col("property_tiles", "property_id"), keys(property_ids))));
  source = with_box(std::move(source));
  for (std::string_view table : {"elevation_tiles", "split_node_tiles", "node_flag_tiles",
                                 "region_flag_tiles", "split_face_tiles"})
    source = joined_on_tile(std::move(source), table);
  std::vector<Fragment> list;
  for (std::string_view table :
       {"geometry_tiles", "property_tiles", "properties", "split_face_tiles", "region_flag_tiles",
        "node_flag_tiles", "split_node_tiles", "elevation_tiles", "bounding_boxes"})
    list.push_back(sql::all_columns(def(table)));
  return sql::select(sql::select_list(std::move(list)))
      .from(std::move(source))
      .where(geometries::tile_rows_of_version(geometry_id, version_id))
      .order_by(col("geometry_tiles", "id"), sql::Order::Ascending)
      .order_by(col("split_face_tiles", "id"), sql::Order::Ascending);
}

SelectQuery tiles_of_version(Key geometry_id, Key version_id) {
  Fragment source = with_box(sql::table(def("geometry_tiles")));
  source = joined_on_tile(std::move(source), "elevation_tiles");
  source = joined_on_tile(std::move(source), "region_flag_tiles");
  std::vector<Fragment> list;
  for (std::string_view table :
       {"geometry_tiles", "region_flag_tiles", "elevation_tiles", "bounding_boxes"})
    list.push_back(sql::all_columns(def(table)));
  return sql::select(sql::select_list(std::move(list)))
      .from(std::move(source))
      .where(geometries::tile_rows_of_version(geometry_id, version_id))
      .order_by(col("geometry_tiles", "id"), sql::Order::Ascending);
}

Fragment values_with_definitions_source() {
  return sql::inner_join(sql::table(def("feature_attribute_values")),
                         sql::table(def("feature_attributes")),
                         sql::eq(col("feature_attribute_values", "feature_attribute"),
                                 col("feature_attributes", "id")));
}

Fragment geometry_is_main() {
  return sql::is_null(col("subgeometry_versions", "parent_geometry_id"));
}

Fragment commit_is(Key commit_id) { return sql::eq(col("commits", "id"), commit_id); }

namespace {

wuv::Result<helper::BackendType> backend_at(const sv::Row& row, std::size_t column) {
  return helper::backend_type_from_code(WUV_TRY(sv::int_at(row, column)));
}

wuv::Result<TileFile> tile_file(const sv::Row& row) {
  TileFile f;
  f.id = WUV_TRY(sv::int_at(row, 0));
  f.filename = WUV_TRY(sv::opt_text_at(row, 1));
  f.filesize = WUV_TRY(sv::int_at(row, 2));
  f.backend = WUV_TRY(backend_at(row, 3));
  f.created_at = WUV_TRY(sv::timestamp_at(row, 4));
  return f;
}

} // namespace

wuv::Result<GeometryTileRow> read_geometry_tile(const sv::Row& row) {
  GeometryTileRow t;
  t.file = WUV_TRY(tile_file(row));
  t.version_id = WUV_TRY(sv::int_at(row, 5));
  t.bbox = WUV_TRY(sv::int_at(row, 6));
  t.geometry_id = WUV_TRY(sv::int_at(row, 7));
  t.grid_lower_x = WUV_TRY(sv::opt_int_at(row, 8));
  t.grid_lower_y = WUV_TRY(sv::opt_int_at(row, 9));
  t.grid_lower_z = WUV_TRY(sv::opt_int_at(row, 10));
  t.grid_upper_x = WUV_TRY(sv::opt_int_at(row, 11));
  t.grid_upper_y = WUV_TRY(sv::opt_int_at(row, 12));
  t.grid_upper_z = WUV_TRY(sv::opt_int_at(row, 13));
  return t;
}

wuv::Result<PropertyTileRow> read_property_tile(const sv::Row& row) {
  return PropertyTileRow{WUV_TRY(tile_file(row)), WUV_TRY(sv::int_at(row, 5)),
                         WUV_TRY(sv::int_at(row, 6))};
}

wuv::Result<SplitFaceTileRow> read_split_face_tile(const sv::Row& row) {
  return SplitFaceTileRow{WUV_TRY(tile_file(row)), WUV_TRY(sv::int_at(row, 5)),
                          WUV_TRY(sv::int_at(row, 6))};
}

wuv::Result<CompanionTileRow> read_companion_tile(const sv::Row& row) {
  return CompanionTileRow{WUV_TRY(tile_file(row)), WUV_TRY(sv::int_at(row, 5))};
}

wuv::Result<std::optional<std::string>> read_file_name(const sv::Row& row) {
  return sv::opt_text_at(row, 0);
}

wuv::Result<std::pair<std::optional<std::string>, Key>> read_file_name_and_id(const sv::Row& row) {
  return std::pair<std::optional<std::string>, Key>{WUV_TRY(sv::opt_text_at(row, 0)),
                                                    WUV_TRY(sv::int_at(row, 1))};
}

} // namespace wuv_database::statements::versions
