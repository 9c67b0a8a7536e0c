#include "wuv_algorithms/segmentation/hull_section.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_algorithms/testing/sgrids.hpp"

namespace wuv_algorithms::segmentation::hull_section {
namespace {

using testing::SGridBuilder;

constexpr std::uint32_t kBit23 = 0x800000;
constexpr std::uint32_t kBit28 = 0x10000000;

struct BoxRow {
  std::uint64_t cell;
  Point min;
  Point extent;
  friend bool operator==(const BoxRow& a, const BoxRow& b) {
    return a.cell == b.cell && a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z &&
           a.extent.x == b.extent.x && a.extent.y == b.extent.y && a.extent.z == b.extent.z;
  }
  friend std::ostream& operator<<(std::ostream& os, const BoxRow& r) {
    return os << r.cell << " (" << r.min.x << "," << r.min.y << "," << r.min.z << ") + ("
              << r.extent.x << "," << r.extent.y << "," << r.extent.z << ")";
  }
};

std::vector<BoxRow> all_boxes(const CellBoxTree& tree) {
  const double inf = INFINITY;
  std::vector<BoxRow> rows;
  for (const CellBox& b : tree.intersecting({-inf, -inf, -inf}, {inf, inf, inf}))
    rows.push_back({b.cell, b.min, b.extent});
  return rows;
}

TEST(CellBoxTree, HoldsTheBoxOfEachIncludedCellWithFiniteCorners) {
  // Cells 0 and 1 along i; cell 0 has a moved corner, a 2-cell grid stays below the pool size.
  SGridBuilder builder(3, 2, 2);
  builder.move(builder.node(0, 1, 1), {-0.5, 1.5, 2.0});
  const auto tree = cell_box_tree(builder.build());
  ASSERT_TRUE(tree.has_value());
  const std::vector<BoxRow> expected{{0, {-0.5, 0, 0}, {1.5, 1.5, 2}}, {1, {1, 0, 0}, {1, 1, 1}}};
  EXPECT_EQ(all_boxes(*tree), expected);

  builder.flag(0, kBit23);
  const auto without_first = cell_box_tree(builder.build());
  ASSERT_TRUE(without_first.has_value());
  EXPECT_EQ(all_boxes(*without_first), (std::vector<BoxRow>{{1, {1, 0, 0}, {1, 1, 1}}}));

  builder.move(builder.node(2, 1, 1), {NAN, 1, 1});
  const auto without_nan = cell_box_tree(builder.build());
  ASSERT_TRUE(without_nan.has_value());
  EXPECT_EQ(without_nan->size(), 0u);
}

TEST(CellBoxTree, ManyCellsAreLoadedOnTheCallsPoolAndQueriedInCellOrder) {
  // 5 x 4 x 3 cells; one excluded.
  SGridBuilder builder(6, 5, 4);
  builder.flag(builder.node(2, 1, 0), kBit23);
  const auto tree = cell_box_tree(builder.build());
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->size(), 59u);
  // The point (2.5, 1.5, 0.5) lies in cell (2, 1, 0) only, which is excluded; a slab at x = 2
  // touches cells (1, 1, 0) and (2, 1, 0), so only the first remains.
  EXPECT_TRUE(tree->intersecting({2.5, 1.5, 0.5}, {2.5, 1.5, 0.5}).empty());
  std::vector<std::uint64_t> cells;
  for (const CellBox& b : tree->intersecting({2, 1.25, 0.25}, {2, 1.75, 0.75}))
    cells.push_back(b.cell);
  EXPECT_EQ(cells, (std::vector<std::uint64_t>{6}));
  cells.clear();
  for (const CellBox& b : tree->intersecting({0, 0, 2.5}, {10, 0.5, 2.5})) cells.push_back(b.cell);
  EXPECT_EQ(cells, (std::vector<std::uint64_t>{40, 41, 42, 43, 44}));
}

TEST(CellBoxTree, MalformedGridIsRefused) {
  auto sgrid = SGridBuilder(3, 3, 3).build();
  sgrid.points.make_mut().resize(26);
  EXPECT_FALSE(cell_box_tree(sgrid).has_value());
}

// (triangle index, cells whose boxes touch the triangle's box)
using Piece = std::pair<std::size_t, std::size_t>;

std::vector<Piece> touching_cells(const BufferedSGrid&, const TriangleMesh& tin,
                                  std::size_t triangle, const CellBoxTree& tree, double value) {
  const auto& t = tin.primitives->at(triangle);
  Point lo = tin.points->at(t[0]);
  Point hi = lo;
  for (std::uint64_t v : t) {
    const Point& p = tin.points->at(v);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  if (value < 0) return {};
  return {Piece{triangle, tree.intersecting(lo, hi).size()}};
}

TEST(SGridHullSection, JoinsThePiecesInTriangleOrder) {
  // 3 x 3 columns of 2 cells: the hull is the bottom layer, two triangles per column in cell
  // order; each triangle's box touches the bottom cells of its column and its neighbours.
  const auto sgrid = SGridBuilder(4, 4, 3).flag_all(kBit28).build();
  const auto pieces = sgrid_hull_section<Piece>(sgrid, 1.0, touching_cells);
  ASSERT_TRUE(pieces.has_value());
  ASSERT_TRUE(pieces->has_value());
  const std::size_t neighbours[9] = {4, 6, 4, 6, 9, 6, 4, 6, 4};
  std::vector<Piece> expected;
  for (std::size_t t = 0; t < 18; ++t) expected.emplace_back(t, neighbours[t / 2]);
  EXPECT_EQ(**pieces, expected);
}

TEST(SGridHullSection, NoPiecesGiveNothingAndErrorsPassThrough) {
  const auto no_pieces = sgrid_hull_section<Piece>(SGridBuilder(4, 4, 3).flag_all(kBit28).build(),
                                                   -1.0, touching_cells);
  ASSERT_TRUE(no_pieces.has_value());
  EXPECT_FALSE(no_pieces->has_value());

  const auto no_hull =
      sgrid_hull_section<Piece>(SGridBuilder(4, 4, 3).build(), 1.0, touching_cells);
  ASSERT_TRUE(no_hull.has_value());
  EXPECT_FALSE(no_hull->has_value());

  auto malformed = SGridBuilder(4, 4, 3).flag_all(kBit28).build();
  malformed.points.make_mut().pop_back();
  EXPECT_FALSE(sgrid_hull_section<Piece>(malformed, 1.0, touching_cells).has_value());
}

} // namespace
} // namespace wuv_algorithms::segmentation::hull_section
