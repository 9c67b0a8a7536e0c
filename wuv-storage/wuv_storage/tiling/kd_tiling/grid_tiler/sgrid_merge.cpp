#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_merge.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge {

namespace {

using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::buffered_geometry::geometry::payload_if;
using wuv_geometry::grids::CellIndex;
using wuv_geometry::grids::grid_bounds::extent;
using wuv_geometry::grids::grid_bounds::position_count;
namespace properties = wuv_geometry::properties;
namespace split_nodes = wuv_geometry::s_grids::split_nodes;

wuv::Report internal_error(std::string message) {
  return wuv::Report(wuv::PanicError{std::move(message)});
}

bool inside(const GridBound& box, const CellIndex& p) noexcept {
  for (std::size_t a = 0; a < 3; ++a)
    if (p[a] < box.lower[a] || p[a] >= box.upper[a]) return false;
  return true;
}

bool box_within(const GridBound& inner, const GridBound& outer) noexcept {
  for (std::size_t a = 0; a < 3; ++a)
    if (inner.lower[a] < outer.lower[a] || inner.upper[a] > outer.upper[a]) return false;
  return true;
}

// The linear index (x fastest) of a position inside `box`. REQUIRES: inside(box, p) and the
// box's position count fits 64 bits, so the result is below it and nothing overflows.
std::uint64_t linear_index(const GridBound& box, const CellIndex& p) noexcept {
  const auto off = [&](std::size_t a) {
    return static_cast<std::uint64_t>(p[a]) - static_cast<std::uint64_t>(box.lower[a]);
  };
  return off(0) + extent(box, 0) * (off(1) + extent(box, 1) * off(2));
}

// Lower node corner to upper node corner - 1 (the tile's nodes are checked non-empty).
GridBound cell_box_of(const GridBound& nodes) {
  return GridBound{nodes.lower, {nodes.upper[0] - 1, nodes.upper[1] - 1, nodes.upper[2] - 1}};
}

struct TileCounts {
  std::uint64_t nodes = 0;
  std::uint64_t cells = 0;
};

// A tile must have nodes on every axis and exactly one point, node-flag record and region-flag
// record per node, and one property value per node (node-aligned) or cell (cell-aligned), so
// that no later step reads beyond its data.
wuv::Result<TileCounts> check_tile(const BufferedSGrid& tile) {
  const GridBound& b = tile.bounds;
  for (std::size_t a = 0; a < 3; ++a)
    if (b.lower[a] >= b.upper[a])
      return std::unexpected(
          invalid_tile_set(fmt::format("S-grid tile {} has no nodes along an axis", wuv::dbg(b))));
  const auto nodes = position_count(b);
  if (!nodes)
    return std::unexpected(
        invalid_tile_set(fmt::format("S-grid tile {} has too many nodes", wuv::dbg(b))));
  const std::uint64_t cells = (extent(b, 0) - 1) * (extent(b, 1) - 1) * (extent(b, 2) - 1);
  if (tile.points->size() != *nodes)
    return std::unexpected(invalid_tile_set(fmt::format(
        "S-grid tile {} holds {} points for {} nodes", wuv::dbg(b), tile.points->size(), *nodes)));
  if (tile.flags) {
    const auto& flags = *tile.flags;
    const std::size_t bytes = flags.flag_data->size();
    if (flags.flag_esize == 0 || bytes % flags.flag_esize != 0 || bytes / flags.flag_esize != *nodes)
      return std::unexpected(invalid_tile_set(
          fmt::format("S-grid tile {} holds {} node flag bytes of record size {} for {} nodes",
                      wuv::dbg(b), bytes, flags.flag_esize, *nodes)));
  }
  if (tile.region_flags) {
    const RegionFlags& flags = *tile.region_flags;
    const std::size_t bytes = flags.flag_data->size();
    if (flags.flag_esize == 0 || flags.flag_offset > flags.flag_esize ||
        bytes % flags.flag_esize != 0 || bytes / flags.flag_esize != *nodes)
      return std::unexpected(invalid_tile_set(
          fmt::format("S-grid tile {} holds {} region flag bytes of record size {} for {} nodes",
                      wuv::dbg(b), bytes, flags.flag_esize, *nodes)));
  }
  const std::uint64_t values = tile.prop_alignment ? *nodes : cells;
  for (const auto& property : tile.metadata.properties) {
    const std::size_t length = properties::len(property.property.data);
    if (length != values)
      return std::unexpected(invalid_tile_set(fmt::format(
          "S-grid tile {} holds {} values of property {} for {} {}", wuv::dbg(b), length,
          property.property.name, values, tile.prop_alignment ? "nodes" : "cells")));
  }
  return TileCounts{*nodes, cells};
}

// Whole records `indices` of `data` (record size `esize`), in order. The tile check made every
// index name a whole record.
std::vector<std::uint8_t> select_records(const std::vector<std::uint8_t>& data,
                                         std::uint64_t esize,
                                         const std::vector<std::uint64_t>& indices) {
  std::vector<std::uint8_t> out;
  out.reserve(indices.size() * esize);
  for (const std::uint64_t x : indices) {
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(x * esize);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(esize));
  }
  return out;
}

