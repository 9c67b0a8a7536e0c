#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/grids/elevation_values.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet {

namespace {

using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::buffered_geometry::geometry::payload_if;

wuv::Report internal_error(std::string message) {
  return wuv::Report(wuv::PanicError{std::move(message)});
}

// A part of the current layer: its pending read until its row is first visited, then the
// grid read from its tile.
struct LayerPart {
  LoadedPart part;
  std::optional<BufferedVoxet> grid;
};

const std::optional<GridBound>& entry_bound(const LoadedPart& part) {
  return part.entry.geometry_tile.tile_grid_bounds;
}

// The grid a part's read yields.
wuv::Result<BufferedVoxet> read_voxet(LoadedPart& part) {
  TileRead read = take_read(part);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(internal_error("It's a voxet"));
  auto& geometry = (*read)->geometry;
  if (auto* v = payload_if<GeometryKind::Voxet>(geometry)) return std::move(*v);
  if (auto* v = payload_if<GeometryKind::ElevationGrid>(geometry)) return std::move(*v);
  if (auto* v = payload_if<GeometryKind::Segy3D>(geometry)) return std::move(*v);
  return std::unexpected(
      internal_error("internal error: entered unreachable code: We checked it to be a voxet"));
}

// A read tile must lie in the target's box and hold exactly one value per cell in each of
// its members, so no x-run can reach past its data.
wuv::Result<void> check_tile(const BufferedVoxet& tile, const GridBound& target) {
  const GridBound& b = tile.bounds;
  for (std::size_t a = 0; a < 3; ++a) {
    const std::int64_t lo = std::min(target.lower[a], target.upper[a]);
    const std::int64_t hi = std::max(target.lower[a], target.upper[a]);
    if (b.lower[a] > b.upper[a] || b.lower[a] < lo || b.upper[a] > hi)
      return std::unexpected(invalid_tile_set(fmt::format("Tile {} lies outside the grid {}",
                                                          wuv::dbg(b), wuv::dbg(target))));
  }
  const auto cells = wuv_geometry::grids::grid_bounds::position_count(b);
  if (!cells)
    return std::unexpected(
        invalid_tile_set(fmt::format("Tile {} has too many cells", wuv::dbg(b))));
  for (const auto& property : tile.metadata.properties) {
    const std::size_t length = wuv_geometry::properties::len(property.property.data);
    if (length != *cells)
      return std::unexpected(invalid_tile_set(
          fmt::format("Tile {} holds {} values of property {} for {} cells", wuv::dbg(b), length,
                      property.property.name, *cells)));
  }
  if (tile.region_flags) {
    const RegionFlags& flags = *tile.region_flags;
    const std::size_t bytes = flags.flag_data->size();
    if (flags.flag_esize == 0 || flags.flag_offset > flags.flag_esize ||
        bytes % flags.flag_esize != 0 || bytes / flags.flag_esize != *cells)
      return std::unexpected(invalid_tile_set(
          fmt::format("Tile {} holds {} region flag bytes of record size {} for {} cells",
                      wuv::dbg(b), bytes, flags.flag_esize, *cells)));
  }
  if (tile.elevation) {
    const auto& store = *tile.elevation;
    if (store.values.size() != *cells || store.missing.len() != *cells)
      return std::unexpected(invalid_tile_set(
          fmt::format("Tile {} holds {} elevations for {} cells", wuv::dbg(b),
                      std::min(store.values.size(), store.missing.len()), *cells)));
  }
  return {};
}

// Reads the row's tiles not read yet, in row order; each is checked before use.
wuv::Result<void> load_row(std::vector<LayerPart>& row, const GridBound& target_bounds) {
  for (LayerPart& part : row) {
    if (part.grid) continue;
    BufferedVoxet grid = WUV_TRY(read_voxet(part.part));
    WUV_TRY(check_tile(grid, target_bounds));
    part.grid = std::move(grid);
  }
  return {};
}

// Appends the x-run of `tile` at (y, z).
wuv::Result<void> copy_run(const BufferedVoxet& tile, std::int64_t y, std::int64_t z,
                           VoxetMergeTarget& target) {
  const GridBound& b = tile.bounds;
  WUV_TRACE("local_bounds: {}", wuv::dbg(b));
  if (b.lower[0] == b.upper[0]) {
    WUV_TRACE("empty range");
    return {};
  }
  WUV_TRACE("Copy from {} to {}", wuv::dbg(IndexPoint{b.lower[0], y, z}),
            wuv::dbg(IndexPoint{b.upper[0], y, z}));
  if (!(b.lower[0] < b.upper[0] && b.lower[1] <= y && y < b.upper[1] && b.lower[2] <= z &&
        z < b.upper[2]))
    return std::unexpected(
        invalid_tile_set(fmt::format("{} {} {} must be in grid", b.lower[0], y, z)));
  // check_tile made lower <= upper and the cell count fit 64 bits, so none of these overflow.
  using wuv_geometry::grids::grid_bounds::extent;
  const std::uint64_t nx = extent(b, 0);
  const std::uint64_t ny = extent(b, 1);
  const std::uint64_t first = (static_cast<std::uint64_t>(z - b.lower[2]) * ny +
                               static_cast<std::uint64_t>(y - b.lower[1])) *
                              nx;
  const std::uint64_t last = first + nx - 1;
  WUV_TRACE("Copy: {} - {}", first, last);
  for (const auto& property : tile.metadata.properties)
    WUV_TRY(target.merge_property(property.property, b, first, last));
  WUV_TRY(target.merge_region_flags(first, last, tile.region_flags, b));
  WUV_TRACE("Merge elevations: {} - {} in bounds {}", first, last, wuv::dbg(b));
  if (tile.elevation) {
    for (std::uint64_t i = first;; ++i) {
      WUV_TRY(target.push_elevation(tile.elevation->get(static_cast<std::size_t>(i))));
      if (i == last) break;
    }
  }
  return {};
}

// Merges one layer: every z of the layer's range, each row, each y of the row, each tile.
wuv::Result<void> merge_layer(PartLayer<LoadedPart> rows, VoxetMergeTarget& target) {
  WUV_DEBUG("execute merge voxet").field("parts", rows.size());
  if (rows.empty() || rows.front().empty()) {
    WUV_ERROR("Voxet parts are empty!");
    return {};
  }
  const std::optional<GridBound> layer_bound = entry_bound(rows.front().front());
  if (!layer_bound) return std::unexpected(internal_error("Grid bounds are set"));
  const GridBound target_bounds = target.bounds();
  std::vector<std::vector<LayerPart>> layer;
  layer.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<LayerPart>& parts = layer.emplace_back();
    parts.reserve(row.size());
    for (LoadedPart& part : row) parts.push_back(LayerPart{std::move(part), std::nullopt});
  }
  const std::int64_t z_begin = layer_bound->lower[2];
  const std::int64_t z_end = layer_bound->upper[2];
  WUV_TRACE("Z: {}-{}", z_begin, z_end);
  for (std::int64_t z = z_begin; z < z_end; ++z) {
    WUV_TRACE("Z: {}", z);
    for (std::vector<LayerPart>& row : layer) {
      WUV_TRY(load_row(row, target_bounds));
      const GridBound& row_bound = row.front().grid->bounds;
      const std::int64_t y_begin = row_bound.lower[1];
      const std::int64_t y_end = row_bound.upper[1];
      WUV_TRACE("Y: {}-{}", y_begin, y_end);
      for (std::int64_t y = y_begin; y < y_end; ++y) {
        WUV_TRACE("Y: {}", y);
        for (const LayerPart& part : row) {
          if (!part.grid)
            return std::unexpected(internal_error(
                "internal error: entered unreachable code: We loaded all tiles before trying "
                "to access the grid"));
          WUV_TRY(copy_run(*part.grid, y, z, target));
        }
      }
    }
  }
  return {};
}

} // namespace

