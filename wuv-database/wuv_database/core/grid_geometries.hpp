// The grid records of stored voxets and s-grids: the `grid_geometries` row of a grid (axes,
// node-flag and region-flag layout, property alignment), its index bound in `grid_points`,
// its placement in space (optionally carried through point passes) and the extras a load of
// a stored grid needs besides its tiles (region flags, node-flag size, split faces).
// Free functions on the caller's connection, run inside the caller's database work on the
// thread that holds the connection; no state, no transaction of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/grids/region_flags.hpp"
#include "wuv_geometry/stored_records.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::passes {
struct PassManager;
}

namespace wuv_database::core::grid_geometries {

inline constexpr std::string_view kLogTarget = "wuv_database::core::grid_geometries";

using wuv_database_core::connection::DatabaseConnection;
using records::DbGeometry;
using records::GridPoint;
using records::SplitFace;
using helper::Version;

// Where the property values of an s-grid sit; stored 0 = Point, 1 = Cell.
using PropAlignment = wuv_geometry::stored_records::StoredPropAlignment;

// One `grid_geometries` row, fields in column order (also the read order).
struct GridGeometry {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t lower_bound = 0; // the grid_points row of the lower index corner
  std::int64_t upper_bound = 0; // the grid_points row of the upper index corner
  std::optional<std::int16_t> region_flags_esize;
  double axis_u_c1 = 0, axis_u_c2 = 0, axis_u_c3 = 0;
  double axis_v_c1 = 0, axis_v_c2 = 0, axis_v_c3 = 0;
  double axis_w_c1 = 0, axis_w_c2 = 0, axis_w_c3 = 0;
  std::optional<std::int16_t> node_flags_esize;
  std::optional<PropAlignment> prop_alignment;
  // Absent on records written before they existed; readers of the layout supply defaults.
  std::optional<std::int16_t> region_flags_offset;
  std::optional<std::int16_t> region_flags_bit_length;
  friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};
WUV_TEXT_RECORD(GridGeometry, id, geometry_id, lower_bound, upper_bound, region_flags_esize,
                axis_u_c1, axis_u_c2, axis_u_c3, axis_v_c1, axis_v_c2, axis_v_c3, axis_w_c1,
                axis_w_c2, axis_w_c3, node_flags_esize, prop_alignment, region_flags_offset,
                region_flags_bit_length)

// The grid record of the geometry, else that of the one subgeometry `subgeometry_versions`
// yields first for it; nothing when neither has one. Only `geometry.geom.id` is used.
wuv::Result<std::optional<GridGeometry>> get_by_geometry(DatabaseConnection& connection,
                                                         const DbGeometry& geometry);

// The grid records of the listed geometries, one statement per 900 ids, rows in chunk order.
// An empty list runs nothing. The first failure drops everything read.
wuv::Result<std::vector<GridGeometry>> get_for_geometries(
    DatabaseConnection& connection, const std::vector<std::int64_t>& geometry_ids);

// The (lower, upper) corner rows of the grid, read with one statement.
wuv::Result<std::pair<GridPoint, GridPoint>> get_bound(DatabaseConnection& connection,
                                                       const GridGeometry& grid);

// The grid in space: its stored index bound, the geometry's origin and box carried through
// the passes, and the step per index along each axis (box edge / index count; a count of 0
// gives non-finite components, as IEEE division does).
struct GridPlacement {
  wuv_geometry::grids::grid_bounds::GridBound bound; // as stored, never moved
  wuv_geometryhelper::types::bounding_box::Point origin;
  wuv_geometry::grids::GridOrientation orientation;
  wuv_geometryhelper::types::bounding_box::BoundingBox bbox;
};
WUV_TEXT_RECORD(GridPlacement, bound, origin, orientation, bbox)

using PassManagers = std::vector<std::reference_wrapper<const wuv_geometry::passes::PassManager>>;

// Reads the bound (get_bound), then applies each manager in list order to the box (its box
// transformation), then to the origin (single pass, then the batch pass over one point).
// The first failure of the bound or of a pass is returned. The grid's own axis fields are
// not used.
wuv::Result<GridPlacement> get_grid_placement(DatabaseConnection& connection,
                                              const GridGeometry& grid,
                                              const DbGeometry& geometry,
                                              PassManagers pass_managers);

// What a load of a stored grid needs from the database besides its tiles.
struct MainGridExtras {
  std::optional<wuv_geometry::grids::region_flags::RegionFlags> region_flags;
  std::optional<std::int16_t> node_flag_esize;
  std::vector<SplitFace> split_faces;
};
WUV_TEXT_RECORD(MainGridExtras, region_flags, node_flag_esize, split_faces)

// By the stored geometry type: a voxet gets its region flags; an s-grid its split faces of
// `version` (required: "Cannot retrieve split faces for a geometry with no version."), its
// region flags and the node-flag element size of its own grid record or of one of its parts
// (no record at all: NotFound); any other type gets empty extras without a statement.
wuv::Result<MainGridExtras> get_main_grid_extras(const DbGeometry& geometry,
                                                 const std::optional<Version>& version,
                                                 DatabaseConnection& connection);

// A row of the 18 grid record columns. A NULL where a value is needed or a 16-bit column out
// of range fails the read; a stored alignment other than 0 and 1 logs an ERROR event carrying
// it and fails with InvalidEnumValueError.
wuv::Result<GridGeometry> read_grid_geometry(const wuv_database_core::sql_value::Row& row);

namespace detail {
// The statements, for tests of their text.
wuv_database_core::sql::SelectQuery by_geometry_query(std::int64_t geometry_id);
wuv_database_core::sql::SelectQuery for_geometries_query(const std::vector<std::int64_t>& ids);
wuv_database_core::sql::SelectQuery bound_query(const GridGeometry& grid);
wuv_database_core::sql::SelectQuery node_flag_esize_query(std::int64_t geometry_id);
} // namespace detail

} // namespace wuv_database::core::grid_geometries