// A surviving run of one node row: values first..last of the tile.
struct Run {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

} // namespace

wuv::Result<SubGrid> trim_shared_node_layers(const GridBound& reference, BufferedSGrid grid,
                                             std::optional<SGridExtras> extras) {
  WUV_TRY(check_tile(grid));
  const GridBound loaded = grid.bounds;
  const GridBound cell_bounds = cell_box_of(loaded);
  std::array<bool, 3> trim{};
  for (std::size_t a = 0; a < 3; ++a) trim[a] = reference.lower[a] != loaded.lower[a];
  if (!trim[0] && !trim[1] && !trim[2]) return SubGrid{std::move(grid), cell_bounds, std::move(extras)};
  if (!extras) return std::unexpected(wuv::Report::message(std::string(kUnexpectedExtraData)));

  // The surviving nodes, as runs along u, row by row (v, then w).
  const std::uint64_t du = extent(loaded, 0);
  const std::uint64_t dv = extent(loaded, 1);
  const std::uint64_t dw = extent(loaded, 2);
  std::vector<Run> runs;
  std::vector<std::uint64_t> survivors;
  if (!(trim[0] && du == 1)) {
    for (std::uint64_t k = trim[2] ? 1 : 0; k < dw; ++k)
      for (std::uint64_t j = trim[1] ? 1 : 0; j < dv; ++j) {
        const std::uint64_t row = du * (j + dv * k);
        const Run run{row + (trim[0] ? 1 : 0), row + du - 1};
        runs.push_back(run);
        for (std::uint64_t x = run.first; x <= run.last; ++x) survivors.push_back(x);
      }
  }

  std::vector<Point> points;
  points.reserve(survivors.size());
  for (const std::uint64_t x : survivors) points.push_back((*grid.points)[x]);
  grid.points = wuv::Cow<std::vector<Point>>(std::move(points));

  if (grid.flags) {
    if (survivors.empty()) {
      grid.flags.reset();
    } else {
      grid.flags->flag_data = wuv::Cow<std::vector<std::uint8_t>>(
          select_records(*grid.flags->flag_data, grid.flags->flag_esize, survivors));
    }
  }
  if (grid.region_flags) {
    if (survivors.empty()) {
      grid.region_flags.reset();
    } else {
      // Whole records, so the record layout (size and offset) stays valid for the merge.
      grid.region_flags->flag_data = wuv::Cow<std::vector<std::uint8_t>>(select_records(
          *grid.region_flags->flag_data, grid.region_flags->flag_esize, survivors));
    }
  }

  // Node-aligned values are indexed by node like the points; keeping the shared layer would
  // duplicate it in the merged grid.
  if (grid.prop_alignment) {
    for (auto& property : grid.metadata.properties) {
      RawProperty trimmed{property.property.name,
                          properties::new_container(property.property.data.kind())};
      for (const Run& run : runs)
        WUV_TRY(grid_tiler::merge_properties(property.property, trimmed, loaded, run.first,
                                             run.last));
      property.property = std::move(trimmed);
    }
  }

  for (std::size_t a = 0; a < 3; ++a)
    if (trim[a]) ++grid.bounds.lower[a];
  const GridBound& box = grid.bounds;

  split_nodes::PlacedSplitNodes kept;
  for (split_nodes::PlacedSplitNode& node : extras->split_nodes.nodes) {
    if (!inside(box, node.position)) continue;
    kept.places[node.position].push_back(kept.nodes.size());
    kept.nodes.push_back(std::move(node));
  }
  extras->split_nodes = std::move(kept);

  for (auto& face : extras->split_faces) {
    const std::size_t n = std::min(face.cells.size(), face.orientations.size());
    std::vector<CellIndex> cells;
    std::vector<std::uint8_t> orientations;
    for (std::size_t i = 0; i < n; ++i) {
      if (!inside(box, face.cells[i])) continue;
      cells.push_back(face.cells[i]);
      orientations.push_back(face.orientations[i]);
    }
    face.cells = std::move(cells);
    face.orientations = std::move(orientations);
    face.name.clear();
    face.sided = false;
  }
  return SubGrid{std::move(grid), cell_bounds, std::move(extras)};
}

