// The merge of loaded regular-grid tiles (voxets, elevation grids, 3D seismic cubes) into one
// grid: tiles are sorted and cut into layers (equal lower z) and rows (equal lower y), a row's
// tiles are read once per layer, and the cells are appended x-run by x-run (z, then y, then
// the row's tiles in x), so the target fills in its linear order. Blocking; one call owns its
// parts and only it touches the target.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"
#include "wuv_storage/tiling/kd_tiling/merge.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::kd_tiling::grid_tiler::voxet";

using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::buffered_geometry::RawProperty;

// Where the merged cells go. Each call appends at the end; the merge never positions a value.
// The in-memory grid is one form (BufferedVoxetTarget); a download sender can be another.
class VoxetMergeTarget {
public:
  virtual ~VoxetMergeTarget() = default;
  // Appends values first..last of `source` to the target property of the same name; fails
  // with "Property with name {} not found" when there is none (see grid_tiler::merge_properties
  // for the rest).
  virtual wuv::Result<void> merge_property(const RawProperty& source, const GridBound& bounds,
                                           std::uint64_t first, std::uint64_t last) = 0;
  // As grid_tiler::merge_region_flags with the target's flags.
  virtual wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                               const std::optional<RegionFlags>& source,
                                               const GridBound& bounds) = 0;
  // One elevation (nothing = missing); a target without elevations ignores it.
  virtual wuv::Result<void> push_elevation(std::optional<double> value) = 0;
  // The index box the merged tiles must lie in.
  virtual GridBound bounds() const = 0;
};

// The in-memory grid as a merge target: its properties, region flags and elevations grow.
class BufferedVoxetTarget final : public VoxetMergeTarget {
public:
  explicit BufferedVoxetTarget(BufferedVoxet& grid) : grid_(&grid) {}
  wuv::Result<void> merge_property(const RawProperty& source, const GridBound& bounds,
                                   std::uint64_t first, std::uint64_t last) override;
  wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                       const std::optional<RegionFlags>& source,
                                       const GridBound& bounds) override;
  wuv::Result<void> push_elevation(std::optional<double> value) override;
  GridBound bounds() const override;

private:
  BufferedVoxet* grid_;
};

// Merges `parts` (tile entries with their pending reads, consumed) into `target`, layer by
// layer; at most one layer of read tiles is held at a time. Fails with the first error:
// a read's own error unchanged; a read that yields nothing ("It's a voxet") or another
// geometry kind; a tile without a grid bound; a tile outside the target's bounds, one that does
// not cover its row's y or its layer's z ("{} {} {} must be in grid"), or whose property,
// region-flag or elevation counts differ from its cell count (all InvalidTileSet, before any
// of its values is appended); a tile property the target lacks; a value-kind mismatch. What
// was appended before a failure stays; the caller discards the target then.
wuv::Result<void> merge_voxet(std::vector<LoadedPart> parts, VoxetMergeTarget& target);

// merge_voxet into an in-memory grid (the form merge_into uses).
wuv::Result<void> merge_voxet(std::vector<LoadedPart> parts, BufferedVoxet& target);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet
