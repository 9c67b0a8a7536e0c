// Split faces of s-grids in the forms their users need: the upload path appends cells one by
// one and wants the running count, the grid tiler turns flat cell numbers into (i, j, k)
// positions of a bound (optionally only those of one tile), and cell building asks for the
// position of one cell corner with split nodes taken into account, checked against the grid.
// Free functions on values; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/buffered_geometry.hpp"

namespace wuv_geometry::s_grids::split_faces {

inline constexpr std::string_view kLogTarget = "wuv_geometry::s_grids::split_faces";

using buffered_geometry::BufferedSGrid;
using buffered_geometry::BufferedSplitFace;
using grids::CellIndex;
using grids::grid_bounds::GridBound;
using wuv_geometryhelper::types::bounding_box::Point;

// A split face with its cells as positions inside one bound.
struct SplitFaceCells {
  std::string name;
  std::vector<CellIndex> cells;
  std::vector<std::uint8_t> orientations; // one per entry of cells
  bool sided = false;
  friend bool operator==(const SplitFaceCells&, const SplitFaceCells&) = default;
};
WUV_TEXT_RECORD(SplitFaceCells, name, cells, orientations, sided)

// Corner `corner` (0 to 7) of a cell, named by its node (i, j, k).
struct CellCorner {
  std::uint8_t corner = 0;
  CellIndex node{};
  friend bool operator==(const CellCorner&, const CellCorner&) = default;
};
WUV_TEXT_RECORD(CellCorner, corner, node)

// buffered_geometry::push_face_cell, answering with the face's cell count afterwards.
std::uint64_t push_cell(BufferedSplitFace& face, std::uint64_t cell_index,
                        std::uint8_t orientation);

// Each cell whose flat number lies inside `bound` (x fastest) as its position, with its
// orientation; the others are dropped with their orientations. A bound with a zero extent, or
// one whose positions do not fit 64 bits, keeps nothing.
SplitFaceCells to_cell_positions(const BufferedSplitFace& face, const GridBound& bound);

// As to_cell_positions, keeping only cells whose flat number also occurs in `allowed`
// (any order; searched linearly, as one tile's list is short).
SplitFaceCells to_cell_positions_in(const BufferedSplitFace& face, const GridBound& bound,
                                    std::span<const std::uint64_t> allowed);

// The position of a cell corner as buffered_geometry::sgrid_corner_point gives it, but a
// corner number above 7, a node outside the s-grid's bounds or a node without a point (and
// without a split node for that corner) fails with InvalidSGrid instead of stopping.
wuv::Result<Point> corner_point(const BufferedSGrid& sgrid, const CellCorner& corner);

} // namespace wuv_geometry::s_grids::split_faces