// ---- The in-memory sink -----------------------------------------------------------------------

wuv::Result<void> BufferedSGridSink::register_split_face(const SplitFaceMetadata& face) {
  wuv_geometry::buffered_geometry::add_split_face(*grid_, static_cast<std::size_t>(0), face.sided,
                                                  face.name);
  return {};
}

wuv::Result<void> BufferedSGridSink::push_point(const Point& point) {
  wuv_geometry::buffered_geometry::push_point(*grid_, point);
  return {};
}

wuv::Result<std::optional<std::uint64_t>> BufferedSGridSink::append_node_flags(
    std::span<const std::uint8_t> record) {
  return wuv_geometry::buffered_geometry::push_node_flag(
      *grid_, std::vector<std::uint8_t>(record.begin(), record.end()));
}

wuv::Result<void> BufferedSGridSink::add_split_node(const FullSplitNode& node) {
  wuv_geometry::buffered_geometry::add_split_node(*grid_, node);
  return {};
}

wuv::Result<void> BufferedSGridSink::add_split_face_cell(std::size_t face, std::uint64_t cell_index,
                                                         std::uint8_t orientation) {
  wuv_geometry::buffered_geometry::push_split_face_cell(*grid_, face, cell_index, orientation);
  return {};
}

wuv::Result<void> BufferedSGridSink::merge_property(const RawProperty& source,
                                                    const GridBound& bounds, std::uint64_t first,
                                                    std::uint64_t last) {
  auto& list = grid_->metadata.properties;
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) {
    return p.property.name == source.name;
  });
  if (it == list.end())
    return std::unexpected(internal_error(fmt::format("Property with name {} not found", source.name)));
  return grid_tiler::merge_properties(source, it->property, bounds, first, last);
}

wuv::Result<void> BufferedSGridSink::merge_region_flags(std::uint64_t first, std::uint64_t last,
                                                        const std::optional<RegionFlags>& source,
                                                        const GridBound& bounds) {
  return grid_tiler::merge_region_flags(first, last, source, grid_->region_flags, bounds);
}

GridBound BufferedSGridSink::bounds() const { return grid_->bounds; }

bool BufferedSGridSink::point_aligned() const { return grid_->prop_alignment; }

// ---- The merge ------------------------------------------------------------------------------

