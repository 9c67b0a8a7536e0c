#include "wuv_geometry/passes_geometry.hpp"
#include "wuv_geometry/testing/doubling_batch.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::passes_geometry {
namespace {

using buffered_geometry::BufferedSGrid;
using buffered_geometry::BufferedVoxet;
using s_grids::split_nodes::FullSplitNode;
using wuv_geometryhelper::types::bounding_box::Vec3;

using wuv_geometry::testing::DoublingBatch;

// Adds 1 to x; refuses a point whose x is `refuse_x`.
class ShiftX final : public passes::SinglePointPass {
public:
  std::optional<double> refuse_x;

  void write_readable(wuv::text::Formatter& f) const override { f.write("ShiftX"); }
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(Point& p) const override {
    if (refuse_x == p.x) return std::unexpected(wuv::Report::message("single refused"));
    p.x += 1;
    return {};
  }
  std::shared_ptr<passes::SinglePointPass> inverse_single() const override {
    return std::make_shared<passes::EmptyPass>();
  }
};

ElevationStore elevations(std::initializer_list<std::optional<double>> values) {
  ElevationStore store = properties::Float64Store{};
  for (const auto& value : values) grids::elevation_values::push(store, value);
  return store;
}

FullSplitNode split_node(std::uint64_t vertex, Point destination) {
  return FullSplitNode{vertex, destination, {true, false, false, false, false, false, false, false}};
}

BufferedSGrid small_sgrid() {
  BufferedSGrid sgrid;
  sgrid.bounds = GridBound{{0, 0, 0}, {3, 1, 1}};
  sgrid.points = wuv::Cow(std::vector<Point>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  s_grids::split_nodes::push_split_node(sgrid.split_nodes, split_node(1, {5, 1, 1}));
  s_grids::split_nodes::push_split_node(sgrid.split_nodes, split_node(2, {6, 1, 1}));
  return sgrid;
}

// A voxet of 10 x 5 x 2 cells whose index range starts off zero.
BufferedVoxet skewed_voxet() {
  return buffered_geometry::new_voxet("v", {1, 2, 3}, GridBound{{-2, 1, 0}, {8, 6, 2}},
                                      GridOrientation{{1, 0.5, 0}, {0, 2, 0}, {0.25, 0, 3}}, {},
                                      {}, false, std::nullopt, std::nullopt);
}

struct CropCase {
  std::string name;
  GridOrientation orientation;
  ElevationStore elevation;
  std::optional<BoundingBox> expected; // nothing: fails
};

TEST(CropToIndexBox, CoversTheIndexRangeAndTheElevationsWhenThereAreAny) {
  const Point origin{1, 1, 1};
  const GridOrientation flat{{1, 0, 0}, {0, 2, 0}, {0.5, 0, 3}};
  const GridBound bound{{2, -1, 0}, {5, 3, -2}}; // extents 3, 4, 2
  const BoundingBox by_index{{3, -1, 1}, {3, 0, 0}, {0, 8, 0}, {1, 0, 6}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CropCase> cases = {
      {"no elevation data", flat, std::nullopt, by_index},
      {"tilted u without elevation data", {{1, 0, 1}, {0, 2, 0}, {0.5, 0, 3}}, std::nullopt,
       BoundingBox{{3, -1, 3}, {3, 0, 3}, {0, 8, 0}, {1, 0, 6}}},
      {"elevations span z", flat, elevations({10, std::nullopt, nan, -4}),
       BoundingBox{{3, -1, -4}, {3, 0, 0}, {0, 8, 0}, {1, 0, 14}}},
      {"one elevation gives a flat box", flat, elevations({2.5}),
       BoundingBox{{3, -1, 2.5}, {3, 0, 0}, {0, 8, 0}, {1, 0, 0}}},
      {"all elevations missing", flat, elevations({std::nullopt, nan}), by_index},
      {"empty elevation store", flat, elevations({}), by_index},
      {"tilted u with elevation data", {{1, 0, 0.5}, {0, 2, 0}, {0, 0, 3}}, elevations({1}),
       std::nullopt},
      {"tilted v with elevation data", {{1, 0, 0}, {0, 2, -1e-300}, {0, 0, 3}}, elevations({}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto box = crop_to_index_box(origin, c.orientation, bound, c.elevation);
    if (c.expected) {
      ASSERT_TRUE(box) << box.error().display();
      EXPECT_EQ(*box, *c.expected);
    } else {
      ASSERT_FALSE(box);
      EXPECT_EQ(box.error().display(),
                "Voxet is not a valid elevation grid (the u and v cell vectors must have no z "
                "component)");
    }
  }
}

TEST(ApplyToGeometry, EmptyManagerLeavesGridsUnchanged) {
  const PassManager manager;
  BufferedVoxet voxet = skewed_voxet();
  voxet.orientation = GridOrientation{{0.1, 0.7, 0}, {0, 0.3, 0}, {0, 0, 0.1}};
  voxet.elevation = elevations({100, 250});
  const BufferedVoxet before = voxet;
  ASSERT_TRUE(apply_to_voxet(manager, voxet));
  EXPECT_EQ(voxet.metadata.origin, before.metadata.origin);
  EXPECT_EQ(voxet.orientation, before.orientation);
  EXPECT_EQ(voxet.bounds, before.bounds);

  BufferedSGrid sgrid = small_sgrid();
  const BufferedSGrid sgrid_before = sgrid;
  ASSERT_TRUE(apply_to_sgrid(manager, sgrid));
  EXPECT_EQ(*sgrid.points, *sgrid_before.points);
  EXPECT_EQ(*sgrid.split_nodes.vec, *sgrid_before.split_nodes.vec);
}

TEST(ApplyToGeometry, DoubledVoxetHasDoubledOriginAndCellVectors) {
  auto batch = std::make_shared<DoublingBatch>();
  const PassManager manager{batch, std::make_shared<passes::EmptyPass>()};
  BufferedVoxet voxet = skewed_voxet();
  ASSERT_TRUE(apply_to_voxet(manager, voxet));
  EXPECT_EQ(voxet.metadata.origin, (Point{2, 4, 6}));
  EXPECT_EQ(voxet.orientation, (GridOrientation{{2, 1, 0}, {0, 4, 0}, {0.5, 0, 6}}));
  EXPECT_EQ(voxet.bounds, (GridBound{{-2, 1, 0}, {8, 6, 2}}));
  // Once for the origin, once for the four box corners.
  EXPECT_EQ(batch->call_sizes, (std::vector<std::size_t>{1, 4}));
}

TEST(ApplyToGeometry, VoxetWithElevationsTakesItsVerticalCellVectorFromTheElevationSpan) {
  const PassManager manager{std::make_shared<DoublingBatch>(),
                            std::make_shared<passes::EmptyPass>()};
  BufferedVoxet voxet = buffered_geometry::new_voxet(
      "e", {1, 1, 0}, GridBound{{0, 0, 0}, {2, 2, 2}},
      GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}, false, std::nullopt,
      elevations({10, std::nullopt, 4, 7}));
  ASSERT_TRUE(apply_to_voxet(manager, voxet));
  EXPECT_EQ(voxet.metadata.origin, (Point{2, 2, 0}));
  // The box spans z 4 to 10; doubled that is 12 over two cells.
  EXPECT_EQ(voxet.orientation, (GridOrientation{{2, 0, 0}, {0, 2, 0}, {0, 0, 6}}));
}

TEST(ApplyToGeometry, VoxetFailuresLeaveWhatMovedMoved) {
  auto batch = std::make_shared<DoublingBatch>();
  batch->fail_call = 1; // the box
  const PassManager manager{batch, std::make_shared<passes::EmptyPass>()};
  BufferedVoxet voxet = skewed_voxet();
  const auto result = apply_to_voxet(manager, voxet);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "batch refused");
  EXPECT_EQ(voxet.metadata.origin, (Point{2, 4, 6}));
  EXPECT_EQ(voxet.orientation, skewed_voxet().orientation);

  // Faulty stored grids fail before anything moves.
  BufferedVoxet flat = skewed_voxet();
  flat.bounds.upper[1] = flat.bounds.lower[1];
  const auto flat_result = apply_to_voxet(manager, flat);
  ASSERT_FALSE(flat_result);
  EXPECT_EQ(flat_result.error().display(), "Parallel vectors are not valid to describe a Grid.");
  BufferedVoxet tilted = skewed_voxet();
  tilted.orientation.u_direction.w = 0.5;
  tilted.elevation = elevations({1});
  const auto tilted_result = apply_to_voxet(manager, tilted);
  ASSERT_FALSE(tilted_result);
  EXPECT_EQ(tilted_result.error().display(),
            "Voxet is not a valid elevation grid (the u and v cell vectors must have no z "
            "component)");
  EXPECT_EQ(flat.metadata.origin, skewed_voxet().metadata.origin);
  EXPECT_EQ(tilted.metadata.origin, skewed_voxet().metadata.origin);
  EXPECT_EQ(batch->call_sizes, (std::vector<std::size_t>{1, 4}));
}

TEST(ApplyToGeometry, SharedPointListIsCopiedAndTheOtherHolderKeepsItsPoints) {
  const PassManager manager{std::make_shared<DoublingBatch>(), std::make_shared<ShiftX>()};
  const std::vector<Point> original = {{1, 2, 3}, {4, 5, 6}};
  wuv::Cow<std::vector<Point>> mine(original);
  const wuv::Cow<std::vector<Point>> other = mine;
  ASSERT_TRUE(apply_to_shared_points(manager, mine));
  EXPECT_EQ(*mine, (std::vector<Point>{{4, 4, 6}, {10, 10, 12}}));
  EXPECT_EQ(*other, original);
  EXPECT_FALSE(same_store(mine, other));
  EXPECT_TRUE(mine.is_unique());

  // A list held alone is moved where it is.
  const Point* data = mine->data();
  ASSERT_TRUE(apply_to_shared_points(manager, mine));
  EXPECT_EQ(mine->data(), data);
  EXPECT_EQ(*mine, (std::vector<Point>{{10, 8, 12}, {22, 20, 24}}));
}

TEST(ApplyToGeometry, EmptySplitNodeListCallsNoPass) {
  auto batch = std::make_shared<DoublingBatch>();
  const PassManager manager{batch, std::make_shared<ShiftX>()};
  s_grids::split_nodes::BufferedSplitNodes nodes = s_grids::split_nodes::new_split_nodes();
  ASSERT_TRUE(apply_to_split_nodes(manager, nodes));
  EXPECT_TRUE(batch->call_sizes.empty());
}

TEST(ApplyToGeometry, SGridMovesSplitNodesThenPointsWithOneBatchCallEach) {
  auto batch = std::make_shared<DoublingBatch>();
  const PassManager manager{batch, std::make_shared<ShiftX>()};
  BufferedSGrid sgrid = small_sgrid();
  const BufferedSGrid shared = sgrid; // shares both stores
  ASSERT_TRUE(apply_to_sgrid(manager, sgrid));
  EXPECT_EQ(*sgrid.points, (std::vector<Point>{{4, 0, 0}, {6, 0, 0}, {8, 0, 0}}));
  EXPECT_EQ(*sgrid.split_nodes.vec,
            (std::vector<FullSplitNode>{split_node(1, {12, 2, 2}), split_node(2, {14, 2, 2})}));
  EXPECT_EQ(batch->call_sizes, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(*shared.points, *small_sgrid().points);
  EXPECT_EQ(*shared.split_nodes.vec, *small_sgrid().split_nodes.vec);
  // The lookup still finds the moved nodes.
  const auto at_two = s_grids::split_nodes::split_nodes_at(sgrid.split_nodes, 2);
  ASSERT_TRUE(at_two);
  EXPECT_EQ(at_two->front().get().destination, (Point{14, 2, 2}));

  // Without split nodes only the (empty) point list reaches the batch pass.
  BufferedSGrid bare;
  ASSERT_TRUE(apply_to_sgrid(manager, bare));
  EXPECT_EQ(batch->call_sizes, (std::vector<std::size_t>{2, 3, 0}));
}

TEST(ApplyToGeometry, SGridStopsAtTheFirstFailingPass) {
  struct Case {
    std::string name;
    std::optional<double> refuse_x;
    std::optional<std::size_t> fail_call;
    std::string error;
    std::vector<Point> destinations;
    std::vector<Point> points;
  };
  const std::vector<Case> cases = {
      {"single pass on the second split node", 6, std::nullopt, "single refused",
       {{6, 1, 1}, {6, 1, 1}}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
      {"batch pass on the split nodes", std::nullopt, 0, "batch refused",
       {{6, 1, 1}, {7, 1, 1}}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
      {"single pass on the second point", 2, std::nullopt, "single refused",
       {{12, 2, 2}, {14, 2, 2}}, {{2, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
      {"batch pass on the points", std::nullopt, 1, "batch refused",
       {{12, 2, 2}, {14, 2, 2}}, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = std::make_shared<DoublingBatch>();
    batch->fail_call = c.fail_call;
    auto single = std::make_shared<ShiftX>();
    single->refuse_x = c.refuse_x;
    BufferedSGrid sgrid = small_sgrid();
    const auto result = apply_to_sgrid(PassManager{batch, single}, sgrid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    std::vector<Point> destinations;
    for (const auto& node : *sgrid.split_nodes.vec) destinations.push_back(node.destination);
    EXPECT_EQ(destinations, c.destinations);
    EXPECT_EQ(*sgrid.points, c.points);
  }
}

} // namespace
} // namespace wuv_geometry::passes_geometry
