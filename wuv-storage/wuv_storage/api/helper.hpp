// Grid parameters of stored geometries: where a stored regular grid or s-grid lies, how its
// cells are oriented, which index box it covers (as stored and after the request's coordinate
// transformation), and the per-grid extras that live in database rows rather than in tiles.
// The loaders run on the caller's connection (inside its exec_with_connection closure, on a
// blocking worker); the rest are pure functions. No state; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/grid_geometries.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/grids/region_flags.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::passes {
struct PassManager;
}

namespace wuv_storage::api::helper {

inline constexpr std::string_view kLogTarget = "wuv_storage::api::helper";

using wuv_database::core::grid_geometries::MainGridExtras;
using wuv_database::core::grid_geometries::PropAlignment;
using wuv_database::helper::Version;
using wuv_database::records::DbGeometry;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::grids::GridOrientation;
using wuv_geometry::grids::grid_bounds::GridBound;
using wuv_geometry::grids::region_flags::RegionFlags;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

inline constexpr std::string_view kOnlyVoxets =
    "internal error: entered unreachable code: Only voxets should be passed to VoxetParams::new.";
inline constexpr std::string_view kNotAnSGrid =
    "Tried to get SGrid Params for a non-sgrid geometry.";
inline constexpr std::string_view kNoSGridTiles = "No Sgrid tiles to get bounds.";
inline constexpr std::string_view kSGridWithoutAlignment =
    "SGrids always have a property alignment.";

// A stored voxet, elevation grid or 3-D SEG-Y volume in space. The orientation is the box's
// edge per index step along each axis.
struct VoxetParams {
  Point origin;
  Point transformed_origin;
  BoundingBox bbox;
  BoundingBox transformed_bbox;
  GridOrientation orientation;
  GridOrientation transformed_orientation;
  GridBound bound;
  std::optional<RegionFlags> region_flags; // left empty by load_voxet_params
  bool has_elevation = false;              // exactly for elevation grids
};
WUV_TEXT_RECORD(VoxetParams, origin, transformed_origin, bbox, transformed_bbox, orientation,
                transformed_orientation, bound, region_flags, has_elevation)

struct SGridParams {
  BoundingBox transformed_bbox;
  Point transformed_origin;
  GridBound bound;
  MainGridExtras grid_metadata; // left empty by load_sgrid_params
  PropAlignment prop_alignment = PropAlignment::Point;
};
WUV_TEXT_RECORD(SGridParams, transformed_bbox, transformed_origin, bound, grid_metadata,
                prop_alignment)

namespace grid_params {
struct Voxet {
  VoxetParams params;
};
struct SGrid {
  SGridParams params;
};
struct No {};
WUV_TEXT_TUPLE(Voxet, params)
WUV_TEXT_TUPLE(SGrid, params)
WUV_TEXT_RECORD(No)
} // namespace grid_params

// Prints as `Voxet(VoxetParams { .. })`, `SGrid(SGridParams { .. })` or `No`.
using GridParams = std::variant<grid_params::Voxet, grid_params::SGrid, grid_params::No>;

// By the stored type: Voxet, ElevationGrid and Segy3D get load_voxet_params; SGrid logs DEBUG
// "About to retrieve SGridParams for: {record}" and gets load_sgrid_params; every other type
// gets No without a statement. The loader's failure comes back unchanged.
wuv::Result<GridParams> load_grid_params(DatabaseConnection& connection, const DbGeometry& geometry,
                                         const PassManager& transformation);

// In one transaction: the grid record (none: InconsistentDatabase "Grid geometry with id {id}
// not found"), then the placement once through `transformation` and once as stored, each
// reading the index bound. A bound with lower == upper on an axis would give an infinite step
// and fails with InconsistentDatabase "Grid geometry with id {id} has no extent along axis
// {u|v|w}". REQUIRES: a voxet-like stored type; any other panics with kOnlyVoxets.
wuv::Result<VoxetParams> load_voxet_params(DatabaseConnection& connection,
                                           const DbGeometry& geometry,
                                           const PassManager& transformation);

// In one transaction: the grid record (a failed read logs WARN "No grid geometry found for
// SGrid"; none: InconsistentDatabase as above), DEBUG "Grid-geometry received for sgrid:
// {row}", its index bound; then the origin and box through `transformation`. A record without
// property alignment fails with kSGridWithoutAlignment. `grid_metadata` stays empty: the load
// paths fill it from load_main_grid_extras.
wuv::Result<SGridParams> load_sgrid_params(DatabaseConnection& connection,
                                           const DbGeometry& geometry,
                                           const PassManager& transformation);

// The database layer's main grid extras of the geometry, unchanged: an s-grid needs `version`
// ("Cannot retrieve split faces for a geometry with no version."), a voxet gets its region
// flags only, other types get empty extras without a statement.
wuv::Result<MainGridExtras> load_main_grid_extras(DatabaseConnection& connection,
                                                  const DbGeometry& geometry,
                                                  const std::optional<Version>& version);

// The payload of an SGrid value; anything else fails with kNotAnSGrid.
wuv::Result<SGridParams> get_sgrid_params(GridParams params);

// Per axis the smallest lower and the largest upper corner; an empty list fails with
// kNoSGridTiles.
wuv::Result<GridBound> sgrid_tiles_bounds(std::span<const GridBound> bounds);

} // namespace wuv_storage::api::helper