namespace {

const std::optional<GridBound>& entry_bound(const LoadedPart& part) {
  return part.entry.geometry_tile.tile_grid_bounds;
}

// Reads, checks and trims one tile of the layer being merged.
wuv::Result<SubGrid> load_sub_grid(LoadedPart& part, const GridBound& reference,
                                   const GridBound& loaded_bound, bool sink_point_aligned) {
  TileRead read = take_read(part);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(internal_error("Grid tile exists"));
  BufferedSGrid* grid = payload_if<GeometryKind::SGrid>((*read)->geometry);
  if (grid == nullptr)
    return std::unexpected(
        internal_error("internal error: entered unreachable code: We checked it to be an sgrid"));
  if (!box_within(grid->bounds, loaded_bound))
    return std::unexpected(invalid_tile_set(fmt::format(
        "S-grid tile {} lies outside the loaded bound {}", wuv::dbg(grid->bounds), wuv::dbg(loaded_bound))));
  if (!grid->metadata.properties.empty() && grid->prop_alignment != sink_point_aligned)
    return std::unexpected(invalid_tile_set(fmt::format(
        "S-grid tile {} holds {}-aligned properties for a {}-aligned grid", wuv::dbg(grid->bounds),
        grid->prop_alignment ? "node" : "cell", sink_point_aligned ? "node" : "cell")));
  // Looked at before any value of the layer is appended, so a tile without them leaves the
  // target as it was.
  if (!(*read)->sgrid_extras)
    return std::unexpected(wuv::Report::message(std::string(kUnexpectedGeometryExtras)));
  SubGrid sub = WUV_TRY(
      trim_shared_node_layers(reference, std::move(*grid), std::move((*read)->sgrid_extras)));
  if (!box_within(sub.grid.bounds, reference))
    return std::unexpected(invalid_tile_set(fmt::format(
        "S-grid tile {} lies outside the grid {}", wuv::dbg(sub.grid.bounds), wuv::dbg(reference))));
  return sub;
}

// The run of row (y, z) of `box` inside a tile: its first and last linear index.
wuv::Result<std::optional<Run>> row_run(const GridBound& box, std::int64_t y, std::int64_t z) {
  if (box.lower[0] == box.upper[0]) {
    WUV_TRACE("empty range");
    return std::optional<Run>{};
  }
  WUV_TRACE("Copy from {} to {}", wuv::dbg(IndexPoint{box.lower[0], y, z}),
            wuv::dbg(IndexPoint{box.upper[0], y, z}));
  const CellIndex first{box.lower[0], y, z};
  if (!inside(box, first))
    return std::unexpected(internal_error(fmt::format("{} {} {} must be in grid", first[0], y, z)));
  const CellIndex last{box.upper[0] - 1, y, z};
  if (!inside(box, last))
    return std::unexpected(internal_error(fmt::format("{} {} {} must be in grid", last[0], y, z)));
  const Run run{linear_index(box, first), linear_index(box, last)};
  WUV_TRACE("Copy: {} - {}", run.first, run.last);
  return std::optional<Run>(run);
}

wuv::Result<void> merge_node_flags(const Run& run, const SubGrid& sub, SGridSink& sink) {
  const GridBound& b = sub.grid.bounds;
  WUV_TRACE("Merge node_flags: {} - {} in cell_bounds {}", run.first, run.last, wuv::dbg(b));
  if (!sub.grid.flags) return {};
  const auto& flags = *sub.grid.flags;
  const std::vector<std::uint8_t>& data = *flags.flag_data;
  const std::uint64_t e = flags.flag_esize;
  for (std::uint64_t i = run.first; i <= run.last; ++i) {
    if (e == 0 || i >= data.size() / e)
      return std::unexpected(internal_error(fmt::format(
          "internal error: entered unreachable code: We cannot possibly be out of bounds."
          "(Start={},End={},idx={}, localbounds={},sub_grid_flags.len()={}",
          run.first, run.last, i, wuv::dbg(b), e == 0 ? 0 : data.size() / e)));
    const std::span<const std::uint8_t> record(data.data() + i * e, e);
    auto appended = sink.append_node_flags(record);
    if (!appended)
      return std::unexpected(
          internal_error(fmt::format("Shouldn't go wrong.: {}", appended.error().full())));
  }
  return {};
}

using SubGridRows = std::vector<std::vector<SubGrid>>;

wuv::Result<void> node_pass(const SubGridRows& rows, SGridSink& sink) {
  const GridBound& first = rows.front().front().grid.bounds;
  WUV_DEBUG("Z: {}-{}", first.lower[2], first.upper[2]);
  for (std::int64_t z = first.lower[2]; z < first.upper[2]; ++z) {
    WUV_DEBUG("Z: {}", z);
    for (const auto& row : rows) {
      const GridBound& rb = row.front().grid.bounds;
      WUV_DEBUG("Y: {}-{}", rb.lower[1], rb.upper[1]);
      for (std::int64_t y = rb.lower[1]; y < rb.upper[1]; ++y) {
        WUV_DEBUG("Y: {}", y);
        for (const SubGrid& sub : row) {
          const GridBound& b = sub.grid.bounds;
          const std::optional<Run> run = WUV_TRY(row_run(b, y, z));
          if (!run) continue;
          if (sub.grid.prop_alignment)
            for (const auto& property : sub.grid.metadata.properties)
              WUV_TRY(sink.merge_property(property.property, b, run->first, run->last));
          WUV_TRY(sink.merge_region_flags(run->first, run->last, sub.grid.region_flags, b));
          WUV_TRY(merge_node_flags(*run, sub, sink));
          const std::vector<Point>& points = *sub.grid.points;
          for (std::uint64_t i = run->first; i <= run->last; ++i) {
            if (i >= points.size())
              return std::unexpected(internal_error(fmt::format(
                  "Point {} is beyond the {} points of s-grid tile {}", i, points.size(), wuv::dbg(b))));
            WUV_TRY(sink.push_point(points[i]));
          }
        }
      }
    }
  }
  return {};
}

// merge_sgrid checked that the target's node count fits 64 bits, so every linear index does.
wuv::Result<void> split_pass(const SubGridRows& rows, SGridSink& sink, const GridBound& target) {
  for (const auto& row : rows)
    for (const SubGrid& sub : row) {
      if (!sub.extras)
        return std::unexpected(wuv::Report::message(std::string(kUnexpectedGeometryExtras)));
      for (std::size_t k = 0; k < sub.extras->split_faces.size(); ++k) {
        const auto& face = sub.extras->split_faces[k];
        const std::size_t n = std::min(face.cells.size(), face.orientations.size());
        for (std::size_t i = 0; i < n; ++i)
          if (inside(target, face.cells[i]))
            WUV_TRY(sink.add_split_face_cell(k, linear_index(target, face.cells[i]),
                                             face.orientations[i]));
      }
      for (const auto& node : sub.extras->split_nodes.nodes)
        if (inside(target, node.position))
          WUV_TRY(sink.add_split_node(FullSplitNode{linear_index(target, node.position),
                                                    node.destination, node.shifted_cells}));
    }
  return {};
}

wuv::Result<void> cell_pass(const SubGridRows& rows, SGridSink& sink) {
  const GridBound& first = rows.front().front().cell_bounds;
  for (std::int64_t z = first.lower[2]; z < first.upper[2]; ++z) {
    WUV_DEBUG("Z: {}", z);
    for (const auto& row : rows) {
      const GridBound& rb = row.front().cell_bounds;
      WUV_DEBUG("Y: {}-{}", rb.lower[1], rb.upper[1]);
      for (std::int64_t y = rb.lower[1]; y < rb.upper[1]; ++y) {
        WUV_DEBUG("Y: {}", y);
        for (const SubGrid& sub : row) {
          const std::optional<Run> run = WUV_TRY(row_run(sub.cell_bounds, y, z));
          if (!run) continue;
          for (const auto& property : sub.grid.metadata.properties)
            WUV_TRY(sink.merge_property(property.property, sub.cell_bounds, run->first, run->last));
        }
      }
    }
  }
  return {};
}

wuv::Result<void> merge_layer(PartLayer<LoadedPart> layer, SGridSink& sink,
                              const GridBound& loaded_bound) {
  if (layer.empty() || layer.front().empty()) {
    WUV_ERROR("SGrid parts are empty!");
    return {};
  }
  const GridBound reference = sink.bounds();
  const bool point_aligned = sink.point_aligned();
  // Every tile of the layer is read and checked before any value is appended.
  SubGridRows rows;
  rows.reserve(layer.size());
  for (auto& parts : layer) {
    if (parts.empty())
      return std::unexpected(internal_error("An s-grid tile row holds no tile"));
    auto& row = rows.emplace_back();
    row.reserve(parts.size());
    for (LoadedPart& part : parts)
      row.push_back(WUV_TRY(load_sub_grid(part, reference, loaded_bound, point_aligned)));
  }
  layer.clear();
  WUV_TRY(node_pass(rows, sink));
  WUV_TRY(split_pass(rows, sink, reference));
  // A node-aligned grid received its property values with its nodes; running the cell walk
  // too would append them a second time.
  if (!point_aligned) WUV_TRY(cell_pass(rows, sink));
  return {};
}

} // namespace

