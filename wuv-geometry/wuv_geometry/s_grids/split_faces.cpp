#include "wuv_geometry/s_grids/split_faces.hpp"

#include <algorithm>
#include <optional>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::s_grids::split_faces {

namespace {

template <class Keep>
SplitFaceCells positions_where(const BufferedSplitFace& face, const GridBound& bound,
                               Keep keep) {
  SplitFaceCells out{face.name, {}, {}, face.sided};
  const std::vector<std::uint64_t>& indices = *face.cell_indices;
  const std::vector<std::uint8_t>& orientations = *face.cell_orientations;
  // The lists are equally long by construction; a stored face that is not still never reads
  // past either.
  const std::size_t n = std::min(indices.size(), orientations.size());
  for (std::size_t c = 0; c < n; ++c) {
    if (!keep(indices[c])) continue;
    const std::optional<CellIndex> ijk = grids::grid_bounds::ijk_of_flat_index(bound, indices[c]);
    if (!ijk) continue;
    out.cells.push_back(*ijk);
    out.orientations.push_back(orientations[c]);
  }
  return out;
}

wuv::Report invalid(std::string msg) {
  return wuv::Report(error::GeometryError{error::InvalidSGrid{std::move(msg)}});
}

} // namespace

std::uint64_t push_cell(BufferedSplitFace& face, std::uint64_t cell_index,
                        std::uint8_t orientation) {
  buffered_geometry::push_face_cell(face, cell_index, orientation);
  return face.cell_indices->size();
}

SplitFaceCells to_cell_positions(const BufferedSplitFace& face, const GridBound& bound) {
  return positions_where(face, bound, [](std::uint64_t) { return true; });
}

SplitFaceCells to_cell_positions_in(const BufferedSplitFace& face, const GridBound& bound,
                                    std::span<const std::uint64_t> allowed) {
  return positions_where(face, bound, [&](std::uint64_t f) {
    return std::find(allowed.begin(), allowed.end(), f) != allowed.end();
  });
}

wuv::Result<Point> corner_point(const BufferedSGrid& sgrid, const CellCorner& corner) {
  if (corner.corner >= split_nodes::kCellCorners)
    return std::unexpected(invalid("cell corner number above 7"));
  const GridBound& b = sgrid.bounds;
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (!(b.lower[axis] <= corner.node[axis] && corner.node[axis] < b.upper[axis]))
      return std::unexpected(invalid("cell corner outside the grid"));
  // Inside the bound, the node's flat number is below the node count; that count must fit.
  if (!grids::grid_bounds::position_count(b))
    return std::unexpected(invalid("cell corner outside the grid"));
  const auto offset = [&](std::size_t axis) {
    return static_cast<std::uint64_t>(corner.node[axis]) - static_cast<std::uint64_t>(b.lower[axis]);
  };
  const std::uint64_t nx = grids::grid_bounds::extent(b, 0);
  const std::uint64_t ny = grids::grid_bounds::extent(b, 1);
  const std::uint64_t flat = (offset(2) * ny + offset(1)) * nx + offset(0);
  if (flat >= sgrid.points->size() &&
      !split_nodes::split_node_for_corner(sgrid.split_nodes, flat, corner.corner))
    return std::unexpected(invalid("cell corner without a point"));
  return buffered_geometry::sgrid_corner_point(sgrid, corner.corner, corner.node);
}

} // namespace wuv_geometry::s_grids::split_faces
