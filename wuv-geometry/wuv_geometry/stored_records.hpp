// Stored tile, grid and lock records as the storage layer's logs and error texts print them:
// the type name, then the fields in the order given here. The records themselves are filled
// by the storage and lock code; these are plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometry::stored_records {

using grids::grid_bounds::GridBound;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

// How a tile file is encoded; the numbers are stored. An unknown stored number prints as
// that number.
enum class TileBackend : std::uint16_t {
  UncompressedCapnp = 1,
  PackedCapnp = 2,
  CompressedBrotliCapnp = 3,
  CompressedZstdCapnp = 4,
  UncompressedMmapCapnp = 5,
};
WUV_TEXT_ENUM(TileBackend, UncompressedCapnp, PackedCapnp, CompressedBrotliCapnp,
              CompressedZstdCapnp, UncompressedMmapCapnp)

// A row of `geometry_tiles`.
struct GeometryTile {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t filesize = 0;
  TileBackend backend = TileBackend::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t version_id = 0;
  BoundingBox bbox{};
  std::int64_t geometry_id = 0;
  std::optional<GridBound> tile_grid_bounds;
};
WUV_TEXT_RECORD(GeometryTile, id, filename, filesize, backend, created_at, version_id, bbox,
                geometry_id, tile_grid_bounds)

// A lock area given by polygons, and the polygons widened by the margin.
struct PolygonsWithSafeArea {
  ExtensiblePolygons original_polygons;
  ExtensiblePolygons safe_area_polygons;
  double original_safe_area_width = 0;
  friend bool operator==(const PolygonsWithSafeArea&, const PolygonsWithSafeArea&) = default;
};
WUV_TEXT_RECORD(PolygonsWithSafeArea, original_polygons, safe_area_polygons,
                original_safe_area_width)

// A lock area given by a box, and the box widened by the margin.
struct GeometryBoxWithSafeArea {
  BoundingBox original_bbox{};
  BoundingBox safe_area_bbox{};
  double original_safe_area_width = 0;
  friend bool operator==(const GeometryBoxWithSafeArea&, const GeometryBoxWithSafeArea&) = default;
};
WUV_TEXT_RECORD(GeometryBoxWithSafeArea, original_bbox, safe_area_bbox, original_safe_area_width)

// The stored byte of `grid_geometries.prop_alignment`. Numbered the other way round from the
// in-memory s-grid flag, so never convert the two by number.
enum class StoredPropAlignment : std::uint8_t { Point = 0, Cell = 1 };
WUV_TEXT_ENUM(StoredPropAlignment, Point, Cell)

} // namespace wuv_geometry::stored_records
