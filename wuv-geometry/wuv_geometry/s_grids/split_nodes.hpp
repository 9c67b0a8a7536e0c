// Split nodes of s-grids: a node some of whose eight surrounding cells use a shifted copy of
// it. Uploads and tile merges push them, the corner lookups of cell building consult them per
// cell corner, and tiling places them at the (i, j, k) positions of a tile or query bound.
// Plain values; both stores are copy-on-write and may be read from several threads while a
// holder pushes (a push copies a shared store first). One holder is not for concurrent writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "wuv/cow.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::s_grids::split_nodes {

using grids::CellIndex;
using grids::grid_bounds::GridBound;
using wuv_geometryhelper::types::bounding_box::Point;

// Corner s of a cell is di + 2*dj + 4*dk for the corner's offsets from the cell's lowest node.
inline constexpr std::size_t kCellCorners = 8;

struct FullSplitNode {
  std::uint64_t vertex_index = 0; // flat node number in the s-grid
  Point destination{};            // the shifted position
  // Entry s: the cell having this node as its corner s uses the destination.
  std::array<bool, kCellCorners> shifted_cells{};
  friend bool operator==(const FullSplitNode&, const FullSplitNode&) = default;
};
// The destination prints as a bare coordinate list, "Point3 [x, y, z]".
void write_readable(wuv::text::Formatter& f, const FullSplitNode& node);

// Positions of a node's split nodes; almost every node has one or two, so four sit inline.
using IndexList = boost::container::small_vector<std::uint64_t, 4>;

// 64-bit FNV-1a over the key's 8 bytes, least significant first: cheap for integer keys.
struct Fnv1a64 {
  std::size_t operator()(std::uint64_t key) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (key >> (8 * byte)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

using SplitNodeLookup = std::unordered_map<std::uint64_t, IndexList, Fnv1a64>;

// Invariant: every position in `lookup` is below the length of `vec` (push_split_node changes
// both together).
struct BufferedSplitNodes {
  wuv::Cow<std::vector<FullSplitNode>> vec; // in order of arrival
  wuv::Cow<SplitNodeLookup> lookup;         // vertex index -> positions in vec, arrival order
};
// Lookup entries print in ascending vertex order, so that the text does not depend on hashing.
void write_readable(wuv::text::Formatter& f, const BufferedSplitNodes& nodes);

struct PlacedSplitNode {
  std::array<bool, kCellCorners> shifted_cells{};
  CellIndex position{}; // (i, j, k) in the bound it was placed into
  Point destination{};
  friend bool operator==(const PlacedSplitNode&, const PlacedSplitNode&) = default;
};
WUV_TEXT_RECORD(PlacedSplitNode, shifted_cells, position, destination)

// Orders positions by k, then j, then i.
struct KjiOrder {
  bool operator()(const CellIndex& a, const CellIndex& b) const noexcept {
    return std::array{a[2], a[1], a[0]} < std::array{b[2], b[1], b[0]};
  }
};

struct PlacedSplitNodes {
  std::vector<PlacedSplitNode> nodes;                 // insertion order
  std::map<CellIndex, IndexList, KjiOrder> places;    // position -> places in `nodes`
};
WUV_TEXT_RECORD(PlacedSplitNodes, nodes, places)

BufferedSplitNodes new_split_nodes();

// Appends the node and indexes it under its vertex.
void push_split_node(BufferedSplitNodes& nodes, FullSplitNode node);

// The split nodes of `vertex` in arrival order, or nothing when it has none. The references
// live as long as `nodes` is not pushed to.
std::optional<std::vector<std::reference_wrapper<const FullSplitNode>>> split_nodes_at(
    const BufferedSplitNodes& nodes, std::uint64_t vertex);

// The first split node of `vertex` (arrival order) that shifts its corner `corner`, or null.
// Allocates nothing. REQUIRES: corner < 8 (else panic).
const FullSplitNode* split_node_for_corner(const BufferedSplitNodes& nodes, std::uint64_t vertex,
                                           std::size_t corner);

// Places every node inside `bound` at its (i, j, k); nodes whose vertex lies at or beyond the
// bound's count are dropped silently.
PlacedSplitNodes place_split_nodes(BufferedSplitNodes nodes, const GridBound& bound);

// As place_split_nodes, restricted to the split nodes of the listed vertices, in list order.
PlacedSplitNodes place_split_nodes_of_vertices(const BufferedSplitNodes& nodes,
                                               const GridBound& bound,
                                               std::span<const std::uint64_t> vertices);

struct AddedSplitNode {
  std::uint64_t vertex_index = 0;
  std::uint64_t split_node_count = 0; // after the push
  friend bool operator==(const AddedSplitNode&, const AddedSplitNode&) = default;
};
WUV_TEXT_RECORD(AddedSplitNode, vertex_index, split_node_count)

// The split-node store's half of adding a split node to an s-grid: pushes and reports.
AddedSplitNode add_split_node(BufferedSplitNodes& nodes, FullSplitNode node);

} // namespace wuv_geometry::s_grids::split_nodes
