#include "wuv_storage/tiling/kd_tiling/mesh_tiler/kd_tree.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {
namespace {

using Ids = std::vector<std::vector<std::uint64_t>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

KdTree<Point> point_tree(std::int64_t capacity, const std::vector<Point>& points) {
  KdTree<Point> tree = new_tile_buffers<Point>(capacity).value();
  for (std::size_t i = 0; i < points.size(); ++i) insert_point(tree, i, points[i]);
  return tree;
}

template <class Entry>
Ids leaf_ids(KdTree<Entry> tree) {
  Ids ids;
  for (auto& leaf : into_leaves(std::move(tree))) ids.push_back(leaf.ids);
  return ids;
}

const KdSplit& split_at(const std::vector<KdNode<Point>>& nodes, std::size_t node) {
  return std::get<KdSplit>(nodes.at(node));
}

Point at_y(double y) { return {0, y, 0}; }

TEST(KdTree, FifthPointSplitsRootOnYAtUpperMedian) {
  struct Case {
    double fifth_y;
    Ids leaves;
  };
  // Leaf order ids: y 3, 1, 4, 2 sort to ids 1, 3 | 0, 2; the median is y 3.
  const std::vector<Case> cases = {
      {2.5, {{1, 3, 4}, {0, 2}}},
      {3.0, {{1, 3}, {0, 2, 4}}},
      {9.0, {{1, 3}, {0, 2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifth_y);
    KdTree<Point> tree =
        point_tree(4, {at_y(3), at_y(1), at_y(4), at_y(2), {100, c.fifth_y, -100}});
    EXPECT_EQ(tree.leaf_count, 2u);
    EXPECT_EQ(tree.entry_count, 5u);
    const KdSplit& root = split_at(tree.nodes, 0);
    EXPECT_EQ(root.axis, Axis::Y);
    EXPECT_EQ(root.split_value, 3.0);
    EXPECT_EQ(leaf_ids(std::move(tree)), c.leaves);
  }
}

TEST(KdTree, OddCapacityPutsExtraEntryInUpperPart) {
  KdTree<Point> tree =
      point_tree(5, {at_y(50), at_y(10), at_y(40), at_y(20), at_y(30), at_y(0)});
  EXPECT_EQ(split_at(tree.nodes, 0).split_value, 30.0);
  EXPECT_EQ(leaf_ids(std::move(tree)), (Ids{{1, 3, 5}, {4, 2, 0}}));
}

TEST(KdTree, EqualKeysGrowDownTheRightSideWithAxesYZX) {
  std::vector<std::uint64_t> leaf_counts;
  KdTree<Point> tree = new_tile_buffers<Point>(4).value();
  for (std::uint64_t i = 0; i < 11; ++i) {
    insert_point(tree, i, {1, 1, 1});
    leaf_counts.push_back(tree.leaf_count);
  }
  // Splits at the 5th, 7th, 9th and 11th entry.
  EXPECT_EQ(leaf_counts, (std::vector<std::uint64_t>{1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5}));

  std::vector<Axis> path_axes;
  std::size_t node = 0;
  while (const auto* split = std::get_if<KdSplit>(&tree.nodes[node])) {
    path_axes.push_back(split->axis);
    node = split->right;
  }
  EXPECT_EQ(path_axes, (std::vector<Axis>{Axis::Y, Axis::Z, Axis::X, Axis::Y}));
  // The first half in leaf order stays left at every split.
  EXPECT_EQ(leaf_ids(std::move(tree)), (Ids{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9, 10}}));
}

TEST(KdTree, DeepChainOfEqualKeysIsBuiltAndConsumed) {
  // Capacity 2 and one key: every entry past the second adds a leaf one level deeper.
  constexpr std::uint64_t kCount = 3000;
  KdTree<Point> tree = new_tile_buffers<Point>(2).value();
  for (std::uint64_t i = 0; i < kCount; ++i) insert_point(tree, i, {7, 7, 7});
  EXPECT_EQ(tree.leaf_count, kCount - 1);
  Ids expected;
  for (std::uint64_t i = 0; i + 2 < kCount; ++i) expected.push_back({i});
  expected.push_back({kCount - 2, kCount - 1});
  EXPECT_EQ(leaf_ids(std::move(tree)), expected);
}

TEST(KdTree, LeavesComeOutBreadthFirst) {
  // The root's left child splits again while its right child stays a leaf: breadth-first
  // hands out the right leaf before the left subtree's leaves.
  KdTree<Point> tree = point_tree(2, {{0, 0, 1},
                                      {0, 10, 0},
                                      {0, 20, 0},
                                      {0, -1, 2},
                                      {0, -2, 0}});
  EXPECT_EQ(tree.leaf_count, 3u);
  const KdSplit& root = split_at(tree.nodes, 0);
  EXPECT_EQ(split_at(tree.nodes, root.left).axis, Axis::Z);
  EXPECT_EQ(leaf_ids(std::move(tree)), (Ids{{1, 2}, {0, 4}, {3}}));
}

TEST(KdTree, NaNAndSignedZeroKeys) {
  struct Case {
    const char* name;
    std::vector<double> ys;
    Ids leaves;
  };
  const double negative_nan = -kNaN;
  const std::vector<Case> cases = {
      // The upper median is NaN: every later entry goes right, whatever its key.
      {"nan split value", {kNaN, 1, -5}, {{1}, {0, 2}}},
      // A NaN key arriving after the split goes right of a finite split value.
      {"nan key", {1, 2, kNaN}, {{0}, {1, 2}}},
      // A negative NaN sorts before everything.
      {"negative nan", {1, negative_nan, 7}, {{1}, {0, 2}}},
      // -0.0 sorts before +0.0; a later -0.0 counts as equal to the +0.0 split value.
      {"signed zero", {0.0, -0.0, -0.0}, {{1}, {0, 2}}},
      {"negative zero split value", {-0.0, -0.0, 0.0}, {{0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> points;
    for (double y : c.ys) points.push_back(at_y(y));
    EXPECT_EQ(leaf_ids(point_tree(2, points)), c.leaves);
  }
}

TEST(KdTree, EmptyTreeYieldsOneEmptyLeaf) {
  KdTree<Triangle> tree = new_tile_buffers<Triangle>(100).value();
  EXPECT_EQ(tree.leaf_count, 1u);
  auto leaves = into_leaves(std::move(tree));
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves[0].entries.empty());
  EXPECT_TRUE(leaves[0].ids.empty());
}

TEST(KdTree, RefusesCapacitiesThatCannotSplit) {
  for (std::int64_t capacity : {1, 0, -3}) {
    auto tree = new_tile_buffers<LineSegment>(capacity);
    ASSERT_FALSE(tree);
    const auto* kind = testing::storage_root<storage_error::InvalidTileSet>(tree.error());
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->m, fmt::format("Tile size {} is too small to split tiles; it must be at "
                                   "least 2",
                                   capacity));
  }
  // A huge configured size is accepted without reserving room for it.
  EXPECT_TRUE(new_tile_buffers<Point>(std::numeric_limits<std::int64_t>::max()));
}

// Points whose y coordinates are 1, 2, 4, 8, 16, 32, ...; x and z are 0.
std::vector<Point> powers_of_two(std::size_t n) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back(at_y(std::ldexp(1.0, int(i))));
  return points;
}

template <class Primitive>
void expect_centroid_split(const std::vector<Primitive>& primitives, double split_value,
                           const Ids& leaves) {
  const std::vector<Point> points = powers_of_two(8);
  KdTree<Primitive> tree = new_tile_buffers<Primitive>(2).value();
  for (std::size_t i = 0; i < primitives.size(); ++i) {
    ASSERT_TRUE(insert_primitive(tree, i, primitives[i], points));
  }
  const auto& root = std::get<KdSplit>(tree.nodes.at(0));
  EXPECT_EQ(root.axis, Axis::Y);
  EXPECT_EQ(root.split_value, split_value);
  EXPECT_EQ(leaf_ids(std::move(tree)), leaves);
}

TEST(KdTree, PrimitiveKeysAreVertexMeans) {
  // The first primitive has the highest first vertex but not the highest mean.
  expect_centroid_split<LineSegment>({{{3, 0}}, {{2, 3}}, {{0, 1}}}, (0.0 + 4 + 8) * 0.5,
                                     {{0, 2}, {1}});
  expect_centroid_split<Triangle>({{{2, 0, 0}}, {{3, 0, 0}}, {{1, 0, 2}}},
                                  (0.0 + 8 + 1 + 1) / 3, {{0, 2}, {1}});
  expect_centroid_split<Tetrahedron>({{{7, 0, 0, 0}}, {{6, 6, 6, 0}}, {{2, 1, 0, 0}}},
                                     (0.0 + 64 + 64 + 64 + 1) * 0.25, {{0, 2}, {1}});
}

TEST(KdTree, SegmentsOnTheSameVerticesKeepInsertionOrderAtASplit) {
  expect_centroid_split<LineSegment>({{{1, 2}}, {{2, 1}}, {{0, 0}}}, 3.0, {{0, 2}, {1}});
}

TEST(KdTree, RefusesVertexIndexBeyondThePoints) {
  const std::vector<Point> points = powers_of_two(3);
  KdTree<Tetrahedron> tree = new_tile_buffers<Tetrahedron>(2).value();
  ASSERT_TRUE(insert_primitive(tree, 0, Tetrahedron{{0, 1, 2, 2}}, points));
  auto refused = insert_primitive(tree, 1, Tetrahedron{{0, 1, 3, 2}}, points);
  ASSERT_FALSE(refused);
  const auto* kind = testing::storage_root<storage_error::InvalidTileSet>(refused.error());
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->m, "Primitive 1 refers to vertex 3 but the part has 3 points");
  EXPECT_EQ(tree.entry_count, 1u);

  // Also refused while the root is still a leaf, and for huge indices.
  KdTree<LineSegment> segments = new_tile_buffers<LineSegment>(4).value();
  EXPECT_FALSE(insert_primitive(segments, 0, LineSegment{{0, ~std::uint64_t{0}}}, points));
  EXPECT_FALSE(insert_primitive(segments, 0, LineSegment{{0, 0}}, {}));
  EXPECT_EQ(segments.entry_count, 0u);
  EXPECT_EQ(leaf_ids(std::move(segments)), Ids(1));
}

TEST(TileBounds, NaNWidensNothing) {
  TileBounds bounds;
  bounds.widen({kNaN, 2, kNaN});
  bounds.widen({kNaN, -1, 3});
  EXPECT_EQ(bounds.min.x, 1.7976931348623157e308);
  EXPECT_EQ(bounds.max.x, -1.7976931348623157e308);
  EXPECT_EQ(bounds.min.y, -1);
  EXPECT_EQ(bounds.max.y, 2);
  EXPECT_EQ(bounds.min.z, 3);
  EXPECT_EQ(bounds.max.z, 3);
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