wuv::Result<void> BufferedVoxetTarget::merge_property(const RawProperty& source,
                                                      const GridBound& bounds,
                                                      std::uint64_t first, std::uint64_t last) {
  auto& properties = grid_->metadata.properties;
  const auto it = std::find_if(properties.begin(), properties.end(), [&](const auto& p) {
    return p.property.name == source.name;
  });
  if (it == properties.end())
    return std::unexpected(wuv::Report(
        wuv::PanicError{fmt::format("Property with name {} not found", source.name)}));
  return grid_tiler::merge_properties(source, it->property, bounds, first, last);
}

wuv::Result<void> BufferedVoxetTarget::merge_region_flags(std::uint64_t first, std::uint64_t last,
                                                          const std::optional<RegionFlags>& source,
                                                          const GridBound& bounds) {
  return grid_tiler::merge_region_flags(first, last, source, grid_->region_flags, bounds);
}

wuv::Result<void> BufferedVoxetTarget::push_elevation(std::optional<double> value) {
  wuv_geometry::grids::elevation_values::push(grid_->elevation, value);
  return {};
}

GridBound BufferedVoxetTarget::bounds() const { return grid_->bounds; }

wuv::Result<void> merge_voxet(std::vector<LoadedPart> parts, VoxetMergeTarget& target) {
  WUV_TRY(sort_tiles_by_grid_bound(parts, entry_bound));
  PartCursor<LoadedPart> cursor{std::move(parts), 0};
  while (true) {
    std::optional<PartLayer<LoadedPart>> layer = WUV_TRY(group_sub_grids(cursor, entry_bound));
    if (!layer) return {};
    WUV_TRY(merge_layer(std::move(*layer), target));
  }
}

wuv::Result<void> merge_voxet(std::vector<LoadedPart> parts, BufferedVoxet& target) {
  BufferedVoxetTarget buffered(target);
  return merge_voxet(std::move(parts), buffered);
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet
