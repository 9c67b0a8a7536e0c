// Statements on geometry versions and on the index rows of stored tile files: which version a
// read sees (latest, a given one, the latest at a commit), the lists of every stored file name,
// the tile rows of given geometries or geometry tiles, every tile of one geometry version with
// its box (with or without the property and s-grid tiles), and three pieces other statements
// embed.
// Builders only; the caller's connection renders and runs them. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::versions {

using wuv_database::helper::Version;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;

using Key = std::int64_t;

// The newest version of the geometry; binds: geometry, limit 1.
SelectQuery latest_for_geometry(Key geometry_id);
// The version if it belongs to the geometry; binds: version, geometry, limit 1.
SelectQuery specific_for_geometry(Key version_id, Key geometry_id);
// The version if it belongs to the parent recorded for the subgeometry; binds: version,
// subgeometry, inner limit 1, outer limit 1.
SelectQuery specific_for_subgeometry(Key version_id, Key subgeometry_id);
// The newest version of the geometry written by the commit or an earlier one; binds:
// geometry, commit, limit 1.
SelectQuery latest_for_geometry_at_commit(Key geometry_id, Key commit_id);

// The nine tables that hold stored files, each with the column naming the file, in this fixed
// order: geometry_tiles, property_tiles, region_flag_tiles, textures, elevation_tiles,
// node_flag_tiles, split_node_tiles, split_face_tiles, geometry_hulls.
struct StoredFileColumn {
  std::string table;
  std::string column;
};
const std::vector<StoredFileColumn>& stored_file_columns();
// SELECT table.column FROM table, and the same with the row id as second column.
SelectQuery file_names(const StoredFileColumn& source);
SelectQuery file_names_and_ids(const StoredFileColumn& source);

// The whole rows of one tile table, in column order (geometry_tiles, property_tiles, …).
Fragment tile_select_list(std::string_view tile_table);
// Tile rows; each binds its ids in list order, an empty list selects nothing.
SelectQuery geometry_tiles_of_geometries(const std::vector<Key>& geometry_ids);
SelectQuery split_face_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids);
SelectQuery elevation_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids);
SelectQuery node_flag_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids);
SelectQuery split_node_tiles_of_geometry_tiles(const std::vector<Key>& geometry_tile_ids);
SelectQuery textures_of_geometries(const std::vector<Key>& geometry_ids);

// The newest version of each listed geometry that has one: SELECT max(versions.id),
// versions.geometry_id FROM versions WHERE (versions.geometry_id IN (…)) GROUP BY
// versions.geometry_id ORDER BY versions.geometry_id ASC. binds: the geometry ids in order.
SelectQuery latest_version_ids(const std::vector<Key>& geometry_ids);
struct LatestVersionOfGeometry {
  Key version_id = 0;
  Key geometry_id = 0;
  friend bool operator==(const LatestVersionOfGeometry&, const LatestVersionOfGeometry&) = default;
};
WUV_TEXT_RECORD(LatestVersionOfGeometry, version_id, geometry_id)
wuv::Result<LatestVersionOfGeometry> read_latest_version_id(
    const wuv_database_core::sql_value::Row& row);

// DELETE FROM table WHERE (table.id IN (…)): rows of a stored-file table or of versions by
// key. binds: the ids in list order; an empty list deletes nothing.
wuv_database_core::sql::DeleteQuery delete_by_ids(std::string_view table,
                                                  const std::vector<Key>& ids);

// Every tile of one geometry version with every kind joined: the geometry tile, its property
// tiles of the listed properties each with its `properties` row (one IN list, repeats kept;
// an empty list joins none), its split-face, region-flag, node-flag, split-node and elevation
// tiles and its box, ordered by geometry tile id, then split-face tile id (both ASC). A
// geometry tile yields one row per combination of its joined rows.
// binds: the property ids, geometry, version.
SelectQuery tiles_of_version_all_kinds(Key geometry_id, Key version_id,
                                       const std::vector<Key>& property_ids);
