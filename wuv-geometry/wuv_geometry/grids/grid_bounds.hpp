// The index box of a grid or of a piece of one (a stored grid, a tile, a query region):
// lower inclusive, upper exclusive, positions numbered from 0 with x fastest, then y, then z.
// Converts flat numbers to positions, tests them against another bound, derives the bound
// of the cells an oriented box covers, and filters per-cell value streams down to another block. Pure functions on plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>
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

// The per-cell values of a stream that walks the cells of `source` (x fastest) whose cell also
// lies in `target`, each as an owned copy; a cell without a value stays without one. Items past
// the source block are consumed and dropped. `Stream::next()` yields
// std::optional<std::optional<std::span<const T>>>: the end, or one cell's run of values.
template <class T, class Stream>
class CellsInBound {
public:
  CellsInBound(Stream values, const GridBound& source, const GridBound& target)
      : values_(std::move(values)), source_(source), target_(target) {}

  // The next kept cell, or nothing at the end of the stream.
  std::optional<std::optional<std::vector<T>>> next() {
    while (std::optional<std::optional<std::span<const T>>> item = values_.next()) {
      const std::uint64_t i = position_++;
      if (!flat_index_within(source_, target_, i)) continue;
      if (!*item) return std::optional<std::vector<T>>{};
      return std::optional<std::vector<T>>(std::vector<T>((*item)->begin(), (*item)->end()));
    }
    return std::nullopt;
  }

private:
  Stream values_;
  GridBound source_;
  GridBound target_;
  std::uint64_t position_ = 0; // index of the next cell of the source block
};

template <class T, class Stream>
CellsInBound<T, Stream> filter_cells_in_bound(Stream values, const GridBound& source,
                                              const GridBound& target) {
  return CellsInBound<T, Stream>(std::move(values), source, target);
}

} // namespace wuv_geometry::grids::grid_bounds
