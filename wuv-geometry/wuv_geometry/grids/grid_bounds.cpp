#include "wuv_geometry/grids/grid_bounds.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "wuv/trace.hpp"

namespace wuv_geometry::grids::grid_bounds {

std::uint64_t extent(const GridBound& bound, std::size_t axis) noexcept {
  // In unsigned arithmetic the difference of two int64 values always fits.
  const auto lo = static_cast<std::uint64_t>(bound.lower[axis]);
  const auto hi = static_cast<std::uint64_t>(bound.upper[axis]);
  return bound.upper[axis] >= bound.lower[axis] ? hi - lo : lo - hi;
}

std::optional<std::uint64_t> position_count(const GridBound& bound) noexcept {
  const std::uint64_t nx = extent(bound, 0);
  const std::uint64_t ny = extent(bound, 1);
  const std::uint64_t nz = extent(bound, 2);
  // A zero extent empties the bound however large the others are.
  if (nx == 0 || ny == 0 || nz == 0) return 0;
  std::uint64_t nxy = 0;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(nx, ny, &nxy) ||
      __builtin_mul_overflow(nxy, nz, &count))
    return std::nullopt;
  return count;
}

std::optional<CellIndex> ijk_of_flat_index(const GridBound& bound, std::uint64_t f) noexcept {
  const std::optional<std::uint64_t> count = position_count(bound);
  if (!count || f >= *count) return std::nullopt;
  // f < count implies nx and nxy are non-zero: no division by zero below.
  const std::uint64_t nx = extent(bound, 0);
  const std::uint64_t nxy = nx * extent(bound, 1);
  const std::uint64_t r = f % nxy;
  const std::array<std::uint64_t, 3> offsets{r % nx, r / nx, f / nxy};
  CellIndex ijk{};
  for (std::size_t n = 0; n < 3; ++n) {
    // Overflows only for a bound whose upper lies below its lower near the int64 limit.
    if (__builtin_add_overflow(bound.lower[n], offsets[n], &ijk[n])) return std::nullopt;
  }
  return ijk;
}

bool flat_index_within(const GridBound& bound, const GridBound& inner, std::uint64_t f) noexcept {
  const std::optional<CellIndex> ijk = ijk_of_flat_index(bound, f);
  if (!ijk) return false;
  for (std::size_t n = 0; n < 3; ++n)
    if (!(inner.lower[n] <= (*ijk)[n] && (*ijk)[n] < inner.upper[n])) return false;
  return true;
}

GridBound grid_bound_for_bounding_box(const Point& origin, const GridOrientation& orientation,
                                      const BoundingBox& box) {
  WUV_DEBUG("Origin: {}", wuv::dbg(origin));
  WUV_DEBUG("Orientation: {}", wuv::dbg(orientation));
  WUV_DEBUG("BBox: {}", wuv::dbg(box));
  // o, o+a, o+b, o+c, o+a+b, o+a+c, o+b+c, o+a+b+c.
  const std::array<Point, 8> corners = box.corners();
  std::array<CellIndex, 8> cells{};
  for (std::size_t n = 0; n < corners.size(); ++n)
    cells[n] = cell_index_of_point(orientation, origin, corners[n]);
  for (std::size_t n = 0; n < cells.size(); ++n) WUV_TRACE("E{}: {}", n + 1, wuv::dbg(cells[n]));
  std::array<std::array<std::int64_t, 8>, 3> per_axis{};
  for (std::size_t n = 0; n < cells.size(); ++n)
    for (std::size_t axis = 0; axis < 3; ++axis) per_axis[axis][n] = cells[n][axis];
  WUV_TRACE("X: {}", wuv::dbg(per_axis[0]));
  WUV_TRACE("Y: {}", wuv::dbg(per_axis[1]));
  WUV_TRACE("Z: {}", wuv::dbg(per_axis[2]));
  GridBound bound;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const auto [lo, hi] = std::minmax_element(per_axis[axis].begin(), per_axis[axis].end());
    bound.lower[axis] = *lo;
    bound.upper[axis] = *hi;
  }
  return bound;
}

} // namespace wuv_geometry::grids::grid_bounds
