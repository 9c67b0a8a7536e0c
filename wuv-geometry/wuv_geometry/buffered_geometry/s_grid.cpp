#include "wuv_geometry/buffered_geometry/s_grid.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry/property.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometry/primitives.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"

namespace wuv_geometry::buffered_geometry::s_grid {
namespace {

wuv::Report invalid_sgrid(std::string msg) {
  return wuv::Report(error::GeometryError{error::InvalidSGrid{std::move(msg)}});
}

} // namespace

wuv::Result<CellGrid> cell_grid(const GridBound& bounds) {
  CellGrid grid;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    grid.nodes[axis] = grids::grid_bounds::extent(bounds, axis);
    // Cells run from lower to upper - 2, so an axis whose upper lies below its lower has none.
    const bool ascending = bounds.lower[axis] <= bounds.upper[axis];
    grid.cells[axis] = ascending && grid.nodes[axis] > 0 ? grid.nodes[axis] - 1 : 0;
  }
  const std::optional<std::uint64_t> nodes = grids::grid_bounds::position_count(bounds);
  if (!nodes) return std::unexpected(invalid_sgrid("Node count does not fit 64 bits"));
  grid.node_count = *nodes;
  // Fewer cells than nodes on every axis, so this product cannot overflow.
  grid.cell_count = grid.cells[0] * grid.cells[1] * grid.cells[2];
  return grid;
}

wuv::Result<CellGrid> checked_cell_grid(const BufferedSGrid& sgrid) {
  CellGrid grid = WUV_TRY(cell_grid(sgrid.bounds));
  if (sgrid.points->size() < grid.node_count)
    return std::unexpected(invalid_sgrid(fmt::format(
        "{} points for {} nodes", sgrid.points->size(), grid.node_count)));
  if (sgrid.flags && sgrid.flags->flag_data->size() / 4 < grid.node_count)
    return std::unexpected(invalid_sgrid(fmt::format(
        "{} node flag words for {} nodes", sgrid.flags->flag_data->size() / 4, grid.node_count)));
  const std::size_t records = sgrid.split_nodes.vec->size();
  for (const auto& [node, positions] : *sgrid.split_nodes.lookup)
    for (const std::uint64_t p : positions)
      if (p >= records)
        return std::unexpected(invalid_sgrid(fmt::format(
            "Split node {} of node {} lies beyond the {} split nodes", p, node, records)));
  return grid;
}

std::vector<std::uint8_t> excluded_cell_mask(const BufferedSGrid& sgrid) {
  const wuv::Result<CellGrid> grid = cell_grid(sgrid.bounds);
  // Cells are fewer than nodes, so a point list shorter than that exposes a bogus bound that
  // must not make us allocate without limit.
  if (!grid || grid->cell_count > sgrid.points->size()) return {};
  std::vector<std::uint8_t> mask(grid->cell_count, 0);
  if (!sgrid.flags) return mask;
  const std::vector<std::uint32_t> words =
      s_grids::node_flags::be_words_to_native(*sgrid.flags->flag_data);
  std::uint64_t c = 0;
  for (std::uint64_t k = 0; k < grid->cells[2]; ++k)
    for (std::uint64_t j = 0; j < grid->cells[1]; ++j)
      for (std::uint64_t i = 0; i < grid->cells[0]; ++i, ++c) {
        const std::uint64_t node = corner_node(*grid, i, j, k, 0);
        if (node < words.size() && (words[node] & kExcludedCellBit) != 0) mask[c] = 1;
      }
  return mask;
}

wuv::Result<geometry::BufferedGeometryData> convert_to_solid(BufferedSGrid sgrid,
                                                             bool with_properties) {
  auto span = WUV_INFO_SPAN("convert_to_solid").entered();
  if (sgrid.prop_alignment)
    return std::unexpected(
        wuv::Report(error::GeometryError{error::InvalidSGridPropertyOutputType{}}));
  const CellGrid grid = WUV_TRY(checked_cell_grid(sgrid));
  const std::vector<RawPropertyKind>& sources = sgrid.metadata.properties;
  std::vector<RawPropertyKind> outputs;
  if (with_properties) {
    outputs.reserve(sources.size());
    for (const RawPropertyKind& source : sources) {
      if (properties::len(source.property.data) < grid.cell_count)
        return std::unexpected(invalid_sgrid(
            fmt::format("Property {} has {} entries for {} cells", source.property.name,
                        properties::len(source.property.data), grid.cell_count)));
      outputs.push_back(RawPropertyKind{source.attachment, property::empty_like(source)});
    }
  }
  const std::vector<std::uint8_t> mask = excluded_cell_mask(sgrid);

  geometry::TetrahedralMesh mesh = geometry::new_mesh<4>(
      sgrid.metadata.name, sgrid.metadata.origin, std::move(outputs),
      std::move(sgrid.metadata.attributes), sgrid.metadata.temporal_z_axis);
  const std::size_t copied = std::min(sources.size(), mesh.metadata.properties.size());
  const auto included = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 0));
  mesh.primitives.make_mut().reserve(5 * included);
  for (RawPropertyKind& output : mesh.metadata.properties)
    properties::reserve(output.property.data, 5 * included);

  // Vertex ids: node map dense over the nodes (the point list already costs more per node),
  // split copies keyed node * 8 + corner, which cannot wrap since every node has a point in
  // memory.
  constexpr std::uint64_t kNoVertex = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> node_vertex(grid.node_count, kNoVertex);
  std::unordered_map<std::uint64_t, std::uint64_t, s_grids::split_nodes::Fnv1a64> split_vertex;
  const bool has_split_nodes = !sgrid.split_nodes.lookup->empty();
  const std::vector<Point>& points = *sgrid.points;

  std::uint64_t c = 0;
  for (std::uint64_t k = 0; k < grid.cells[2]; ++k)
    for (std::uint64_t j = 0; j < grid.cells[1]; ++j)
      for (std::uint64_t i = 0; i < grid.cells[0]; ++i, ++c) {
        if (mask[c] != 0) continue;
        std::array<std::uint64_t, 8> ids{};
        for (unsigned corner = 0; corner < 8; ++corner) {
          const std::uint64_t n = corner_node(grid, i, j, k, corner);
          const FullSplitNode* split =
              has_split_nodes
                  ? s_grids::split_nodes::split_node_for_corner(sgrid.split_nodes, n, corner)
                  : nullptr;
          if (split != nullptr) {
            const auto [it, added] = split_vertex.try_emplace(n * 8 + corner, 0);
            if (added) it->second = geometry::push_point(mesh, split->destination);
            ids[corner] = it->second;
          } else {
            if (node_vertex[n] == kNoVertex)
              node_vertex[n] = geometry::push_point(mesh, points[n]);
            ids[corner] = node_vertex[n];
          }
        }
        for (const primitives::Tetrahedron& tet : primitives::split_hexahedron(ids)) {
          geometry::push_primitive(mesh, tet.vertices);
          for (std::size_t m = 0; m < copied; ++m)
            WUV_TRY(property::copy_value_to_other(sources[m].property,
                                                  mesh.metadata.properties[m].property, c));
        }
      }
  return geometry::make_geometry<geometry::GeometryKind::Tetrahedral>(std::move(mesh));
}

} // namespace wuv_geometry::buffered_geometry::s_grid
