#include "wuv_database/core/geometry/other.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/versions.hpp"

namespace wuv_database::core::geometry::other {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace versions = statements::versions;
using sql::Fragment;
using sv::Row;
using sv::SqlValue;

namespace {

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

// ---- Reading the joined tile rows ----------------------------------------------------------

// The columns [first, first + count) of a joined row, as a row of their own for the readers
// of the single tables.
wuv::Result<Row> columns_of(const Row& row, std::size_t first, std::size_t count) {
  if (row.values.size() < first + count)
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "",
        fmt::format("row has {} columns, expected at least {}", row.values.size(), first + count),
        {}}));
  Row part;
  part.values.assign(row.values.begin() + static_cast<std::ptrdiff_t>(first),
                     row.values.begin() + static_cast<std::ptrdiff_t>(first + count));
  return part;
}

// An outer-joined group is absent when its key column is NULL.
wuv::Result<bool> group_present(const Row& row, std::size_t first) {
  return WUV_TRY(sv::opt_int_at(row, first)).has_value();
}

namespace tiles = versioning::geometry_tile;

wuv::Result<GeometryTile> geometry_tile_at(const Row& row, std::size_t first) {
  return tiles::to_geometry_tile(WUV_TRY(
      versions::read_geometry_tile(WUV_TRY(columns_of(row, first, versions::kGeometryTileColumns)))));
}

wuv::Result<std::optional<PropertyTileWithProperty>> property_pair_at(const Row& row,
                                                                      std::size_t first) {
  if (!WUV_TRY(group_present(row, first))) return std::nullopt;
  PropertyTile tile = WUV_TRY(tiles::to_property_tile(WUV_TRY(
      versions::read_property_tile(WUV_TRY(columns_of(row, first, versions::kPropertyTileColumns))))));
  Property property =
      WUV_TRY(core::property::read_property(row, first + versions::kPropertyTileColumns));
  return PropertyTileWithProperty{std::move(tile), std::move(property)};
}

wuv::Result<std::optional<SplitFaceTile>> split_face_tile_at(const Row& row, std::size_t first) {
  if (!WUV_TRY(group_present(row, first))) return std::nullopt;
  return std::optional<SplitFaceTile>(WUV_TRY(tiles::to_split_face_tile(WUV_TRY(
      versions::read_split_face_tile(WUV_TRY(columns_of(row, first, versions::kSplitFaceTileColumns)))))));
}

template <class Tile>
wuv::Result<std::optional<Tile>> companion_tile_at(const Row& row, std::size_t first) {
  if (!WUV_TRY(group_present(row, first))) return std::nullopt;
  return std::optional<Tile>(WUV_TRY(tiles::to_companion_tile<Tile>(WUV_TRY(
      versions::read_companion_tile(WUV_TRY(columns_of(row, first, versions::kCompanionTileColumns)))))));
}

wuv::Result<wuv_geometryhelper::types::bounding_box::BoundingBox> box_at(const Row& row,
                                                                        std::size_t first) {
  return helper::to_bounding_box(WUV_TRY(statements::select_lists::read_bounding_box(row, first)));
}

// Column positions of the groups of the select with every kind of tile.
struct AllKindsLayout {
  static constexpr std::size_t geometry_tile = 0;
  static constexpr std::size_t property_tile = geometry_tile + versions::kGeometryTileColumns;
  static constexpr std::size_t split_face_tile =
      property_tile + versions::kPropertyTileColumns + versions::kPropertyColumns;
  static constexpr std::size_t region_flag_tile =
      split_face_tile + versions::kSplitFaceTileColumns;
  static constexpr std::size_t node_flag_tile = region_flag_tile + versions::kCompanionTileColumns;
  static constexpr std::size_t split_node_tile = node_flag_tile + versions::kCompanionTileColumns;
  static constexpr std::size_t elevation_tile = split_node_tile + versions::kCompanionTileColumns;
  static constexpr std::size_t bbox = elevation_tile + versions::kCompanionTileColumns;
};

// ... and of the select with region-flag and elevation tiles only.
struct BasicLayout {
  static constexpr std::size_t geometry_tile = 0;
  static constexpr std::size_t region_flag_tile = versions::kGeometryTileColumns;
  static constexpr std::size_t elevation_tile =
      region_flag_tile + versions::kCompanionTileColumns;
  static constexpr std::size_t bbox = elevation_tile + versions::kCompanionTileColumns;
};

wuv::Result<Tiles> new_tiles_from_all_kinds_row(const Row& row) {
  using L = AllKindsLayout;
  Tiles t;
  t.geometry_tile = WUV_TRY(geometry_tile_at(row, L::geometry_tile));
  t.region_flag_tile = WUV_TRY(companion_tile_at<RegionFlagTile>(row, L::region_flag_tile));
  t.node_flag_tile = WUV_TRY(companion_tile_at<NodeFlagTile>(row, L::node_flag_tile));
  t.split_node_tile = WUV_TRY(companion_tile_at<SplitNodeTile>(row, L::split_node_tile));
  t.elevation_tile = WUV_TRY(companion_tile_at<ElevationTile>(row, L::elevation_tile));
  t.bbox = WUV_TRY(box_at(row, L::bbox));
  return t;
}

