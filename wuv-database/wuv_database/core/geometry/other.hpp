// The tile index side of a stored geometry: the tile records of one version (geometry tiles
// with their boxes, property tiles and the companion tiles of grids), the carry-over of tile
// rows to a new version, moving a geometry to a new box and origin, and removing the rows of
// deleted geometries. Free functions on the caller's connection, run inside the caller's
// database work (and transaction, if any) on the thread that holds the connection; no state.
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
#include "wuv_database/core/property.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_database/versioning/node_flag_tile.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_database::core::geometry::other {

// Spans and events carry the path of the geometry record module.
inline constexpr std::string_view kLogTarget = "wuv_database::core::geometry";

using wuv_database_core::connection::DatabaseConnection;
using records::DbGeometry;
using helper::BackendType;
using helper::Version;
using core::property::Property;
using wuv_geometry::grids::grid_bounds::GridBound;

// ---- Tile records: those of the versioning modules, grouped per geometry tile -----------

using versioning::geometry_tile::ElevationTile;
using versioning::geometry_tile::GeometryTile;
using versioning::geometry_tile::PropertyTile;
using versioning::geometry_tile::RegionFlagTile;
using versioning::geometry_tile::SplitFaceTile;
using versioning::node_flag_tile::NodeFlagTile;
using versioning::split_node_tile::SplitNodeTile;

struct PropertyTileWithProperty {
  PropertyTile tile;
  Property property;
  friend bool operator==(const PropertyTileWithProperty&,
                         const PropertyTileWithProperty&) = default;
};
WUV_TEXT_TUPLE(PropertyTileWithProperty, tile, property)

// Everything stored for one geometry tile of a version.
struct Tiles {
  GeometryTile geometry_tile;
  std::vector<PropertyTileWithProperty> property_tiles; // in the order the request names them
  std::vector<SplitFaceTile> split_face_tile;           // ascending split_face_id
  std::optional<RegionFlagTile> region_flag_tile;
  std::optional<NodeFlagTile> node_flag_tile;
  std::optional<SplitNodeTile> split_node_tile;
  std::optional<ElevationTile> elevation_tile;
  wuv_geometryhelper::types::bounding_box::BoundingBox bbox{};
};
WUV_TEXT_RECORD(Tiles, geometry_tile, property_tiles, split_face_tile, region_flag_tile,
                node_flag_tile, split_node_tile, elevation_tile, bbox)

// ---- Operations ------------------------------------------------------------------------

// The tiles recorded for exactly this geometry and version, ascending by geometry tile id,
// with one statement. With requested properties, or for an s-grid, every kind of tile is
// joined (property tiles of the requested properties only, each pair once, in request order;
// split-face tiles once each); otherwise only region-flag and elevation tiles.
wuv::Result<std::vector<Tiles>> get_tiles_by_version(const DbGeometry& geometry,
                                                     const Version& version,
                                                     std::span<const Property> properties,
                                                     DatabaseConnection& connection);

// Copies the geometry's `geometry_tiles` rows of version `from` to version `to` (same files,
// sizes, kinds and boxes; new ids and creation times). No rows to copy is no error.
wuv::Result<void> to_new_version(const DbGeometry& geometry, std::int64_t from_version_id,
                                 std::int64_t to_version_id, DatabaseConnection& connection);

// Points the geometry at the box row and moves its origin to the box's origin corner; the
// main geometry of a voxet keeps its origin. Returns the number of `geometries` rows changed
// (0 for an id without a row, which is no error).
wuv::Result<std::uint64_t> update_bbox_and_origin(const DbGeometry& geometry,
                                                  const records::BoundingBox& bbox,
                                                  DatabaseConnection& connection);

// Removes the rows of the geometries and every row of the thirteen tables that refers to them
// (fourteen statements per chunk of 900 ids). Box and grid-point rows stay. Meant to run
// inside the caller's transaction: a failure leaves the earlier statements' removals to its
// rollback.
wuv::Result<void> batch_delete(DatabaseConnection& connection,
                               std::span<const std::int64_t> geometry_ids);

namespace detail {
// The statements, for tests of their text.
wuv_database_core::sql::Fragment to_new_version_statement(std::int64_t geometry_id,
                                                          std::int64_t from_version_id,
                                                          std::int64_t to_version_id);
wuv_database_core::sql::Fragment update_bbox_and_origin_statement(
    const DbGeometry& geometry, const records::BoundingBox& bbox);
// The fourteen deletes of one chunk, in the order they run.
std::vector<wuv_database_core::sql::Fragment> batch_delete_statements(
    std::span<const std::int64_t> chunk);
} // namespace detail

} // namespace wuv_database::core::geometry::other
