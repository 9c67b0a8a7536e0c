#include "wuv_storage/tiling/kd_tiling/grid_tiler/split_tiles.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler {

namespace {

using backend::WriteResult;
using wuv_geometry::grids::CellIndex;
using wuv_geometry::grids::grid_bounds::extent;
using wuv_geometry::grids::grid_bounds::ijk_of_flat_index;
using wuv_geometry::grids::grid_bounds::position_count;
using wuv_geometry::s_grids::split_faces::SplitFaceCells;
using wuv_geometry::s_grids::split_nodes::place_split_nodes_of_vertices;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

wuv::Report internal(std::string_view text) { return wuv::Report(wuv::PanicError{std::string(text)}); }

bool inside(const GridBound& bound, const CellIndex& p) noexcept {
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (!(bound.lower[axis] <= p[axis] && p[axis] < bound.upper[axis])) return false;
  return true;
}

// The number of blocks of the layout (u fastest, then v, then w).
wuv::Result<std::uint64_t> layout_block_count(const GridBlockLayout& layout) {
  std::uint64_t uv = 0;
  std::uint64_t all = 0;
  if (__builtin_mul_overflow(layout.blocks.u, layout.blocks.v, &uv) ||
      __builtin_mul_overflow(uv, layout.blocks.w, &all))
    return std::unexpected(invalid_tile_set("The number of blocks does not fit 64 bits"));
  return all;
}

wuv::Result<std::uint64_t> node_count(const GridBound& box) {
  const std::optional<std::uint64_t> count = position_count(box);
  if (!count)
    return std::unexpected(invalid_tile_set("The node count of the s-grid does not fit 64 bits"));
  return *count;
}

} // namespace

wuv::Result<std::vector<std::uint64_t>> tile_original_indices(const GridBound& tile,
                                                              const GridBound& grid) {
  const std::array<std::uint64_t, 3> e{extent(tile, 0), extent(tile, 1), extent(tile, 2)};
  const std::optional<std::uint64_t> count = position_count(tile);
  if (!count) return std::unexpected(internal("Inside of tile bounds"));
  if (*count == 0) return std::vector<std::uint64_t>{};
  // Along each axis the tile's positions run from its lower index upwards without gaps, so
  // the tile lies inside the grid exactly when its first and last position do. Checked before
  // anything is allocated for the list.
  CellIndex first{};
  CellIndex last{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    first[axis] = tile.lower[axis];
    if (__builtin_add_overflow(tile.lower[axis], e[axis] - 1, &last[axis]))
      return std::unexpected(internal("Inside of original vertex bounds"));
  }
  if (!position_count(grid) || !inside(grid, first) || !inside(grid, last))
    return std::unexpected(internal("Inside of original vertex bounds"));
  const std::uint64_t nx = extent(grid, 0);
  const std::uint64_t ny = extent(grid, 1);
  // Offsets from the grid's lower corner; inside the grid each is below its extent and the
  // linear index below the grid's count, which fits 64 bits.
  const auto offset = [&](std::size_t axis) {
    return static_cast<std::uint64_t>(tile.lower[axis]) -
           static_cast<std::uint64_t>(grid.lower[axis]);
  };
  std::vector<std::uint64_t> out;
  out.reserve(*count);
  for (std::uint64_t k = 0; k < e[2]; ++k)
    for (std::uint64_t j = 0; j < e[1]; ++j)
      for (std::uint64_t i = 0; i < e[0]; ++i)
        out.push_back(offset(0) + i + nx * (offset(1) + j + (offset(2) + k) * ny));
  return out;
}

// ---- Split nodes ----------------------------------------------------------------------------

wuv::Result<SplitNodeTiling> tile_split_nodes(
    const GridBlockLayout& nodes, const SplitNodesLoad& load,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name,
    const PassManager& passes) {
  if (!load) return std::unexpected(internal("Expect a split node load to be there"));
  wuv::Result<BufferedSplitNodes> loaded = load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return tile_split_nodes(nodes, *loaded, backend, name, passes);
}

