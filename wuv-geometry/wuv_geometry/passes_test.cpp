#include "wuv_geometry/passes.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/testing/doubling_batch.hpp"

namespace wuv_geometry::passes {
namespace {

using wuv_geometryhelper::types::bounding_box::Vec3;

using wuv_geometry::testing::DoublingBatch;

// Adds 1 to x; refuses a point whose x is `refuse_x`.
class ShiftX final : public SinglePointPass {
public:
  std::optional<double> refuse_x;

  void write_readable(wuv::text::Formatter& f) const override { f.write("ShiftX"); }
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(Point& p) const override {
    if (refuse_x && p.x == *refuse_x) return std::unexpected(wuv::Report::message("single refused"));
    p.x += 1;
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override {
    return std::make_shared<EmptyPass>();
  }
};

const BoundingBox kBox{{1, 1, 1}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};

TEST(PassManager, DefaultManagerIsTwoEmptyPassesThatMoveNothing) {
  const PassManager manager;
  EXPECT_EQ(wuv::text::to_readable(manager),
            "PassManager { batch_point_pass: EmptyPass, single_point_pass: EmptyPass }");
  EXPECT_TRUE(manager.batch_point_pass->is_identity());
  EXPECT_TRUE(manager.single_point_pass->is_identity());

  std::vector<Point> points = {{1, 2, 3}, {-4, 5.5, 0}};
  const auto before = points;
  ASSERT_TRUE(apply_to_points(manager, points));
  EXPECT_EQ(points, before);
  BoundingBox box = kBox;
  ASSERT_TRUE(apply_to_bounding_box(manager, box));
  EXPECT_EQ(box.o, kBox.o);
  EXPECT_EQ(box.u, kBox.u);

  const PassManager inv = inverse(manager);
  EXPECT_EQ(wuv::text::to_readable(inv), wuv::text::to_readable(manager));
  EXPECT_NE(inv.batch_point_pass, manager.batch_point_pass); // new passes, not shared
}

TEST(PassManager, PointsGoThroughTheSinglePassFirstThenOneBatchCall) {
  auto batch = std::make_shared<DoublingBatch>();
  const PassManager manager{batch, std::make_shared<ShiftX>()};
  std::vector<Point> points = {{1, 2, 3}, {0, 0, -1}, {5, 5, 5}};
  ASSERT_TRUE(apply_to_points(manager, points));
  EXPECT_EQ(points, (std::vector<Point>{{4, 4, 6}, {2, 0, -2}, {12, 10, 10}}));
  EXPECT_EQ(batch->call_sizes, std::vector<std::size_t>{3});

  std::vector<Point> none;
  ASSERT_TRUE(apply_to_points(manager, none));
  EXPECT_EQ(batch->call_sizes, (std::vector<std::size_t>{3, 0}));
}

TEST(PassManager, AFailingPassStopsAndLeavesWhatWasMoved) {
  auto batch = std::make_shared<DoublingBatch>();
  auto single = std::make_shared<ShiftX>();
  single->refuse_x = 7;
  const PassManager manager{batch, single};
  std::vector<Point> points = {{1, 0, 0}, {7, 0, 0}, {2, 0, 0}};
  const auto result = apply_to_points(manager, points);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "single refused");
  EXPECT_EQ(points, (std::vector<Point>{{2, 0, 0}, {7, 0, 0}, {2, 0, 0}}));
  EXPECT_TRUE(batch->call_sizes.empty());

  batch->fails = true;
  single->refuse_x.reset();
  BoundingBox box = kBox;
  const auto box_result = apply_to_bounding_box(manager, box);
  ASSERT_FALSE(box_result);
  EXPECT_EQ(box_result.error().display(), "batch refused");
  EXPECT_EQ(box.o, kBox.o);
}

TEST(PassManager, BoxCornersGoThroughTheBatchPassFirstThenTheSinglePass) {
  auto batch = std::make_shared<DoublingBatch>();
  const PassManager manager{batch, std::make_shared<ShiftX>()};
  BoundingBox box = kBox;
  ASSERT_TRUE(apply_to_bounding_box(manager, box));
  EXPECT_EQ(box.o, (Point{3, 2, 2}));
  EXPECT_EQ(box.u, (Vec3{2, 0, 0}));
  EXPECT_EQ(box.v, (Vec3{0, 4, 0}));
  EXPECT_EQ(box.w, (Vec3{0, 0, 6}));
  EXPECT_EQ(batch->call_sizes, std::vector<std::size_t>{4});
}

TEST(PassManager, BoxIsLeftAloneWhenBothPassesAreIdentities) {
  auto batch = std::make_shared<DoublingBatch>();
  batch->claims_identity = true;
  const PassManager manager{batch, std::make_shared<EmptyPass>()};
  BoundingBox box = kBox;
  ASSERT_TRUE(apply_to_bounding_box(manager, box));
  EXPECT_EQ(box.o, kBox.o);
  EXPECT_TRUE(batch->call_sizes.empty());
}

TEST(PassManager, InverseTakesTheInverseOfEachPass) {
  const PassManager manager{std::make_shared<DoublingBatch>(), std::make_shared<ShiftX>()};
  EXPECT_EQ(wuv::text::to_readable(manager),
            "PassManager { batch_point_pass: DoublingBatch, single_point_pass: ShiftX }");
  EXPECT_EQ(wuv::text::to_readable(inverse(manager)),
            "PassManager { batch_point_pass: DoublingBatch, single_point_pass: EmptyPass }");
}

TEST(CellVectorsFromBox, MovedGridBoxGivesCellVectorsPerIndexExtent) {
  // A voxet of 10 x 5 x 2 cells of edge 1, 0.5, 3 (skewed in y), doubled by the pass.
  const grids::grid_bounds::GridBound bound{{0, 0, 0}, {10, 5, 2}};
  BoundingBox box{{1, 2, 3}, {10, 0, 0}, {0, 2.5, 1}, {0, 0, 6}};
  const PassManager manager{std::make_shared<DoublingBatch>(), std::make_shared<EmptyPass>()};
  ASSERT_TRUE(apply_to_bounding_box(manager, box));
  EXPECT_EQ(cell_vectors_from_box(box, bound),
            (grids::GridOrientation{{2, 0, 0}, {0, 1, 0.4}, {0, 0, 6}}));

  // Extents are absolute: a bound running downwards covers the same cells.
  const grids::grid_bounds::GridBound reversed{{3, 10, -1}, {-7, 5, 1}};
  EXPECT_EQ(cell_vectors_from_box(box, reversed),
            (grids::GridOrientation{{2, 0, 0}, {0, 1, 0.4}, {0, 0, 6}}));
}

TEST(PassManager, AMissingPassIsAProgrammingError) {
  PassManager manager;
  manager.single_point_pass.reset();
  std::vector<Point> points(1);
  const auto result = wuv::catch_panic([&] { return apply_to_points(manager, points); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "PassManager without a single point pass");
}

} // namespace
} // namespace wuv_geometry::passes
