// Placement of every grid kind in space: an origin (kept by the owning geometry) plus three
// cell edge vectors, the GridOrientation. Builds an orientation from client or file axes with
// its checks, maps world points to fractional grid coordinates and to cell indices, and gives
// the plan-view node point of an elevation grid. Pure functions on values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::properties {
template <class T>
struct BufferedPropertyValues;
} // namespace wuv_geometry::properties

namespace wuv_geometry::grids {

inline constexpr std::string_view kLogTarget = "wuv_geometry::grids";

using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

// Below this magnitude in all three components an axis counts as zero.
inline constexpr double kZeroAxisEpsilon = 2.220446049250313e-16;
// Two unit axes with |dot - 1| below this point the same way.
inline constexpr double kParallelTolerance = 1e-7;
// A grid coordinate this close below an integer is taken up to it.
inline constexpr double kCellRoundUp = 1e-6;

// Cell edge vectors, not unit vectors; need not be orthogonal. Index (i, j, k) stands for
// origin + i*u + j*v + k*w.
struct GridOrientation {
  Vec3 u_direction;
  Vec3 v_direction;
  Vec3 w_direction;
  friend bool operator==(const GridOrientation&, const GridOrientation&) = default;
};
WUV_TEXT_RECORD(GridOrientation, u_direction, v_direction, w_direction)

// (a, b, c) with point = origin + a*u + b*v + c*w.
using GridCoordinates = std::array<double, 3>;
// (i, j, k), one signed index per axis.
using CellIndex = std::array<std::int64_t, 3>;

// The vectors unchanged, or InvalidGridOrientation with all three when one is zero or two
// point the same way (opposite directions are accepted). Nothing else is checked.
wuv::Result<GridOrientation> grid_from_axes(const Vec3& u, const Vec3& v, const Vec3& w);

// Cramer's rule; a degenerate orientation gives infinities or NaN (not an error).
GridCoordinates grid_coordinates_of_point(const GridOrientation& orientation,
                                          const Point& origin, const Point& point);

// Never fails: a coordinate less than 1e-6 below an integer is taken up to it, then each is
// truncated toward zero with saturation (NaN gives 0).
CellIndex cell_index_of_point(const GridOrientation& orientation, const Point& origin,
                              const Point& point);

// Truncation toward zero that saturates at the int64 limits; NaN gives 0.
std::int64_t saturating_to_int64(double x) noexcept;

// The node (i, j) of an elevation grid: x and y from origin + i*u + j*v (plan view only), z
// its height; nothing when that height is missing. The node must lie inside `heights`
// (programming error otherwise).
std::optional<Point> grid_node_elevation_point(
    const Point& origin, const GridOrientation& orientation, std::uint64_t row_length,
    std::uint64_t i, std::uint64_t j,
    const properties::BufferedPropertyValues<double>& heights);

} // namespace wuv_geometry::grids
