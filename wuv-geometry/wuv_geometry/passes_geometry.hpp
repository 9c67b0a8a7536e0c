// Moving whole grids and shared point lists with a PassManager: the box an index range of a
// regular grid covers, and the per-kind steps that the geometry-level dispatch calls (shared
// point lists, regular grids, s-grids with their split nodes). Each step stops at the first
// failing pass and leaves what it already moved moved. Free functions on values; any thread.
#pragma once

#include <vector>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/elevation_values.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::passes_geometry {

using grids::GridOrientation;
using grids::elevation_values::ElevationStore;
using grids::grid_bounds::GridBound;
using passes::PassManager;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

// Origin + lower i*u + lower j*v + lower k*w, edges |upper - lower| times each cell vector.
// With elevation data the box spans the present elevations in z instead: origin z the
// smallest, w's z the largest minus the smallest (NaN elevations count as missing; with none
// present z stays as the index range gives it). Elevation data needs u and v without a z
// component: InvalidElevationGrid otherwise, since such a grid comes from stored data.
wuv::Result<BoundingBox> crop_to_index_box(const Point& origin, const GridOrientation& orientation,
                                           const GridBound& bound,
                                           const ElevationStore& elevation);

// Makes the list private (copies it only when another holder shares it), then moves it with
// passes::apply_to_points: one batch call for the list.
wuv::Result<void> apply_to_shared_points(const PassManager& manager,
                                         wuv::Cow<std::vector<Point>>& points);

// A regular grid (voxet, elevation grid, 3D seismic cube): the box of its whole index range
// (from the cell vectors as they are on entry), the origin (single pass, then one batch call
// of one point), the box (apply_to_bounding_box), and new cell vectors from the moved box.
// Nothing changes when both passes are identities. An axis of zero extent cannot give a cell
// vector back: InvalidGridOrientation before anything moves.
wuv::Result<void> apply_to_regular_grid(const PassManager& manager, Point& origin,
                                        GridOrientation& orientation, const GridBound& bound,
                                        const ElevationStore& elevation);

// apply_to_regular_grid on the voxet's origin, orientation, bounds and elevation data (the
// elevation values themselves are not moved).
wuv::Result<void> apply_to_voxet(const PassManager& manager, buffered_geometry::BufferedVoxet& voxet);

// The destinations of the split nodes, as apply_to_shared_points does for points: the list is
// made private, the single pass runs on each destination in list order, then one batch call
// over all of them. The lookup is kept as it is (positions do not change). An empty list
// calls neither pass.
wuv::Result<void> apply_to_split_nodes(const PassManager& manager,
                                       s_grids::split_nodes::BufferedSplitNodes& nodes);

// Split nodes first, then the points.
wuv::Result<void> apply_to_sgrid(const PassManager& manager, buffered_geometry::BufferedSGrid& sgrid);

} // namespace wuv_geometry::passes_geometry
