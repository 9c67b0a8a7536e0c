#include "wuv_geometry/s_grids/split_nodes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"

namespace wuv_geometry::s_grids::split_nodes {
namespace {

constexpr bool F = false;
constexpr bool T = true;

FullSplitNode node(std::uint64_t vertex, double x, std::array<bool, 8> cells = {}) {
  return FullSplitNode{vertex, Point{x, 0, 0}, cells};
}

BufferedSplitNodes pushed(const std::vector<FullSplitNode>& list) {
  BufferedSplitNodes nodes = new_split_nodes();
  for (const auto& n : list) push_split_node(nodes, n);
  return nodes;
}

std::vector<double> xs_at(const BufferedSplitNodes& nodes, std::uint64_t vertex) {
  std::vector<double> xs;
  if (const auto found = split_nodes_at(nodes, vertex)) {
    for (const FullSplitNode& n : *found) xs.push_back(n.destination.x);
  }
  return xs;
}

TEST(Fnv1a64, HashesTheKeysBytesLeastSignificantFirst) {
  // Reference values of FNV-1a 64 over the byte strings 01 02 .. 08 and eight zero bytes.
  EXPECT_EQ(Fnv1a64{}(0x0807060504030201ULL), 0x7eb5108b368a78edULL);
  EXPECT_EQ(Fnv1a64{}(0), 0xa8c7f832281a39c5ULL);
}

TEST(SplitNodesAt, GivesAVertexsNodesInArrivalOrder) {
  const BufferedSplitNodes nodes = pushed({node(7, 1), node(3, 2), node(7, 3)});
  EXPECT_EQ(xs_at(nodes, 7), (std::vector<double>{1, 3}));
  EXPECT_EQ(xs_at(nodes, 3), (std::vector<double>{2}));
  EXPECT_EQ(split_nodes_at(nodes, 5), std::nullopt);
}

TEST(SplitNodesAt, KeepsMoreThanFourPositionsInOrder) {
  const BufferedSplitNodes nodes =
      pushed({node(4, 1), node(4, 2), node(9, 0), node(4, 3), node(4, 4), node(4, 5)});
  EXPECT_EQ(xs_at(nodes, 4), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(nodes.lookup->at(4), (IndexList{0, 1, 3, 4, 5}));
}

TEST(SplitNodeForCorner, GivesTheFirstNodeShiftingThatCorner) {
  const BufferedSplitNodes nodes = pushed(
      {node(7, 1, {F, T, F, F, F, F, F, F}), node(7, 2, {F, T, T, F, F, F, F, F})});
  struct Case {
    std::uint64_t vertex;
    std::size_t corner;
    std::optional<double> x;
  };
  const Case cases[] = {{7, 1, 1.0}, {7, 2, 2.0}, {7, 0, std::nullopt}, {8, 1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("vertex {} corner {}", c.vertex, c.corner));
    const FullSplitNode* found = split_node_for_corner(nodes, c.vertex, c.corner);
    EXPECT_EQ(found ? std::optional(found->destination.x) : std::nullopt, c.x);
  }
  try {
    (void)split_node_for_corner(nodes, 7, 8);
    FAIL() << "no panic";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "We are inside the bounds");
  }
}

TEST(PushSplitNode, LeavesOtherHoldersUnchanged) {
  BufferedSplitNodes nodes = pushed({node(1, 1)});
  const BufferedSplitNodes other = nodes;
  push_split_node(nodes, node(1, 2));
  EXPECT_EQ(xs_at(other, 1), (std::vector<double>{1}));
  EXPECT_EQ(other.vec->size(), 1U);
  EXPECT_EQ(xs_at(nodes, 1), (std::vector<double>{1, 2}));
}

TEST(AddSplitNode, ReportsTheVertexAndTheNewCount) {
  BufferedSplitNodes nodes = pushed({node(1, 1), node(2, 1)});
  EXPECT_EQ(add_split_node(nodes, node(9, 0)), (AddedSplitNode{9, 3}));
}

TEST(PlaceSplitNodes, PlacesNodesInsideTheBoundAndDropsTheRest) {
  const GridBound bound{{0, 0, 0}, {2, 2, 2}};
  const BufferedSplitNodes nodes =
      pushed({node(5, 1, {T, F, F, F, F, F, F, F}), node(8, 2), node(5, 3)});
  const BufferedSplitNodes shared = nodes;
  const PlacedSplitNodes placed = place_split_nodes(nodes, bound);
  EXPECT_EQ(wuv::text::to_readable(placed),
            "PlacedSplitNodes { nodes: [PlacedSplitNode { shifted_cells: [true, false, false, "
            "false, false, false, false, false], position: [1, 0, 1], destination: Point { x: "
            "1.0, y: 0.0, z: 0.0 } }, PlacedSplitNode { shifted_cells: [false, false, false, "
            "false, false, false, false, false], position: [1, 0, 1], destination: Point { x: "
            "3.0, y: 0.0, z: 0.0 } }], places: {[1, 0, 1]: [0, 1]} }");
  EXPECT_EQ(shared.vec->size(), 3U); // a shared store is copied, not emptied
}

TEST(PlaceSplitNodes, OrdersPositionsByKThenJThenI) {
  // In bound (0,0,0)-(2,2,2): (0,0,1) is 4, (0,1,0) is 2, (1,0,0) is 1.
  const PlacedSplitNodes placed =
      place_split_nodes(pushed({node(4, 0), node(2, 0), node(1, 0)}), {{0, 0, 0}, {2, 2, 2}});
  std::vector<CellIndex> order;
  for (const auto& [position, places] : placed.places) order.push_back(position);
  EXPECT_EQ(order, (std::vector<CellIndex>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST(PlaceSplitNodesOfVertices, PlacesOnlyTheListedVerticesInListOrder) {
  const BufferedSplitNodes nodes = pushed({node(1, 1), node(3, 2), node(1, 3), node(9, 4)});
  const std::vector<std::uint64_t> vertices{3, 1, 9, 6};
  const PlacedSplitNodes placed =
      place_split_nodes_of_vertices(nodes, {{10, 0, 0}, {12, 2, 2}}, vertices);
  std::vector<std::pair<double, CellIndex>> got;
  for (const auto& p : placed.nodes) got.emplace_back(p.destination.x, p.position);
  EXPECT_EQ(got, (std::vector<std::pair<double, CellIndex>>{
                     {2, {11, 1, 0}}, {1, {11, 0, 0}}, {3, {11, 0, 0}}}));
  EXPECT_EQ(placed.places.at({11, 0, 0}), (IndexList{1, 2}));
  EXPECT_EQ(nodes.vec->size(), 4U);
}

TEST(BufferedSplitNodesText, ListsNodesThenLookupByVertex) {
  EXPECT_EQ(wuv::text::to_readable(new_split_nodes()), "BufferedSplitNodes { vec: [], lookup: {} }");
  const BufferedSplitNodes nodes = pushed({node(7, 1), node(3, 2)});
  EXPECT_EQ(wuv::text::to_readable(nodes),
            "BufferedSplitNodes { vec: [FullSplitNode { vertex_index: 7, destination: Point3 "
            "[1.0, 0.0, 0.0], shifted_cells: [false, false, false, false, false, false, false, "
            "false] }, FullSplitNode { vertex_index: 3, destination: Point3 [2.0, 0.0, 0.0], "
            "shifted_cells: [false, false, false, false, false, false, false, false] }], "
            "lookup: {3: [1], 7: [0]} }");
}

} // namespace
} // namespace wuv_geometry::s_grids::split_nodes
