// One representative point per s-grid cell, the mean of its eight corner nodes: the storage
// layer looks values up by position with it (nearest cell center) and turns s-grid tiles into
// point sets. Pure function on values; any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"

namespace wuv_geometry::s_grids::cell_centers {

inline constexpr std::string_view kLogTarget = "wuv_geometry::s_grids::cell_centers";

using grids::grid_bounds::GridBound;
using wuv_geometryhelper::types::bounding_box::Point;

// `bound` counts nodes (extent |upper - lower| per axis) and `points` holds one point per node,
// first index fastest. The centers come in cell order, first index fastest, one per cell:
// none when an axis has fewer than two nodes. Each coordinate is the sum of the eight corners
// in corner order (bit 0 first axis, bit 1 second, bit 2 third) times 0.125. InvalidSGrid when
// the node count does not fit 64 bits or `points` is shorter than it; extra points are unused.
wuv::Result<std::vector<Point>> cell_centers(const GridBound& bound, std::span<const Point> points);

} // namespace wuv_geometry::s_grids::cell_centers