wuv::Result<Tiles> tiles_from_basic_row(const Row& row) {
  using L = BasicLayout;
  Tiles t;
  t.geometry_tile = WUV_TRY(geometry_tile_at(row, L::geometry_tile));
  t.region_flag_tile = WUV_TRY(companion_tile_at<RegionFlagTile>(row, L::region_flag_tile));
  t.elevation_tile = WUV_TRY(companion_tile_at<ElevationTile>(row, L::elevation_tile));
  t.bbox = WUV_TRY(box_at(row, L::bbox));
  return t;
}

// The rows of one geometry tile repeat its property tiles once per split-face tile and its
// split-face tiles once per property tile: order both lists and keep each entry once.
wuv::Result<void> finish(Tiles& tiles, std::span<const Property> requested) {
  std::vector<std::pair<std::size_t, PropertyTileWithProperty>> ranked;
  ranked.reserve(tiles.property_tiles.size());
  for (PropertyTileWithProperty& pair : tiles.property_tiles) {
    const auto it = std::find_if(requested.begin(), requested.end(), [&](const Property& p) {
      return p.id == pair.tile.property_id;
    });
    if (it == requested.end())
      return std::unexpected(
          error::report(error::InternalDatabaseError{"Property not in requested set"}));
    ranked.emplace_back(static_cast<std::size_t>(it - requested.begin()), std::move(pair));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  tiles.property_tiles.clear();
  for (auto& [rank, pair] : ranked)
    if (tiles.property_tiles.empty() || !(tiles.property_tiles.back() == pair))
      tiles.property_tiles.push_back(std::move(pair));

  std::stable_sort(tiles.split_face_tile.begin(), tiles.split_face_tile.end(),
                   [](const SplitFaceTile& a, const SplitFaceTile& b) {
                     return a.split_face_id < b.split_face_id;
                   });
  tiles.split_face_tile.erase(
      std::unique(tiles.split_face_tile.begin(), tiles.split_face_tile.end()),
      tiles.split_face_tile.end());
  return {};
}

wuv::Result<std::vector<Tiles>> assemble_all_kinds(const std::vector<Row>& rows,
                                                   std::span<const Property> requested) {
  using L = AllKindsLayout;
  std::vector<Tiles> result;
  std::unordered_map<std::int64_t, std::size_t> position_of_tile;
  for (const Row& row : rows) {
    const std::int64_t tile_id = WUV_TRY(sv::int_at(row, L::geometry_tile));
    auto [it, inserted] = position_of_tile.try_emplace(tile_id, result.size());
    if (inserted) result.push_back(WUV_TRY(new_tiles_from_all_kinds_row(row)));
    Tiles& tiles = result[it->second];
    if (auto pair = WUV_TRY(property_pair_at(row, L::property_tile)))
      tiles.property_tiles.push_back(std::move(*pair));
    if (auto face = WUV_TRY(split_face_tile_at(row, L::split_face_tile)))
      tiles.split_face_tile.push_back(std::move(*face));
  }
  for (Tiles& tiles : result) WUV_TRY(finish(tiles, requested));
  return result;
}

wuv::Result<void> run(DatabaseConnection& connection, const Fragment& statement) {
  const auto rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  WUV_TRY(connection.execute(rendered));
  return {};
}

// The thirteen tables that refer to geometries, each with the column(s) naming one.
struct Referrer {
  std::string_view table;
  std::vector<std::string_view> columns; // two: removed when either names a geometry
};

const std::vector<Referrer>& referrers() {
  static const std::vector<Referrer> kReferrers{
      {"additional_feature_metadata", {"geometry_id"}},
      {"feature_attribute_histories", {"geometry_id"}},
      {"feature_attribute_values", {"geometry"}},
      {"geometry_hulls", {"geometry_id"}},
      {"geometry_tiles", {"geometry_id"}},
      {"grid_geometries", {"geometry_id"}},
      {"level_of_details", {"child", "parent"}},
      {"locks", {"geometry_id"}},
      {"split_faces", {"geometry_id"}},
      {"subgeometry_versions", {"parent_geometry_id", "subgeometry_id"}},
      {"textures", {"geom_id"}},
      {"versions", {"geometry_id"}},
      {"voxet_region_names", {"voxet_id"}},
      {"geometries", {"id"}},
  };
  return kReferrers;
}

Fragment delete_referring(const Referrer& r, const std::vector<SqlValue>& ids) {
  const sql::TableDef& table = schema::table_def(r.table);
  Fragment condition = sql::in_list(sql::column(table, r.columns.front()), ids);
  if (r.columns.size() == 2)
    condition = sql::or_(std::move(condition), sql::in_list(sql::column(table, r.columns[1]), ids));
  return sql::delete_from(table).where(std::move(condition));
}

} // namespace