wuv::Result<SplitNodeTiling> tile_split_nodes(
    const GridBlockLayout& nodes, const BufferedSplitNodes& split_nodes,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name,
    const PassManager& passes) {
  if (!backend) return std::unexpected(internal("Expect a tile backend to be there"));
  const GridBound& grid = nodes.box;
  const wuv::Result<std::uint64_t> n = node_count(grid);
  if (!n) return std::unexpected(n.error());

  // Every node is checked before the first tile is written.
  constexpr double kMax = std::numeric_limits<double>::max();
  Point smallest{kMax, kMax, kMax};
  Point largest{-kMax, -kMax, -kMax};
  for (const auto& node : *split_nodes.vec) {
    if (node.vertex_index >= *n)
      return std::unexpected(wuv::Report::message(fmt::format(
          "Out of bounds split node: idx: {}, max_len: {}", node.vertex_index, *n)));
    const Point& d = node.destination;
    if (d.x < smallest.x) smallest.x = d.x;
    if (d.y < smallest.y) smallest.y = d.y;
    if (d.z < smallest.z) smallest.z = d.z;
    if (d.x > largest.x) largest.x = d.x;
    if (d.y > largest.y) largest.y = d.y;
    if (d.z > largest.z) largest.z = d.z;
  }

  const wuv::Result<std::uint64_t> blocks = layout_block_count(nodes);
  if (!blocks) return std::unexpected(blocks.error());
  SplitNodeTiling out;
  for (std::uint64_t block = 0; block < *blocks; ++block) {
    wuv::Result<GridBound> box = block_bounds_inclusive(nodes, block);
    if (!box) return std::unexpected(std::move(box.error()));
    wuv::Result<std::vector<std::uint64_t>> indices = tile_original_indices(*box, grid);
    if (!indices) return std::unexpected(std::move(indices.error()));
    wuv::Result<WriteResult> written = backend->store_split_nodes(
        std::string(name), passes, place_split_nodes_of_vertices(split_nodes, grid, *indices));
    if (!written) return std::unexpected(std::move(written.error()));
    out.tiles.push_back(std::move(*written));
  }

  // A coordinate left at its start value means no node was seen (or only NaN coordinates).
  const bool unset = smallest.x == kMax || smallest.y == kMax || smallest.z == kMax ||
                     largest.x == -kMax || largest.y == -kMax || largest.z == -kMax;
  if (!unset) {
    out.bbox = BoundingBox{smallest,
                           {largest.x - smallest.x, 0, 0},
                           {0, largest.y - smallest.y, 0},
                           {0, 0, largest.z - smallest.z}};
  }
  return out;
}

// ---- Split faces ----------------------------------------------------------------------------

namespace {

// The candidate block coordinates of node offset `o` along one axis with edge `edge` and
// `count` blocks: the block that starts at or before it and, on a shared layer, the block
// before, whose inclusive box ends there. At most two.
struct Candidates {
  std::array<std::uint64_t, 2> at{};
  std::size_t size = 0;
};
Candidates candidates(std::uint64_t o, std::uint64_t edge, std::uint64_t count) noexcept {
  Candidates c;
  if (edge == 0) return c;
  const std::uint64_t b = o / edge;
  if (o % edge == 0 && b >= 1 && b - 1 < count) c.at[c.size++] = b - 1;
  if (b < count) c.at[c.size++] = b;
  return c;
}

} // namespace

wuv::Result<std::vector<WriteResult>> tile_split_face_set(
    const GridBlockLayout& nodes, const SplitFaceSetLoad& load,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name) {
  if (!load) return std::unexpected(internal("Expect a split face load to be there"));
  wuv::Result<BufferedSplitFace> loaded = load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return tile_split_face_set(nodes, *loaded, backend, name);
}

