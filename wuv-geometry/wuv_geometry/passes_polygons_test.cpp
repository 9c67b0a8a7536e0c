#include "wuv_geometry/passes_polygons.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"

namespace wuv_geometry::passes_polygons {
namespace {

using passes::BatchPointPass;
using passes::EmptyPass;
using passes::Point;
using passes::SinglePointPass;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;

// Adds (10, 20) in plan view and x + y to z, so that a height moved at the wrong plan
// position shows; refuses any x above `refuse_above`. Counts its calls.
class PlanShift final : public BatchPointPass {
public:
  std::optional<double> refuse_above;
  mutable int calls = 0;
  mutable int identity_questions = 0;

  void write_readable(wuv::text::Formatter& f) const override { f.write("PlanShift"); }
  bool is_identity() const override {
    ++identity_questions;
    return false;
  }
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override {
    ++calls;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (refuse_above && x[i] > *refuse_above)
        return std::unexpected(wuv::Report::message("outside the area of use"));
      z[i] += x[i] + y[i];
      x[i] += 10;
      y[i] += 20;
    }
    return {};
  }
  std::shared_ptr<BatchPointPass> inverse_batch() const override {
    return std::make_shared<EmptyPass>();
  }
};

// Doubles x; counts how often it is asked whether it moves anything.
class DoubleX final : public SinglePointPass {
public:
  mutable int calls = 0;
  mutable int identity_questions = 0;

  void write_readable(wuv::text::Formatter& f) const override { f.write("DoubleX"); }
  bool is_identity() const override {
    ++identity_questions;
    return false;
  }
  wuv::Result<void> apply(Point& p) const override {
    ++calls;
    p.x *= 2;
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override {
    return std::make_shared<EmptyPass>();
  }
};

Polygon ring(std::vector<Point2> points) { return Polygon{std::move(points)}; }

std::string text(const ExtensiblePolygons& polygons) {
  return fmt::format("{}", wuv::dbg(polygons));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PolygonCase {
  const char* name;
  ExtensiblePolygons input;
  bool shift; // PlanShift as batch pass, else both passes empty
  std::string expected;
};

TEST(ApplyToPolygons, MovesRingsClosesThemAndMovesTheHeightAtTheMeanPosition) {
  const std::vector<PolygonCase> cases = {
      {"open ring is closed after moving",
       {{ring({{0, 0}, {1, 0}, {1, 1}})}, {}, std::nullopt},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [10.0, 20.0], Point2 [11.0, "
       "20.0], Point2 [11.0, 21.0], Point2 [10.0, 20.0]] }], polygon_types: [], height: None }"},
      {"closed ring keeps its length",
       {{ring({{0, 0}, {1, 0}, {0, 0}})}, {}, std::nullopt},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [10.0, 20.0], Point2 [11.0, "
       "20.0], Point2 [10.0, 20.0]] }], polygon_types: [], height: None }"},
      {"empty ring stays empty",
       {{ring({})}, {}, std::nullopt},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [] }], polygon_types: [], height: "
       "None }"},
      {"height moved at the mean of all input ring points, closing point included",
       {{ring({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}})}, {}, std::pair{0.0, 5.0}},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [10.0, 20.0], Point2 [12.0, "
       "20.0], Point2 [12.0, 22.0], Point2 [10.0, 22.0], Point2 [10.0, 20.0]] }], "
       "polygon_types: [], height: Some((1.6, 6.6)) }"},
      {"height over two rings",
       {{ring({{0, 0}, {4, 0}}), ring({{8, 0}})}, {}, std::pair{-1.0, 1.0}},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [10.0, 20.0], Point2 [14.0, "
       "20.0], Point2 [10.0, 20.0]] }, Polygon { points: [Point2 [18.0, 20.0]] }], "
       "polygon_types: [], height: Some((3.0, 5.0)) }"},
      {"no ring points leave the height as it is",
       {{ring({})}, {}, std::pair{-1.0, 1.0}},
       true,
       "ExtensiblePolygons { polygons: [Polygon { points: [] }], polygon_types: [], height: "
       "Some((-1.0, 1.0)) }"},
      {"a NaN end point differs from the first point",
       {{ring({{kNaN, 0}, {1, 0}, {kNaN, 0}})}, {}, std::nullopt},
       false,
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [NaN, 0.0], Point2 [1.0, "
       "0.0], Point2 [NaN, 0.0], Point2 [NaN, 0.0]] }], polygon_types: [], height: None }"},
  };
  for (const PolygonCase& c : cases) {
    passes::PassManager manager;
    if (c.shift) manager.batch_point_pass = std::make_shared<PlanShift>();
    ExtensiblePolygons polygons = c.input;
    ASSERT_TRUE(apply_to_polygons(manager, polygons)) << c.name;
    EXPECT_EQ(text(polygons), c.expected) << c.name;
  }
}

TEST(ApplyToPolygons, FailureKeepsDoneRingsMovedAndTheRestAndTheHeightUnchanged) {
  auto shift = std::make_shared<PlanShift>();
  shift->refuse_above = 50;
  passes::PassManager manager;
  manager.batch_point_pass = shift;
  ExtensiblePolygons polygons{
      {ring({{0, 0}, {1, 0}, {0, 0}}), ring({{60, 0}, {61, 0}}), ring({{0, 0}, {1, 1}})},
      {},
      std::pair{0.0, 1.0}};

  const wuv::Result<void> result = apply_to_polygons(manager, polygons);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "outside the area of use");
  EXPECT_EQ(text(polygons),
            "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [10.0, 20.0], Point2 "
            "[11.0, 20.0], Point2 [10.0, 20.0]] }, Polygon { points: [Point2 [60.0, 0.0], Point2 "
            "[61.0, 0.0]] }, Polygon { points: [Point2 [0.0, 0.0], Point2 [1.0, 1.0]] }], "
            "polygon_types: [], height: Some((0.0, 1.0)) }");
  EXPECT_EQ(shift->calls, 2);
}

TEST(ApplyToPoint, SinglePassThenOneBatchCallOfOnePoint) {
  auto single = std::make_shared<DoubleX>();
  auto batch = std::make_shared<PlanShift>();
  const passes::PassManager manager{batch, single};
  Point p{1, 2, 3};

  ASSERT_TRUE(passes::apply_to_point(manager, p));

  // (1, 2, 3) -> x doubled (2, 2, 3) -> shifted (12, 22, 7).
  EXPECT_EQ(fmt::format("{}", wuv::dbg(p)), fmt::format("{}", wuv::dbg(Point{12, 22, 7})));
  EXPECT_EQ(single->calls, 1);
  EXPECT_EQ(batch->calls, 1);
}

TEST(ApplyToBoundingBox, AsksTheSinglePassOnlyWhenTheBatchPassIsEmpty) {
  auto single = std::make_shared<DoubleX>();
  auto batch = std::make_shared<PlanShift>();
  passes::BoundingBox box{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  ASSERT_TRUE(passes::apply_to_bounding_box(passes::PassManager{batch, single}, box));
  EXPECT_EQ(batch->identity_questions, 1);
  EXPECT_EQ(single->identity_questions, 0);

  ASSERT_TRUE(passes::apply_to_bounding_box(
      passes::PassManager{std::make_shared<EmptyPass>(), single}, box));
  EXPECT_EQ(single->identity_questions, 1);
}

} // namespace
} // namespace wuv_geometry::passes_polygons
