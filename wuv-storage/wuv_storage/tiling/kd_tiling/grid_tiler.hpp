// Shared arithmetic of grid tiling: how a configured cell count becomes tile edge lengths,
// how the blocks of a voxet or s-grid are counted, numbered and bounded, the order in which
// loaded grid tiles are merged (sorted by lower corner, grouped into layers and rows), and
// the appends that copy one tile's region flags and property values into the merged grid.
// Plain functions on values; no state, no waiting. Every size and index is checked: an
// overflow or an index outside the data is an error result, never undefined behaviour.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/grids/region_flags.hpp"

namespace wuv_storage::backend {
class TileBackend;
}
namespace wuv_geometry::buffered_geometry {
struct RawProperty;
}

namespace wuv_storage::tiling::kd_tiling::grid_tiler {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::kd_tiling::grid_tiler";

using wuv_geometry::grids::grid_bounds::GridBound;
using wuv_geometry::grids::region_flags::RegionFlags;

// One grid position in the form the merges' copy events print it: `Point { x: 1, y: 2, z: 3 }`.
struct IndexPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
};
WUV_TEXT_RECORD_AS(IndexPoint, "Point", x, y, z)

// The tiler of one grid tiling run.
struct GridTiler {
  std::shared_ptr<const backend::TileBackend> backend; // kept for the tiling run's writes
  std::uint64_t u = 0; // tile edge lengths in cells along the three axes
  std::uint64_t v = 0;
  std::uint64_t w = 0;
  GridBound vertex_bounds; // the grid's nodes
  GridBound cell_bounds;   // the grid's cells (a voxet's equal its vertex bounds)
};
void write_readable(wuv::text::Formatter& f, const GridTiler& tiler);

// Tiles (blocks) per axis; their product is known to fit 64 bits.
struct TileCounts {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
  std::uint64_t w = 0;
  friend bool operator==(const TileCounts&, const TileCounts&) = default;
};
WUV_TEXT_RECORD(TileCounts, u, v, w)

// Edge lengths whose product approximates `cell_count`, starting from floor(cbrt(n)): the
// first axis is raised whenever c^3 < n, the other two when that brings the product nearer
// to n (a tie keeps c). 100 -> 5,5,4; 1000 -> 10,10,10; 5000 -> 18,17,17; 0 -> 0,0,0.
// Emits the DEBUG events "Global bounds" and "TileSize". Cannot fail: the comparisons are
// made in 128-bit arithmetic, so no cell count overflows.
GridTiler tile_size_from_cell_count(std::uint64_t cell_count, const GridBound& vertex_bounds,
                                    const GridBound& cell_bounds,
                                    std::shared_ptr<const backend::TileBackend> backend);

// ceil(extent of cell_bounds / edge) per axis, in exact integer arithmetic. An axis of extent
// 0 has 0 tiles. Fails (InvalidTileSet) for an edge of 0 on a non-empty axis and when the
// product of the three counts does not fit 64 bits.
wuv::Result<TileCounts> tile_counts_per_axis(const GridTiler& tiler);

// The number of blocks, u * v * w of the counts (fits, see tile_counts_per_axis).
wuv::Result<std::uint64_t> block_count(const GridTiler& tiler);

// The vertex bound of block `block` (u fastest, then v, then w): lower = vertex lower + edge *
// block coordinate, upper = min(vertex upper, lower + edge) per axis. Fails (InvalidTileSet)
// for a block number at or beyond block_count, for a grid without tiles, and when a corner
// does not fit a signed 64-bit index.
wuv::Result<GridBound> block_bound(const GridTiler& tiler, std::uint64_t block);

// The block partition of one index box, as the stream tilers that cut grid data hold it.
struct GridBlockLayout {
  GridBound box;            // the box whose values the stream visits
  TileCounts edges;         // edge lengths (from the GridTiler)
  TileCounts blocks;        // blocks per axis (from tile_counts_per_axis)
};
WUV_TEXT_RECORD(GridBlockLayout, box, edges, blocks)

// Block `block` of the layout widened by one node at the upper side and clipped to the box:
// upper = min(start + edge + 1, box upper). Fails like block_bound.
wuv::Result<GridBound> block_bounds_inclusive(const GridBlockLayout& layout, std::uint64_t block);
// Cells of block `block` (upper = min(box upper, start + edge)). Fails like block_bound.
wuv::Result<std::uint64_t> block_cell_count(const GridBlockLayout& layout, std::uint64_t block);
// Nodes of block `block` (the inclusive box). Fails like block_bound.
wuv::Result<std::uint64_t> block_cell_count_inclusive(const GridBlockLayout& layout,
                                                      std::uint64_t block);
// Whether value index x of the box is the first value of a cell layer that starts a new layer
// of blocks (layers edge_w, 2 edge_w, ...). False beyond the box and for an edge_w of 0.
bool is_layer_split_index(const GridBlockLayout& layout, std::uint64_t x) noexcept;
// (edge_u + 1) * (edge_v + 1) * (edge_w + 1); nothing when it does not fit 64 bits.
std::optional<std::uint64_t> max_block_node_count(const GridBlockLayout& layout) noexcept;

