// Split-node and split-face tiles of an s-grid: both are loaded whole and then gathered block
// by block over the s-grid's node layout (node-inclusive block boxes, so a node or cell on a
// layer shared by two blocks goes into both tiles), one tile per block and kind (per set for
// split faces), written through the tile backend. Everything blocks; any thread.
//
// The data comes through loads, so that an s-grid still being received can feed the same
// tiling as one held in memory (the overloads on in-memory values wrap them as loads).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling::grid_tiler {

using wuv_geometry::buffered_geometry::BufferedSplitFace;
using wuv_geometry::passes::PassManager;
using wuv_geometry::s_grids::split_nodes::BufferedSplitNodes;

// Produces the whole split-node collection of an s-grid, or the failure of loading it.
using SplitNodesLoad = std::function<wuv::Result<BufferedSplitNodes>()>;
// Produces one split-face set of an s-grid, or the failure of loading it.
using SplitFaceSetLoad = std::function<wuv::Result<BufferedSplitFace>()>;

// The flat numbers in `grid` of every position of `tile` (first axis fastest, in the tile's
// own order); empty when an extent of the tile is 0. A position outside `grid` fails with
// "Inside of original vertex bounds" and a tile whose position count does not fit 64 bits with
// "Inside of tile bounds" (internal errors: a block of a layout over `grid` never does).
wuv::Result<std::vector<std::uint64_t>> tile_original_indices(const GridBound& tile,
                                                              const GridBound& grid);

struct SplitNodeTiling {
  std::vector<backend::WriteResult> tiles; // one per block of the layout, block order
  // Smallest to largest x, y, z over all split-node destinations (axis-aligned, as stored,
  // before any pass); nothing when there is no split node.
  std::optional<wuv_geometryhelper::types::bounding_box::BoundingBox> bbox;
};

// Writes one split-node tile per block of `nodes` (a layout over the s-grid's node bound,
// `nodes.box`), holding the split nodes of the block's inclusive node box, through the
// backend's store_split_nodes into `name` with `passes`. Every split node is checked before
// the first write: a node index at or beyond the node count fails with "Out of bounds split
// node: idx: {}, max_len: {}" (the index, then the count). Fails also with the load's or the
// backend's failure unchanged; tiles written before a failure stay written.
wuv::Result<SplitNodeTiling> tile_split_nodes(
    const GridBlockLayout& nodes, const SplitNodesLoad& load,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name,
    const PassManager& passes);
wuv::Result<SplitNodeTiling> tile_split_nodes(
    const GridBlockLayout& nodes, const BufferedSplitNodes& split_nodes,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name,
    const PassManager& passes);

// Writes one split-face tile of the set per block of `nodes`, holding the set's cells whose
// flat number (in `nodes.box`) lies in the block's inclusive node box, with their
// orientations, through the backend's store_split_face into `name`. The records come in block
// order. A set whose orientation count differs from its cell count, or with a cell at or
// beyond the node count of the box, fails (InvalidTileSet) before the first write; the load's
// and the backend's failures come unchanged.
wuv::Result<std::vector<backend::WriteResult>> tile_split_face_set(
    const GridBlockLayout& nodes, const SplitFaceSetLoad& load,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name);
wuv::Result<std::vector<backend::WriteResult>> tile_split_face_set(
    const GridBlockLayout& nodes, const BufferedSplitFace& set,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name);

// Per block, the split-face tiles of that block, one per set in set order.
using SplitFaceTilesPerBlock = std::vector<std::vector<backend::WriteResult>>;

// tile_split_face_set for every set, one after another in set order; the first failure in
// that order ends the tiling (later sets are not written). Nothing when there are no sets;
// otherwise one list per block of the layout (an empty outer list when it has no blocks).
wuv::Result<std::optional<SplitFaceTilesPerBlock>> tile_split_faces(
    const GridBlockLayout& nodes, std::vector<SplitFaceSetLoad> loads,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name);
wuv::Result<std::optional<SplitFaceTilesPerBlock>> tile_split_faces(
    const GridBlockLayout& nodes, std::span<const BufferedSplitFace> sets,
    const std::shared_ptr<const backend::TileBackend>& backend, std::string_view name);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
