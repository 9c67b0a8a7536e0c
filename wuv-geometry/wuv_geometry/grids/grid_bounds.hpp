// The index box of a grid or of a piece of one (a stored grid, a tile, a query region):
// lower inclusive, upper exclusive, positions numbered from 0 with x fastest, then y, then z.
// Converts flat numbers to positions, tests them against another bound and derives the bound
// of the cells an oriented box covers. Pure functions on plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wuv/text.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::grids::grid_bounds {

inline constexpr std::string_view kLogTarget = "wuv_geometry::grids::grid_bounds";

using wuv_geometryhelper::types::bounding_box::BoundingBox;

struct GridBound {
  CellIndex lower{}; // first index on each axis
  CellIndex upper{}; // end on each axis; may lie below lower (the extent is |upper - lower|)
  friend bool operator==(const GridBound&, const GridBound&) = default;
};
WUV_TEXT_RECORD(GridBound, lower, upper)

// |upper - lower| on one axis (0 = x, 1 = y, 2 = z); exact for every pair of int64 values.
std::uint64_t extent(const GridBound& bound, std::size_t axis) noexcept;

// nx * ny * nz; nothing when the product does not fit 64 bits (no such grid can exist).
std::optional<std::uint64_t> position_count(const GridBound& bound) noexcept;

// The position with flat number f; nothing when f is not below the count, and nothing for a
// bound whose count or whose positions do not fit 64 bits.
std::optional<CellIndex> ijk_of_flat_index(const GridBound& bound, std::uint64_t f) noexcept;

// Whether the position that f numbers in `bound` lies inside `inner`.
bool flat_index_within(const GridBound& bound, const GridBound& inner, std::uint64_t f) noexcept;

// Lower is the minimum and upper the maximum of the cell indices of the box's eight corners
// (the maximum itself, not one past it). Never fails: a degenerate orientation gives the
// saturated indices of cell_index_of_point.
GridBound grid_bound_for_bounding_box(const Point& origin, const GridOrientation& orientation,
                                      const BoundingBox& box);

} // namespace wuv_geometry::grids::grid_bounds