namespace sgrid {
// Whether node index x is the first node of layer edge_w + 1, 2 edge_w + 1, ...: the node
// layer shared by two layers of blocks has passed. False beyond the box and for edge_w 0.
bool is_node_layer_split_index(const GridBlockLayout& layout, std::uint64_t x) noexcept;
} // namespace sgrid

// ---- Merge order of loaded grid tiles -------------------------------------------------------

namespace detail {
wuv::Report missing_bound_error(std::string_view statement);
void log_group_call();
void log_group_part(const GridBound& bounds);
// Ascending by lower corner, z first, then y, then x (signed).
inline bool lower_corner_less(const GridBound& a, const GridBound& b) noexcept {
  if (a.lower[2] != b.lower[2]) return a.lower[2] < b.lower[2];
  if (a.lower[1] != b.lower[1]) return a.lower[1] < b.lower[1];
  return a.lower[0] < b.lower[0];
}
} // namespace detail

// `bound_of(part)` gives the part's `const std::optional<GridBound>&` (the tile's grid bound).
template <class Part, class BoundOf>
concept GridBoundOf = requires(const Part& part, BoundOf bound_of) {
  { bound_of(part) } -> std::convertible_to<const std::optional<GridBound>&>;
};

// Sorts loaded tiles stably by the lower corner of their grid bound (z, then y, then x).
// With two or more tiles, one without a grid bound fails with "Gridbound is set" and leaves
// the list unchanged; an empty list or a single tile is never inspected.
template <class Part, class BoundOf>
  requires GridBoundOf<Part, BoundOf>
wuv::Result<void> sort_tiles_by_grid_bound(std::vector<Part>& parts, BoundOf bound_of) {
  if (parts.size() < 2) return {};
  for (const Part& part : parts)
    if (!bound_of(part)) return std::unexpected(detail::missing_bound_error("Gridbound is set"));
  std::stable_sort(parts.begin(), parts.end(), [&bound_of](const Part& a, const Part& b) {
    return detail::lower_corner_less(*bound_of(a), *bound_of(b));
  });
  return {};
}

// A consuming cursor over sorted parts: `next` is the first part not yet handed out.
template <class Part>
struct PartCursor {
  std::vector<Part> parts;
  std::size_t next = 0;
};

// One layer of parts: rows (runs of equal lower y) of parts with equal lower z.
template <class Part>
using PartLayer = std::vector<std::vector<Part>>;

// Takes the next layer off the cursor: all consecutive parts whose lower z equals the first
// one's, split into rows at every change of lower y. Nothing when the cursor is exhausted.
// The part that starts the next layer stays in the cursor. A part without a grid bound (also
// the one that would start the next layer) fails with "Grid bound is set"; the parts taken in
// that call are dropped with the failure. Emits TRACE "group" per call and DEBUG per part.
template <class Part, class BoundOf>
  requires GridBoundOf<Part, BoundOf>
wuv::Result<std::optional<PartLayer<Part>>> group_sub_grids(PartCursor<Part>& cursor,
                                                            BoundOf bound_of) {
  detail::log_group_call();
  PartLayer<Part> layer;
  std::vector<Part> row;
  std::optional<std::pair<std::int64_t, std::int64_t>> previous; // lower (y, z) of the last part
  while (cursor.next < cursor.parts.size()) {
    const std::optional<GridBound>& bound = bound_of(cursor.parts[cursor.next]);
    if (!bound) return std::unexpected(detail::missing_bound_error("Grid bound is set"));
    if (previous && bound->lower[2] != previous->second) break;
    if (previous && bound->lower[1] != previous->first && !row.empty()) {
      layer.push_back(std::exchange(row, std::vector<Part>{}));
    }
    detail::log_group_part(*bound);
    previous.emplace(bound->lower[1], bound->lower[2]);
    row.push_back(std::move(cursor.parts[cursor.next]));
    ++cursor.next;
  }
  if (!previous) return std::optional<PartLayer<Part>>{};
  if (!row.empty()) layer.push_back(std::move(row));
  return std::optional<PartLayer<Part>>(std::move(layer));
}

// ---- Appending one tile's data to the merged grid -------------------------------------------

// Appends the flag bytes (from flag_offset to the record's end) of the sub-grid's records
// first..last (inclusive; nothing when first > last) to the end of the target's flag data;
// the target's other fields stay. Neither grid with flags: nothing to do. Fails (internal
// error) when only one of them has flags, when a record lies beyond the sub-grid's data or the
// layout is broken; the target is then unchanged. `local_bounds` is for the messages.
wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                     const std::optional<RegionFlags>& sub_grid,
                                     std::optional<RegionFlags>& target,
                                     const GridBound& local_bounds);

// Appends values first..last (inclusive; nothing when first > last) of `source`, in order and
// with their missing marks, to the end of `target`. Different value kinds log the ERROR
// "Failed to merge properties due to type mismatch" (fields a, b) and fail; a range beyond the
// source fails too. Nothing is appended on failure. `bounds` is for the messages.
wuv::Result<void> merge_properties(const wuv_geometry::buffered_geometry::RawProperty& source,
                                   wuv_geometry::buffered_geometry::RawProperty& target,
                                   const GridBound& bounds, std::uint64_t first,
                                   std::uint64_t last);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
