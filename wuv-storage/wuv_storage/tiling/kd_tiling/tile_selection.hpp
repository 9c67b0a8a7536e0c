// Which stored tiles a request needs: the tile rows of one version of a geometry, read in one
// query, kept when their box (moved into the request's frame) is not outside the loading
// condition; s-grids also keep the tiles whose cell-index box overlaps the needed ones. Runs on
// the caller's connection (inside its exec_with_connection closure); no state; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/geometry/other.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::passes {
struct PassManager;
}
namespace wuv_geometryhelper::types::loading_condition {
class LoadingCondition;
}

namespace wuv_storage::tiling::kd_tiling {

using wuv_database::core::property::Property;
using wuv_database::helper::Version;
using wuv_database::records::DbGeometry;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::grids::grid_bounds::GridBound;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::loading_condition::LoadingCondition;

// One stored tile as the loads see it: the geometry tile row (with its optional cell-index
// box), its sub-tile rows (property tiles with their property, split-face, region-flag,
// node-flag, split-node and elevation tiles) and its box. Selection may replace only the box.
using TileEntry = wuv_database::core::geometry::other::Tiles;

// The selected entries in query order (ascending tile id) and, for s-grids only, the
// cell-index box of all selected tiles that carry one.
struct SelectedTiles {
  std::vector<TileEntry> tiles;
  std::optional<GridBound> bound;
};
WUV_TEXT_RECORD(SelectedTiles, tiles, bound)

// Voxet, ElevationGrid and Segy3D: their selected tiles keep the stored box.
bool is_regular_grid(GeometryType type) noexcept;

// True when the two cell-index boxes share at least one cell on every axis (upper indices
// are exclusive, so boxes that only touch do not overlap).
bool grid_bounds_overlap(const GridBound& a, const GridBound& b) noexcept;

// The selection on candidates already read, in their order. Each candidate's box is moved by
// `passes` and classified by `area`; only an Outside answer rejects. For SGrid: the union U
// of the grid bounds of the candidates that are not outside (none: kNoSGridTiles), then also
// every candidate whose grid bound overlaps U, and the union of the selected grid bounds as
// the result bound. Regular grids keep the stored box, every other kind gets the moved box.
// The first failure of the passes or of the area fails the whole call.
wuv::Result<SelectedTiles> select_tiles(std::vector<TileEntry> candidates, GeometryType type,
                                        const LoadingCondition& area, const PassManager& passes);

// One query for the tile rows of `version` of `geometry` with the tiles of `properties`
// (get_tiles_by_version), then select_tiles by the geometry's stored type; inside the INFO
// span "wuv_storage::tiling::kd_tiling::get_tiles". Failures of the query come back unchanged.
wuv::Result<SelectedTiles> get_tiles(DatabaseConnection& connection, const DbGeometry& geometry,
                                     std::span<const Property> properties,
                                     const LoadingCondition& area, const PassManager& passes,
                                     const Version& version);

// The box an update area is checked against: the given box, unchanged (INFO span
// "calculate_update_bbox").
BoundingBox calculate_update_bbox(const BoundingBox& box);

} // namespace wuv_storage::tiling::kd_tiling