namespace detail {

Fragment to_new_version_statement(std::int64_t geometry_id, std::int64_t from_version_id,
                                  std::int64_t to_version_id) {
  // The renderer has no INSERT … SELECT; the statement is written out with bound values only.
  return sql::raw_statement(
      "INSERT INTO geometry_tiles (filename, filesize, backend, bbox, geometry_id, version_id) "
      "SELECT geometry_tiles.filename, geometry_tiles.filesize, geometry_tiles.backend, "
      "geometry_tiles.bbox, geometry_tiles.geometry_id, ? FROM geometry_tiles WHERE "
      "((geometry_tiles.geometry_id = ?) AND (geometry_tiles.version_id = ?))",
      {sv::Bind{SqlValue{to_version_id}}, sv::Bind{SqlValue{geometry_id}},
       sv::Bind{SqlValue{from_version_id}}});
}

Fragment update_bbox_and_origin_statement(const DbGeometry& geometry,
                                          const records::BoundingBox& bbox) {
  const bool main_voxet = geometry.feature_class.geometry_type == records::GeometryType::Voxet &&
                          !geometry.geom.subgeometry_of.has_value();
  sql::UpdateQuery update = sql::update(schema::table_def("geometries"));
  if (!main_voxet)
    update = update.set(col("geometries", "origin_u"), SqlValue{bbox.o1})
                 .set(col("geometries", "origin_v"), SqlValue{bbox.o2})
                 .set(col("geometries", "origin_w"), SqlValue{bbox.o3});
  return update.set(col("geometries", "bbox"), SqlValue{bbox.id})
      .where(sql::eq(col("geometries", "id"), SqlValue{geometry.geom.id}));
}

std::vector<Fragment> batch_delete_statements(std::span<const std::int64_t> chunk) {
  const std::vector<SqlValue> ids(chunk.begin(), chunk.end());
  std::vector<Fragment> statements;
  for (const Referrer& r : referrers()) statements.push_back(delete_referring(r, ids));
  return statements;
}

} // namespace detail

wuv::Result<std::vector<Tiles>> get_tiles_by_version(const DbGeometry& geometry,
                                                     const Version& version,
                                                     std::span<const Property> properties,
                                                     DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_tiles_by_version").entered();
  const bool all_kinds =
      !properties.empty() || geometry.feature_class.geometry_type == records::GeometryType::SGrid;
  if (all_kinds) {
    std::vector<std::int64_t> property_ids;
    property_ids.reserve(properties.size());
    for (const Property& p : properties) property_ids.push_back(p.id);
    const auto statement = WUV_TRY(sql::render(
        versions::tiles_of_version_all_kinds(geometry.geom.id, version.id, property_ids),
        connection.dialect()));
    const auto rows = WUV_TRY(connection.load(statement));
    return assemble_all_kinds(rows, properties);
  }
  const auto statement = WUV_TRY(sql::render(
      versions::tiles_of_version(geometry.geom.id, version.id), connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<Tiles> result;
  result.reserve(rows.size());
  for (const Row& row : rows) result.push_back(WUV_TRY(tiles_from_basic_row(row)));
  return result;
}

wuv::Result<void> to_new_version(const DbGeometry& geometry, std::int64_t from_version_id,
                                 std::int64_t to_version_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("to_new_version").entered();
  return run(connection,
             detail::to_new_version_statement(geometry.geom.id, from_version_id, to_version_id));
}

wuv::Result<std::uint64_t> update_bbox_and_origin(const DbGeometry& geometry,
                                                  const records::BoundingBox& bbox,
                                                  DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("update_bbox_and_origin").entered();
  const auto rendered = WUV_TRY(
      sql::render(detail::update_bbox_and_origin_statement(geometry, bbox), connection.dialect()));
  return connection.execute(rendered);
}

wuv::Result<void> batch_delete(DatabaseConnection& connection,
                               std::span<const std::int64_t> geometry_ids) {
  const auto span = WUV_INFO_SPAN("batch_delete").entered();
  for (const statements::chunks::Chunk& chunk :
       statements::chunks::chunk_ranges(geometry_ids.size())) {
    const auto chunk_ids = geometry_ids.subspan(chunk.offset, chunk.size);
    const std::vector<SqlValue> ids(chunk_ids.begin(), chunk_ids.end());
    // Each statement is built only when the previous one has run.
    for (const Referrer& r : referrers()) WUV_TRY(run(connection, delete_referring(r, ids)));
  }
  return {};
}

} // namespace wuv_database::core::geometry::other