// The geometry tiles of one geometry version with their region-flag and elevation tiles and
// their box, ordered by geometry tile id (ASC). binds: geometry, version.
SelectQuery tiles_of_version(Key geometry_id, Key version_id);
// Column counts of the row groups of the two selects above, in select order.
inline constexpr std::size_t kGeometryTileColumns = 14;
inline constexpr std::size_t kPropertyTileColumns = 7;
inline constexpr std::size_t kPropertyColumns = 8;
inline constexpr std::size_t kSplitFaceTileColumns = 7;
inline constexpr std::size_t kCompanionTileColumns = 6;
inline constexpr std::size_t kBoundingBoxColumns = 13;

// FROM source of attribute values with their definitions (no binds).
Fragment values_with_definitions_source();
// (subgeometry_versions.parent_geometry_id IS NULL), for sources that outer-join
// subgeometry_versions to geometries.
Fragment geometry_is_main();
// (commits.id = ?)
Fragment commit_is(Key commit_id);

// The columns every tile table starts with. A file name stored as NULL (how an empty text is
// kept) reads as absent; the tile records decide whether that is allowed.
struct TileFile {
  Key id = 0;
  std::optional<std::string> filename;
  std::int64_t filesize = 0;
  helper::BackendType backend = helper::BackendType::UncompressedCapnp;
  wuv::Timestamp created_at{};
  friend bool operator==(const TileFile&, const TileFile&) = default;
};
WUV_TEXT_RECORD(TileFile, id, filename, filesize, backend, created_at)

// A `geometry_tiles` row; `bbox` is the id of its bounding_boxes row, the grid bounds are
// set for tiles of grid geometries only.
struct GeometryTileRow {
  TileFile file;
  Key version_id = 0;
  Key bbox = 0;
  Key geometry_id = 0;
  std::optional<std::int64_t> grid_lower_x, grid_lower_y, grid_lower_z;
  std::optional<std::int64_t> grid_upper_x, grid_upper_y, grid_upper_z;
  friend bool operator==(const GeometryTileRow&, const GeometryTileRow&) = default;
};
WUV_TEXT_RECORD(GeometryTileRow, file, version_id, bbox, geometry_id, grid_lower_x, grid_lower_y,
                grid_lower_z, grid_upper_x, grid_upper_y, grid_upper_z)

struct PropertyTileRow {
  TileFile file;
  Key property_id = 0;
  Key geometry_tile_id = 0;
  friend bool operator==(const PropertyTileRow&, const PropertyTileRow&) = default;
};
WUV_TEXT_RECORD(PropertyTileRow, file, property_id, geometry_tile_id)

struct SplitFaceTileRow {
  TileFile file;
  Key split_face_id = 0;
  Key geometry_tile_id = 0;
  friend bool operator==(const SplitFaceTileRow&, const SplitFaceTileRow&) = default;
};
WUV_TEXT_RECORD(SplitFaceTileRow, file, split_face_id, geometry_tile_id)

// A row of elevation_tiles, node_flag_tiles, region_flag_tiles or split_node_tiles.
struct CompanionTileRow {
  TileFile file;
  Key geometry_tile_id = 0;
  friend bool operator==(const CompanionTileRow&, const CompanionTileRow&) = default;
};
WUV_TEXT_RECORD(CompanionTileRow, file, geometry_tile_id)

// Rows of the tile select lists. A backend code outside 1 to 5 fails the row.
wuv::Result<GeometryTileRow> read_geometry_tile(const wuv_database_core::sql_value::Row& row);
wuv::Result<PropertyTileRow> read_property_tile(const wuv_database_core::sql_value::Row& row);
wuv::Result<SplitFaceTileRow> read_split_face_tile(const wuv_database_core::sql_value::Row& row);
wuv::Result<CompanionTileRow> read_companion_tile(const wuv_database_core::sql_value::Row& row);

// A row of the versions select list.
using select_lists::read_version;
// A file-name row, and a (file name, id) row; a NULL name reads as absent.
wuv::Result<std::optional<std::string>> read_file_name(const wuv_database_core::sql_value::Row& row);
wuv::Result<std::pair<std::optional<std::string>, Key>> read_file_name_and_id(
    const wuv_database_core::sql_value::Row& row);

} // namespace wuv_database::statements::versions
