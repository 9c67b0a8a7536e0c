#include "wuv_geometry/s_grids/split_nodes.hpp"

#include <algorithm>
#include <utility>

#include "wuv/report.hpp"
#include "wuv_geometryhelper/types/plane.hpp"

namespace wuv_geometry::s_grids::split_nodes {

namespace {

constexpr std::string_view kInsideBounds = "We are inside the bounds";

const FullSplitNode& node_at(const std::vector<FullSplitNode>& vec, std::uint64_t position) {
  if (position >= vec.size()) wuv::panic(std::string(kInsideBounds));
  return vec[position];
}

const IndexList* positions_of(const BufferedSplitNodes& nodes, std::uint64_t vertex) {
  const auto it = nodes.lookup->find(vertex);
  return it == nodes.lookup->end() ? nullptr : &it->second;
}

void place(PlacedSplitNodes& placed, const FullSplitNode& node, const GridBound& bound) {
  // Also nothing when the vertex is at or beyond the bound's count.
  const auto ijk = grids::grid_bounds::ijk_of_flat_index(bound, node.vertex_index);
  if (!ijk) return;
  const std::uint64_t place = placed.nodes.size();
  placed.nodes.push_back(PlacedSplitNode{node.shifted_cells, *ijk, node.destination});
  placed.places[*ijk].push_back(place);
}

} // namespace

void write_readable(wuv::text::Formatter& f, const FullSplitNode& node) {
  const wuv_geometryhelper::types::plane::Point3 destination{node.destination.x,
                                                             node.destination.y,
                                                             node.destination.z};
  wuv::text::RecordText(f, "FullSplitNode")
      .field("vertex_index", node.vertex_index)
      .field("destination", destination)
      .field("shifted_cells", node.shifted_cells)
      .finish();
}

void write_readable(wuv::text::Formatter& f, const BufferedSplitNodes& nodes) {
  std::vector<const SplitNodeLookup::value_type*> entries;
  entries.reserve(nodes.lookup->size());
  for (const auto& entry : *nodes.lookup) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  wuv::text::RecordText record(f, "BufferedSplitNodes");
  record.field("vec", nodes.vec.get());
  struct Lookup {
    const std::vector<const SplitNodeLookup::value_type*>* entries;
    void write_readable(wuv::text::Formatter& f) const {
      wuv::text::MapText map(f);
      for (const auto* e : *entries) map.entry(e->first, e->second);
      map.finish();
    }
  };
  record.field("lookup", Lookup{&entries});
  record.finish();
}

BufferedSplitNodes new_split_nodes() { return BufferedSplitNodes{}; }

void push_split_node(BufferedSplitNodes& nodes, FullSplitNode node) {
  std::vector<FullSplitNode>& vec = nodes.vec.make_mut();
  const std::uint64_t position = vec.size();
  const std::uint64_t vertex = node.vertex_index;
  vec.push_back(std::move(node));
  nodes.lookup.make_mut()[vertex].push_back(position);
}

std::optional<std::vector<std::reference_wrapper<const FullSplitNode>>> split_nodes_at(
    const BufferedSplitNodes& nodes, std::uint64_t vertex) {
  const IndexList* positions = positions_of(nodes, vertex);
  if (positions == nullptr) return std::nullopt;
  std::vector<std::reference_wrapper<const FullSplitNode>> found;
  found.reserve(positions->size());
  for (const std::uint64_t p : *positions) found.push_back(std::cref(node_at(*nodes.vec, p)));
  return found;
}

const FullSplitNode* split_node_for_corner(const BufferedSplitNodes& nodes, std::uint64_t vertex,
                                           std::size_t corner) {
  if (corner >= kCellCorners) wuv::panic(std::string(kInsideBounds));
  const IndexList* positions = positions_of(nodes, vertex);
  if (positions == nullptr) return nullptr;
  for (const std::uint64_t p : *positions) {
    const FullSplitNode& node = node_at(*nodes.vec, p);
    if (node.shifted_cells[corner]) return &node;
  }
  return nullptr;
}

PlacedSplitNodes place_split_nodes(BufferedSplitNodes nodes, const GridBound& bound) {
  std::vector<FullSplitNode> vec =
      nodes.vec.is_unique() ? std::move(nodes.vec.make_mut()) : *nodes.vec;
  nodes = BufferedSplitNodes{}; // releases the lookup now, not when the caller's copy dies
  PlacedSplitNodes placed;
  for (const FullSplitNode& node : vec) place(placed, node, bound);
  return placed;
}

PlacedSplitNodes place_split_nodes_of_vertices(const BufferedSplitNodes& nodes,
                                               const GridBound& bound,
                                               std::span<const std::uint64_t> vertices) {
  PlacedSplitNodes placed;
  for (const std::uint64_t vertex : vertices) {
    const IndexList* positions = positions_of(nodes, vertex);
    if (positions == nullptr) continue;
    for (const std::uint64_t p : *positions) place(placed, node_at(*nodes.vec, p), bound);
  }
  return placed;
}

AddedSplitNode add_split_node(BufferedSplitNodes& nodes, FullSplitNode node) {
  const std::uint64_t vertex = node.vertex_index;
  push_split_node(nodes, std::move(node));
  return AddedSplitNode{vertex, nodes.vec->size()};
}

} // namespace wuv_geometry::s_grids::split_nodes
