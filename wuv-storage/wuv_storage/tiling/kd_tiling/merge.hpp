// Putting loaded tiles back together: the loaded part (a selected tile entry with the pending
// read of its tile) that the mesh, voxet and s-grid merges receive, and merge_into, which
// checks the parts, chooses the merge by the stored geometry type and drives mesh parts one
// at a time in order into a target the caller prepared. Blocking; no state; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_storage/api/helper.hpp"
#include "wuv_storage/tiling/kd_tiling/tile_selection.hpp"

namespace wuv_storage::tiling::kd_tiling {

using wuv_geometry::buffered_geometry::geometry::BufferedGeometryData;

inline constexpr std::string_view kEmptyMerge = "Try to merge a set of empty geometries";
inline constexpr std::string_view kNotAVoxetTarget =
    "Tried to load a voxet, but got a different geometry type";
inline constexpr std::string_view kGridParamsNotSGrid =
    "Grid params should be SGridParams, because GeometryType is sgrid.";
inline constexpr std::string_view kNoLoadedSGridBound = "The bound of loaded sgrids should exist.";
inline constexpr std::string_view kNotAnSGridTarget = "Expected to get an sgrid for an sgrid geometry";
inline constexpr std::string_view kPartWithoutRead = "A loaded part has no tile read";

// What a loaded s-grid tile carries beside its grid, read from its split-node and split-face
// tiles: split nodes at node positions (with their positions grouped by node) and, per split
// face of the grid in face order, cells with their orientation codes, all positions in the
// whole s-grid.
struct SGridExtras {
  wuv_geometry::s_grids::split_nodes::PlacedSplitNodes split_nodes;
  std::vector<wuv_geometry::s_grids::split_faces::SplitFaceCells> split_faces;
};

// The geometry read from one tile, with the vertex ids of its points when the tile carries
// them, and for an s-grid tile its extras (absent for every other kind).
struct LoadedGeometry {
  BufferedGeometryData geometry;
  std::optional<std::vector<std::uint64_t>> vertex_ids;
  std::optional<SGridExtras> sgrid_extras = std::nullopt;
};

// What reading one tile yields: a geometry, nothing (the tile contributes nothing) or an
// error.
using TileRead = wuv::Result<std::optional<LoadedGeometry>>;

// Reads the tile when called. Called at most once, by whoever takes the part; it may run on
// another thread than the one that made it, so it owns what it needs.
using PendingTileRead = std::move_only_function<TileRead()>;

// One loaded piece of a geometry part: the selected tile entry it comes from (read by the
// grid merges) and the pending read of its tile.
struct LoadedPart {
  TileEntry entry;
  PendingTileRead read;
};

// A part whose tile is read when the merge takes it.
LoadedPart pending_part(TileEntry entry, PendingTileRead read);
// A part whose read has already completed.
LoadedPart ready_part(TileEntry entry, TileRead result);

// Runs the part's read and leaves the part without one. A part without a read (never set, or
// already taken) yields an error with kPartWithoutRead instead of calling nothing.
TileRead take_read(LoadedPart& part);

// What merge_into hands back: the vertex ids the mesh merges added, in the order added, when
// there is at least one; nothing otherwise (grids, or meshes without ids).
using MergedIds = std::optional<std::vector<std::uint64_t>>;

// Merges `parts` into `target` by `geometry`.geom.geometry_type, inside the INFO span
// "wuv_storage::tiling::kd_tiling::merge_into":
// - no parts: InvalidTileSet kEmptyMerge, before anything else, `target` unchanged;
// - PointSet, Tin, MultiLine, Tetrahedral, SubdividedGeometry, Profile, Segy2D: each part's
//   read in order, one at a time; an error of a read or of a part's merge ends the call
//   unchanged (later reads are not started, what was merged stays in `target`); a read that
//   yields nothing is passed over; a geometry goes through the per-part mesh merge;
// - Voxet, ElevationGrid, Segy3D: `target` must hold a voxet-like grid (else kNotAVoxetTarget,
//   `target` unchanged); then the voxet merge, whose failure comes back unchanged;
// - SGrid: `grid_params` must be s-grid parameters (else an internal error kGridParamsNotSGrid
//   + ": " + the conversion's error), then `loaded_bound` must be present (else an internal
//   error kNoLoadedSGridBound), then `target` must hold an s-grid (else kNotAnSGridTarget); the
//   s-grid merge's failure comes back unchanged. `target` is unchanged by these checks.
// `loaded_bound` and `grid_params` are for the s-grid merge only.
wuv::Result<MergedIds> merge_into(std::optional<GridBound> loaded_bound,
                                  std::vector<LoadedPart> parts,
                                  api::helper::GridParams grid_params,
                                  const DbGeometry& geometry, BufferedGeometryData& target);

namespace detail {

// The state of the mesh path of one merge_into call: merges one loaded geometry into the
// target after the ones before it, and hands out the vertex ids added so far.
class MeshPartMerger {
public:
  virtual ~MeshPartMerger() = default;
  virtual wuv::Result<void> merge(LoadedGeometry loaded) = 0;
  virtual std::vector<std::uint64_t> take_merged_ids() = 0;
};

// The merges merge_into chooses between; the defaults are the mesh and voxet merges of the
// k-d tiling, tests hand in fakes to watch the dispatch and the order.
struct MergePaths {
  std::function<std::unique_ptr<MeshPartMerger>(BufferedGeometryData& target)> mesh;
  std::function<wuv::Result<void>(std::vector<LoadedPart> parts,
                                  wuv_geometry::buffered_geometry::BufferedVoxet& target)>
      voxet;
  std::function<wuv::Result<void>(const api::helper::SGridParams& params,
                                  std::vector<LoadedPart> parts,
                                  wuv_geometry::buffered_geometry::BufferedSGrid& target,
                                  const GridBound& loaded_bound)>
      sgrid;
};
MergePaths default_merge_paths();

wuv::Result<MergedIds> merge_into_with(const MergePaths& paths,
                                       std::optional<GridBound> loaded_bound,
                                       std::vector<LoadedPart> parts,
                                       api::helper::GridParams grid_params,
                                       const DbGeometry& geometry, BufferedGeometryData& target);

} // namespace detail

} // namespace wuv_storage::tiling::kd_tiling
