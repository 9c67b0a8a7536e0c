// The split-node tiles of s-grid geometry tiles (at most one per geometry tile): the record and
// its read by geometry tiles. Functions on the caller's connection, inside the caller's
// database work; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"

namespace wuv_database::versioning::split_node_tile {

using geometry_tile::DatabaseConnection;
using geometry_tile::GeometryTile;
using geometry_tile::TileBackend;

// A `split_node_tiles` row; the file name is required (a NULL fails the row).
struct SplitNodeTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t geometry_tile_id = 0;
  friend bool operator==(const SplitNodeTile&, const SplitNodeTile&) = default;
};
WUV_TEXT_RECORD(SplitNodeTile, id, filename, filesize, backend, created_at, geometry_tile_id)

// The split-node tiles of the geometry tiles (only their ids are used): one statement per 900
// tiles in order, none for an empty list; rows as the database returns them.
wuv::Result<std::vector<SplitNodeTile>> get_by_geometry_tiles(const std::vector<GeometryTile>& tiles,
                                                             DatabaseConnection& connection);

} // namespace wuv_database::versioning::split_node_tile