wuv::Result<std::vector<WriteResult>> tile_split_face_set(
    const GridBlockLayout& nodes, const BufferedSplitFace& set,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name) {
  if (!backend) return std::unexpected(internal("Expect a tile backend to be there"));
  const GridBound& grid = nodes.box;
  const std::vector<std::uint64_t>& cells = *set.cell_indices;
  const std::vector<std::uint8_t>& orientations = *set.cell_orientations;
  if (cells.size() != orientations.size())
    return std::unexpected(invalid_tile_set(fmt::format(
        "Split face `{}` holds {} cells but {} orientations", set.name, cells.size(),
        orientations.size())));
  const wuv::Result<std::uint64_t> n = node_count(grid);
  if (!n) return std::unexpected(n.error());
  const wuv::Result<std::uint64_t> blocks = layout_block_count(nodes);
  if (!blocks) return std::unexpected(blocks.error());

  // The inclusive node box of every block, then each cell into every block whose box holds
  // it, in the set's order. One pass over the set instead of one per block.
  std::vector<GridBound> boxes;
  boxes.reserve(*blocks);
  for (std::uint64_t block = 0; block < *blocks; ++block) {
    wuv::Result<GridBound> box = block_bounds_inclusive(nodes, block);
    if (!box) return std::unexpected(std::move(box.error()));
    boxes.push_back(*box);
  }
  std::vector<std::vector<std::size_t>> members(boxes.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::optional<CellIndex> p = ijk_of_flat_index(grid, cells[c]);
    if (!p)
      return std::unexpected(invalid_tile_set(fmt::format(
          "Split face `{}` has cell {} at or beyond the node count {}", set.name, cells[c], *n)));
    const std::array<std::uint64_t, 3> offset{
        static_cast<std::uint64_t>((*p)[0]) - static_cast<std::uint64_t>(grid.lower[0]),
        static_cast<std::uint64_t>((*p)[1]) - static_cast<std::uint64_t>(grid.lower[1]),
        static_cast<std::uint64_t>((*p)[2]) - static_cast<std::uint64_t>(grid.lower[2])};
    const Candidates cu = candidates(offset[0], nodes.edges.u, nodes.blocks.u);
    const Candidates cv = candidates(offset[1], nodes.edges.v, nodes.blocks.v);
    const Candidates cw = candidates(offset[2], nodes.edges.w, nodes.blocks.w);
    for (std::size_t w = 0; w < cw.size; ++w)
      for (std::size_t v = 0; v < cv.size; ++v)
        for (std::size_t u = 0; u < cu.size; ++u) {
          // Below the block count, which fits 64 bits.
          const std::uint64_t block =
              cu.at[u] + nodes.blocks.u * (cv.at[v] + nodes.blocks.v * cw.at[w]);
          // The boxes decide; the candidates only narrow the search.
          if (inside(boxes[block], *p)) members[block].push_back(c);
        }
  }

  std::vector<WriteResult> out;
  out.reserve(boxes.size());
  for (std::size_t block = 0; block < boxes.size(); ++block) {
    SplitFaceCells face{set.name, {}, {}, set.sided};
    face.cells.reserve(members[block].size());
    face.orientations.reserve(members[block].size());
    for (const std::size_t c : members[block]) {
      face.cells.push_back(*ijk_of_flat_index(grid, cells[c]));
      face.orientations.push_back(orientations[c]);
    }
    std::vector<std::size_t>().swap(members[block]); // release as the tiles go out
    wuv::Result<WriteResult> written = backend->store_split_face(std::string(name), std::move(face));
    if (!written) return std::unexpected(std::move(written.error()));
    out.push_back(std::move(*written));
  }
  return out;
}

wuv::Result<std::optional<SplitFaceTilesPerBlock>> tile_split_faces(
    const GridBlockLayout& nodes, std::vector<SplitFaceSetLoad> loads,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name) {
  if (loads.empty()) return std::optional<SplitFaceTilesPerBlock>{};
  std::optional<SplitFaceTilesPerBlock> per_block;
  for (SplitFaceSetLoad& load : loads) {
    wuv::Result<std::vector<WriteResult>> set = tile_split_face_set(nodes, load, backend, name);
    load = nullptr; // the set's data goes with its load
    if (!set) return std::unexpected(std::move(set.error()));
    if (!per_block) {
      per_block.emplace();
      per_block->reserve(set->size());
      for (WriteResult& tile : *set) per_block->push_back({std::move(tile)});
      continue;
    }
    const std::size_t common = std::min(per_block->size(), set->size());
    for (std::size_t block = 0; block < common; ++block)
      (*per_block)[block].push_back(std::move((*set)[block]));
  }
  return per_block;
}

wuv::Result<std::optional<SplitFaceTilesPerBlock>> tile_split_faces(
    const GridBlockLayout& nodes, std::span<const BufferedSplitFace> sets,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name) {
  std::vector<SplitFaceSetLoad> loads;
  loads.reserve(sets.size());
  for (const BufferedSplitFace& set : sets) {
    // Borrowed: the loads run before this call returns.
    loads.push_back([&set]() -> wuv::Result<BufferedSplitFace> { return set; });
  }
  return tile_split_faces(nodes, std::move(loads), backend, name);
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
