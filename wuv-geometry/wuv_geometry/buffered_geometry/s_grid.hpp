// S-grids as cells: which cells are switched off by their node flags, the shape checks that
// let cell walks index points and flag words without bounds trouble, and the conversion of
// an s-grid into a tetrahedral solid (five tetrahedra per included cell) that sections and
// boreholes cut. Pure functions on values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::s_grid {

inline constexpr std::string_view kLogTarget = "wuv_geometry::buffered_geometry::s_grid";

// Set in the flag word of a cell's corner-0 node when the cell is left out.
inline constexpr std::uint32_t kExcludedCellBit = 0x800000;

// Cells per axis: one fewer than the nodes, none when an axis has fewer than two nodes or its
// upper bound lies below its lower one (nodes always count |upper - lower|).
struct CellGrid {
  std::array<std::uint64_t, 3> cells{}; // per axis
  std::array<std::uint64_t, 3> nodes{}; // per axis
  std::uint64_t cell_count = 0;
  std::uint64_t node_count = 0;
};

// InvalidSGrid when the node count does not fit 64 bits.
wuv::Result<CellGrid> cell_grid(const GridBound& bounds);

// The flat node index of corner `corner` (bit 0: +1 on the first axis, bit 1 on the second,
// bit 2 on the third) of the cell at offsets (i, j, k) from the lower bound.
inline std::uint64_t corner_node(const CellGrid& grid, std::uint64_t i, std::uint64_t j,
                                 std::uint64_t k, unsigned corner) noexcept {
  return (i + (corner & 1u)) +
         grid.nodes[0] * ((j + ((corner >> 1) & 1u)) + grid.nodes[1] * (k + ((corner >> 2) & 1u)));
}

// InvalidSGrid unless the bounds are sound, there is a point for every node, with node flags
// a whole flag word for every node, and every split-node lookup entry names a record of the
// list. Cell walks call this first so that they never read beyond a list of a malformed
// s-grid (nor panic in the split-node lookup).
wuv::Result<CellGrid> checked_cell_grid(const BufferedSGrid& sgrid);

// One entry per cell in cell order (first axis fastest), non-zero for a cell whose corner-0
// node has kExcludedCellBit set. Without node flags nothing is excluded; a node without a
// whole flag word counts as not excluding its cell. Never fails: unsound bounds, and a point
// list shorter than the cell count (a bogus bound we must not allocate for), give an empty
// mask.
std::vector<std::uint8_t> excluded_cell_mask(const BufferedSGrid& sgrid);

// Five tetrahedra per included cell, vertices shared between cells unless a split node gives
// the cell its own copy (keyed by node and corner). With `with_properties`, each property
// (the s-grid's are cell-aligned) holds five copies of its cell's entry per cell.
// InvalidSGridPropertyOutputType for a node-aligned s-grid; InvalidSGrid for a malformed one
// (see checked_cell_grid, and properties with fewer entries than cells).
wuv::Result<geometry::BufferedGeometryData> convert_to_solid(BufferedSGrid sgrid,
                                                             bool with_properties);

} // namespace wuv_geometry::buffered_geometry::s_grid
