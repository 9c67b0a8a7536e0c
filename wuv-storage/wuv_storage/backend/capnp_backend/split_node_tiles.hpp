// Split-node tiles: the split nodes of one s-grid tile (grid index, destination, eight shifted
// cell flags) stored as one tile object, with the caller's point passes applied to the
// destinations on the way in and out. Blocking calls; any thread. One SplitNodeIter is not for
// concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"

namespace wuv_database::versioning::split_node_tile {
struct SplitNodeTile;
}

namespace wuv_storage::backend::capnp_backend {

using wuv_database::versioning::split_node_tile::SplitNodeTile;
using wuv_geometry::passes::PassManager;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNode;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNodes;

// One tile holds at most this many nodes: its shifted-cell list has eight entries per node
// and a stored list holds fewer than 2^29 entries.
inline constexpr std::uint64_t kMaxSplitNodesPerTile = 67'108'863;

// The single pass on each destination in node order, then one batch call over all of them.
// Stops at the first failure (destinations may then be partly moved). With no nodes neither
// pass is called.
wuv::Result<void> apply_passes_to_split_nodes(const PassManager& passes,
                                              std::vector<PlacedSplitNode>& nodes);

// Moves the destinations with `passes` (nothing is written when a pass fails) and stores the
// nodes in order as "{directory}/split_nodes[_n].bin". More than kMaxSplitNodesPerTile nodes
// are refused with InvalidTileSet before anything is built.
wuv::Result<WriteResult> store_split_nodes(const Context& context, std::string directory,
                                           PassManager passes, PlacedSplitNodes nodes);

// The nodes of a loaded tile, produced lazily; the batch pass has already run over all
// destinations, the single pass runs per node as it is produced. Positions are the stored
// unsigned indices reinterpreted as the signed CellIndex (bit for bit).
class SplitNodeIter {
public:
  SplitNodeIter(std::vector<std::uint64_t> indices, std::vector<double> x,
                std::vector<double> y, std::vector<double> z,
                std::vector<std::uint8_t> shifted_cells, PassManager passes);

  // The next node, or the single pass's failure for that node as an item; nothing at the end.
  std::optional<wuv::Result<PlacedSplitNode>> next();
  // Exactly the number of items still to come.
  std::size_t size_hint() const noexcept { return count_ - position_; }
  // Skips n items (running the single pass for each, as next does) and returns the one after.
  std::optional<wuv::Result<PlacedSplitNode>> nth(std::size_t n);

private:
  std::vector<std::uint64_t> indices_;      // i, j, k per node
  std::vector<double> x_, y_, z_;           // destinations after the batch pass
  std::vector<std::uint8_t> shifted_cells_; // eight flags per node, 0 or 1
  PassManager passes_;
  std::size_t count_ = 0;                   // nodes with every part present
  std::size_t position_ = 0;
};

// Reads the tile `tile` names. Incomplete trailing groups of the index (3) and flag (8)
// lists end the iteration like a short list does; a node needs all its parts.
wuv::Result<SplitNodeIter> load_split_nodes(const Context& context, const SplitNodeTile& tile,
                                            const PassManager& passes);

} // namespace wuv_storage::backend::capnp_backend
