// The index rows of the tiles of a geometry version: the geometry tiles (one per block of the
// k-d tiling) and the tiles that depend on a geometry tile (property, elevation, region-flag
// and split-face tiles here; node-flag and split-node tiles in their own modules), their
// storage kind, the reads of them by geometry and by geometry tile, and the single-row inserts
// of geometry tiles, grid points and hulls that hand the stored row back. Functions on the
// caller's connection, inside the caller's database work (and transaction, if any); no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/versions.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"

namespace wuv_database::versioning::geometry_tile {

using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::grids::grid_bounds::GridBound;

// How a tile file is written (stored 1 to 5). A stored code outside 1 to 5 logs an ERROR event
// "Invalid value for access level found: {code}" and fails the row with InvalidEnumValueError.
using TileBackend = wuv_database::helper::BackendType;
using wuv_database::helper::backend_type_from_code;

// A `geometry_tiles` row. `filename` is absent when stored as NULL; `bbox` is the id of its
// `bounding_boxes` row; `tile_grid_bounds` is present only when all six grid columns are set.
struct GeometryTile {
  std::int64_t id = 0;
  std::optional<std::string> filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t version_id = 0;
  std::int64_t bbox = 0;
  std::int64_t geometry_id = 0;
  std::optional<GridBound> tile_grid_bounds;
  friend bool operator==(const GeometryTile&, const GeometryTile&) = default;
};
WUV_TEXT_RECORD(GeometryTile, id, filename, filesize, backend, created_at, version_id, bbox,
                geometry_id, tile_grid_bounds)

// The tiles that depend on a geometry tile always name their file; a NULL name fails the row
// with "Unexpected null for non-null column".
struct PropertyTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t geometry_tile_id = 0;
  std::int64_t property_id = 0;
  friend bool operator==(const PropertyTile&, const PropertyTile&) = default;
};
WUV_TEXT_RECORD(PropertyTile, id, filename, filesize, backend, created_at, geometry_tile_id,
                property_id)

struct ElevationTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t geometry_tile_id = 0;
  friend bool operator==(const ElevationTile&, const ElevationTile&) = default;
};
WUV_TEXT_RECORD(ElevationTile, id, filename, filesize, backend, created_at, geometry_tile_id)

struct RegionFlagTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t geometry_tile_id = 0;
  friend bool operator==(const RegionFlagTile&, const RegionFlagTile&) = default;
};
WUV_TEXT_RECORD(RegionFlagTile, id, filename, filesize, backend, created_at, geometry_tile_id)

struct SplitFaceTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t split_face_id = 0;
  std::int64_t geometry_tile_id = 0;
  friend bool operator==(const SplitFaceTile&, const SplitFaceTile&) = default;
};
WUV_TEXT_RECORD(SplitFaceTile, id, filename, filesize, backend, created_at, split_face_id,
                geometry_tile_id)

// ---- Reads ---------------------------------------------------------------------------------

// The geometry tiles of the geometries: one statement per 900 ids in list order (none for an
// empty list), rows appended as the database returns them, no repeats removed.
wuv::Result<std::vector<GeometryTile>> get_geometry_tiles_for_geometry_ids(
    const std::vector<std::int64_t>& geometry_ids, DatabaseConnection& connection);
// The elevation and split-face tiles of the geometry tiles (by their ids), read the same way.
wuv::Result<std::vector<ElevationTile>> get_elevation_tiles_by_geometry_tiles(
    const std::vector<GeometryTile>& tiles, DatabaseConnection& connection);
wuv::Result<std::vector<SplitFaceTile>> get_split_face_tiles_by_geometry_tiles(
    const std::vector<GeometryTile>& tiles, DatabaseConnection& connection);

// ---- Inserts that hand the stored row back -------------------------------------------------

// A new `geometry_tiles` row; absent values take the column's default (NULL, size 0, now).
struct NewGeometryTile {
  std::optional<std::string> filename;
  std::optional<std::int64_t> filesize;
  TileBackend backend = TileBackend::UncompressedCapnp;
  std::optional<wuv::Timestamp> created_at;
  std::int64_t version_id = 0;
  std::int64_t bbox = 0;
  std::int64_t geometry_id = 0;
  std::optional<GridBound> tile_grid_bounds;
};
wuv::Result<GeometryTile> insert_geometry_tile(const NewGeometryTile& tile,
                                               DatabaseConnection& connection);

struct NewGridPoint {
  std::int64_t c1 = 0, c2 = 0, c3 = 0;
};
wuv::Result<records::GridPoint> insert_grid_point(const NewGridPoint& point,
                                                  DatabaseConnection& connection);

// A new `geometry_hulls` row. An unset `created_at` or `file_size` takes the database's
// default (now, 0); the other four have none, so leaving one unset makes the insert fail.
struct NewGeometryHull {
  std::optional<std::int64_t> geometry_id;
  std::optional<std::int64_t> version_id;
  std::optional<TileBackend> backend;
  std::optional<wuv::Timestamp> created_at;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> file_name;
};
wuv::Result<wuv_database::helper::GeometryHullRow> insert_geometry_hull(
    const NewGeometryHull& hull, DatabaseConnection& connection);

// ---- Row conversions (shared with the tile-set assembly of a geometry version) -----------

GeometryTile to_geometry_tile(const statements::versions::GeometryTileRow& row);
wuv::Result<PropertyTile> to_property_tile(const statements::versions::PropertyTileRow& row);
wuv::Result<SplitFaceTile> to_split_face_tile(const statements::versions::SplitFaceTileRow& row);
// ElevationTile, RegionFlagTile, NodeFlagTile, SplitNodeTile: same six fields.
template <class Tile>
wuv::Result<Tile> to_companion_tile(const statements::versions::CompanionTileRow& row);

// The file name of a dependent tile, which the row must carry.
wuv::Result<std::string> required_file_name(const std::optional<std::string>& name);

template <class Tile>
wuv::Result<Tile> to_companion_tile(const statements::versions::CompanionTileRow& row) {
  return Tile{row.file.id,         WUV_TRY(required_file_name(row.file.filename)),
              row.file.filesize,   row.file.backend,
              row.file.created_at, row.geometry_tile_id};
}

namespace detail {
// The ids of the tiles, in order.
std::vector<std::int64_t> ids_of(const std::vector<GeometryTile>& tiles);
// Runs `query(chunk)` for each chunk of 900 ids in order and converts its rows with `read`
// before the next chunk is read; the first failure ends the call. No ids: no statement.
template <class Record, class Read>
wuv::Result<std::vector<Record>> load_by_ids(
    const std::vector<std::int64_t>& ids,
    wuv_database_core::sql::SelectQuery (*query)(const std::vector<std::int64_t>&), Read read,
    DatabaseConnection& connection) {
  return statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(ids),
      [&](std::span<const std::int64_t> chunk) -> wuv::Result<std::vector<Record>> {
        const auto statement = WUV_TRY(wuv_database_core::sql::render(
            query({chunk.begin(), chunk.end()}), connection.dialect()));
        std::vector<Record> records;
        for (const auto& row : WUV_TRY(connection.load(statement)))
          records.push_back(WUV_TRY(read(row)));
        return records;
      });
}
} // namespace detail

} // namespace wuv_database::versioning::geometry_tile