wuv::Result<void> merge_sgrid(const api::helper::SGridParams& params,
                              std::vector<LoadedPart> parts, SGridSink& sink,
                              const GridBound& loaded_bound) {
  const std::optional<std::uint64_t> loaded_points = position_count(loaded_bound);
  WUV_DEBUG("Directly stream sgrid");
  std::vector<SplitFaceMetadata> faces;
  faces.reserve(params.grid_metadata.split_faces.size());
  for (const auto& face : params.grid_metadata.split_faces)
    faces.push_back(SplitFaceMetadata{face.sided, face.name.value_or(std::string{}), 0});
  WUV_DEBUG("Split face metadata before merging {}", wuv::dbg(faces));
  for (const SplitFaceMetadata& face : faces) WUV_TRY(sink.register_split_face(face));
  // position_count fails only beyond 64 bits; the trace then shows the largest count.
  WUV_TRACE("Load sgrid with {} points",
            loaded_points.value_or(std::numeric_limits<std::uint64_t>::max()));
  if (parts.empty()) return {};

  const GridBound target = sink.bounds();
  if (!position_count(target))
    return std::unexpected(
        invalid_tile_set(fmt::format("The s-grid {} has too many nodes", wuv::dbg(target))));
  WUV_TRY(sort_tiles_by_grid_bound(parts, entry_bound));
  PartCursor<LoadedPart> cursor{std::move(parts), 0};
  while (true) {
    std::optional<PartLayer<LoadedPart>> layer = WUV_TRY(group_sub_grids(cursor, entry_bound));
    if (!layer) return {};
    WUV_TRY(merge_layer(std::move(*layer), sink, loaded_bound));
  }
}

wuv::Result<void> merge_sgrid(const api::helper::SGridParams& params,
                              std::vector<LoadedPart> parts, BufferedSGrid& target,
                              const GridBound& loaded_bound) {
  BufferedSGridSink sink(target);
  return merge_sgrid(params, std::move(parts), sink, loaded_bound);
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_merge
