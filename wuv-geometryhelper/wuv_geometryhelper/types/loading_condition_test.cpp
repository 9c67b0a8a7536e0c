#include "wuv_geometryhelper/types/loading_condition.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::types::loading_condition;
using wuv_geometryhelper::types::bounding_box::Vec3;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

BoundingBox aligned(Point o, double dx, double dy, double dz) {
  return {o, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

BoundingBox cube(double x, double y, double z, double size) {
  return aligned({x, y, z}, size, size, size);
}

Polygon square(double x, double y, double size) {
  return Polygon{{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}, {x, y}}};
}

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }
std::string alternate_text(const auto& v) { return fmt::format("{:#}", wuv::dbg(v)); }

const std::string kUnitBoxText =
    "BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
    "v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }";

// Aborts the way every condition without a primitive test must.
void expect_no_primitive_test(const LoadingCondition& c) {
  EXPECT_FALSE(c.use_take_primitive());
  const std::vector<Point> vertices{{0, 0, 0}, {1, 1, 1}};
  try {
    (void)c.take_primitive(vertices);
    ADD_FAILURE() << "take_primitive returned";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "This is not a `use_take_primitive` condition");
  }
}

// ---- Box pair ----------------------------------------------------------------------------

// Area [2, 8]^3 inside the safe area [0, 10]^3.
const BoxPairCondition kBoxPair{cube(2, 2, 2, 6), cube(0, 0, 0, 10)};

TEST(BoxPairConditionTest, ClassifiesPointsByAreaAndSafeArea) {
  const struct {
    Point p;
    PointPlace expected;
  } cases[] = {
      {{5, 5, 5}, PointPlace::InArea},
      {{8, 8, 8}, PointPlace::InArea},                // area corner
      {{8 + 1e-13, 5, 5}, PointPlace::InArea},        // within the tolerance
      {{1, 1, 1}, PointPlace::InMargin},
      {{8.001, 5, 5}, PointPlace::InMargin},
      {{10, 10, 10}, PointPlace::InMargin},           // safe-area corner
      {{10.001, 5, 5}, PointPlace::Outside},
      {{-50, 5, 5}, PointPlace::Outside},
      {{NAN, 5, 5}, PointPlace::Outside},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kBoxPair.classify_point(c.p), c.expected) << text(c.p);
}

TEST(BoxPairConditionTest, PointOutsideSafeAreaIsOutsideEvenInsideArea) {
  // Against the builder's invariant, the area lies outside its safe area.
  const BoxPairCondition broken{cube(20, 20, 20, 10), cube(0, 0, 0, 10)};
  EXPECT_EQ(broken.classify_point({25, 25, 25}), PointPlace::Outside);
  EXPECT_EQ(broken.classify_point({5, 5, 5}), PointPlace::InMargin);
}

TEST(BoxPairConditionTest, TilesAreDecidedBySafeAreaAndNeverTakenWhole) {
  const struct {
    const char* name;
    BoundingBox tile;
    bool reached;
    BoxTake take;
  } cases[] = {
      {"wholly inside the area", cube(4, 4, 4, 1), true, BoxTake::Partly},
      {"equal to the area", cube(2, 2, 2, 6), true, BoxTake::Partly},
      {"only in the margin", cube(0.5, 0.5, 0.5, 1), true, BoxTake::Partly},
      {"crossing the safe border", cube(9, 9, 9, 2), true, BoxTake::Partly},
      {"enclosing the safe area", cube(-1, -1, -1, 20), true, BoxTake::Partly},
      {"touching a face only", cube(10, 0, 0, 5), false, BoxTake::Outside},
      {"far away", cube(100, 100, 100, 1), false, BoxTake::Outside},
      {"rotated, crossing",
       BoundingBox{{9.5, 5, 5}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, true, BoxTake::Partly},
      {"rotated, outside",
       BoundingBox{{12, 5, 5}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, false, BoxTake::Outside},
  };
  for (const auto& c : cases) {
    const auto reached = kBoxPair.reaches_box(c.tile);
    ASSERT_TRUE(reached.has_value()) << c.name;
    EXPECT_EQ(*reached, c.reached) << c.name;
    const auto take = kBoxPair.classify_box(c.tile);
    ASSERT_TRUE(take.has_value()) << c.name;
    EXPECT_EQ(*take, c.take) << c.name;
  }
}

TEST(BoxPairConditionTest, AnswersTheRemainingQuestions) {
  EXPECT_EQ(kBoxPair.outline_box(), cube(0, 0, 0, 10));
  EXPECT_TRUE(kBoxPair.has_safe_area());
  EXPECT_EQ(kBoxPair.reach_mode(), std::nullopt);
  EXPECT_EQ(kBoxPair.take_mode(), std::nullopt);
  EXPECT_FALSE(kBoxPair.takes_all());
  expect_no_primitive_test(kBoxPair);
}

// ---- Polygon pair ------------------------------------------------------------------------

// Safe area: the square [0, 100]^2 with the hole [40, 60]^2; area: [10, 30]^2.
PolygonsPairCondition polygon_pair(std::optional<std::pair<double, double>> height) {
  return PolygonsPairCondition{
      ExtensiblePolygons{{square(10, 10, 20)}, {PolygonType::Outer}, height},
      ExtensiblePolygons{{square(0, 0, 100), square(40, 40, 20)},
                         {PolygonType::Outer, PolygonType::Inner},
                         height}};
}

TEST(PolygonsPairConditionTest, TilesFollowTheSafeAreaWithItsHoles) {
  const auto pair = polygon_pair(std::nullopt);
  const struct {
    const char* name;
    BoundingBox tile;
    bool reached;
    BoxTake take;
  } cases[] = {
      {"wholly inside the area", aligned({15, 15, 0}, 5, 5, 1), true, BoxTake::Partly},
      {"only in the margin", aligned({70, 70, 0}, 5, 5, 1), true, BoxTake::Partly},
      {"wholly inside the hole", aligned({45, 45, 0}, 5, 5, 1), false, BoxTake::Outside},
      {"crossing the hole's border", aligned({35, 45, 0}, 10, 5, 1), true, BoxTake::Partly},
      {"crossing the outer border", aligned({95, 50, 0}, 10, 5, 1), true, BoxTake::Partly},
      {"outside", aligned({150, 150, 0}, 5, 5, 1), false, BoxTake::Outside},
  };
  for (const auto& c : cases) {
    const auto reached = pair.reaches_box(c.tile);
    ASSERT_TRUE(reached.has_value()) << c.name;
    EXPECT_EQ(*reached, c.reached) << c.name;
    const auto take = pair.classify_box(c.tile);
    ASSERT_TRUE(take.has_value()) << c.name;
    EXPECT_EQ(*take, c.take) << c.name;
  }
}

TEST(PolygonsPairConditionTest, SafeAreaWithoutPolygonsReachesNothing) {
  const PolygonsPairCondition empty{ExtensiblePolygons{}, ExtensiblePolygons{}};
  const BoundingBox tile = aligned({0, 0, 0}, 5, 5, 5);
  const auto reached = empty.reaches_box(tile);
  ASSERT_TRUE(reached.has_value());
  EXPECT_FALSE(*reached);
  const auto take = empty.classify_box(tile);
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(*take, BoxTake::Outside);
  EXPECT_EQ(empty.classify_point({0, 0, 0}), PointPlace::Outside);
  EXPECT_EQ(empty.outline_box(), BoundingBox{});
}

TEST(PolygonsPairConditionTest, ClassifiesPointsByAreaAndSafeArea) {
  const auto pair = polygon_pair(std::pair{10.0, 25.0});
  const struct {
    Point p;
    PointPlace expected;
  } cases[] = {
      {{20, 20, 15}, PointPlace::InArea},
      {{10, 10, 10}, PointPlace::InArea},   // area corner at the bottom
      {{5, 5, 15}, PointPlace::InMargin},
      {{50, 50, 15}, PointPlace::Outside},  // in the hole
      {{60, 50, 15}, PointPlace::InMargin}, // on the hole's border
      {{20, 20, 30}, PointPlace::Outside},  // above the height range
      {{150, 20, 15}, PointPlace::Outside},
  };
  for (const auto& c : cases) EXPECT_EQ(pair.classify_point(c.p), c.expected) << text(c.p);
}

TEST(PolygonsPairConditionTest, OutlineIsThePlanViewExtentOfTheSafeArea) {
  EXPECT_EQ(polygon_pair(std::pair{10.0, 25.0}).outline_box(),
            (BoundingBox{{0, 0, 10}, {100, 0, 0}, {0, 100, 0}, {0, 0, 15}}));
  EXPECT_EQ(polygon_pair(std::nullopt).outline_box(),
            (BoundingBox{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 0}}));
}

TEST(PolygonsPairConditionTest, AnswersTheRemainingQuestions) {
  const auto pair = polygon_pair(std::nullopt);
  EXPECT_TRUE(pair.has_safe_area());
  EXPECT_EQ(pair.reach_mode(), std::nullopt);
  EXPECT_EQ(pair.take_mode(), std::nullopt);
  EXPECT_FALSE(pair.takes_all());
  expect_no_primitive_test(pair);
}

// ---- Plain box ---------------------------------------------------------------------------

TEST(BoxConditionTest, TileAnswersFollowTheModes) {
  const BoundingBox area = cube(0, 0, 0, 10);
  using enum ReachMode;
  using enum TakeMode;
  const struct {
    const char* name;
    ReachMode reach;
    TakeMode take;
    BoundingBox tile;
    bool reached;
    BoxTake classified;
  } cases[] = {
      {"crossing", Intersected, Partial, cube(8, 8, 8, 5), true, BoxTake::Partly},
      {"inside", Intersected, Partial, cube(2, 2, 2, 2), true, BoxTake::Whole},
      {"equal", Intersected, Partial, area, true, BoxTake::Whole},
      {"far", Intersected, Partial, cube(50, 0, 0, 1), false, BoxTake::Outside},
      {"touching a face", Intersected, Partial, cube(10, 0, 0, 1), false, BoxTake::Outside},
      {"rotated, crossing", Intersected, Partial,
       BoundingBox{{9.5, 5, 5}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, true, BoxTake::Partly},
      {"equal", Contained, Partial, area, true, BoxTake::Whole},
      {"larger within the tolerance", Contained, Partial, aligned({0, 0, 0}, 10 + 1e-12, 10, 10),
       true, BoxTake::Whole},
      {"larger", Contained, Partial, aligned({0, 0, 0}, 10.001, 10, 10), false, BoxTake::Partly},
      {"crossing", Contained, Partial, cube(8, 8, 8, 5), false, BoxTake::Partly},
      {"far", Contained, Partial, cube(50, 0, 0, 1), false, BoxTake::Outside},
      {"far", Intersected, Full, cube(50, 0, 0, 1), false, BoxTake::Whole},
      {"crossing", Intersected, Full, cube(8, 8, 8, 5), true, BoxTake::Whole},
      {"crossing", Contained, Full, cube(8, 8, 8, 5), false, BoxTake::Whole},
      {"NaN tile", Intersected, Partial, cube(NAN, 0, 0, 1), false, BoxTake::Outside},
  };
  for (const auto& c : cases) {
    const BoxCondition condition{area, c.reach, c.take};
    const std::string label = fmt::format("{} {}", c.name, text(condition));
    const auto reached = condition.reaches_box(c.tile);
    ASSERT_TRUE(reached.has_value()) << label;
    EXPECT_EQ(*reached, c.reached) << label;
    const auto classified = condition.classify_box(c.tile);
    ASSERT_TRUE(classified.has_value()) << label;
    EXPECT_EQ(*classified, c.classified) << label;
  }
}

TEST(BoxConditionTest, ClassifiesPointsAsInsideOrOutside) {
  const BoxCondition condition{cube(0, 0, 0, 10), ReachMode::Contained, TakeMode::Full};
  const struct {
    Point p;
    PointPlace expected;
  } cases[] = {
      {{5, 5, 5}, PointPlace::Inside},
      {{10, 10, 10}, PointPlace::Inside},
      {{-1e-13, 0, 0}, PointPlace::Inside},
      {{-0.001, 0, 0}, PointPlace::Outside},
      {{5, 5, INFINITY}, PointPlace::Outside},
  };
  for (const auto& c : cases) EXPECT_EQ(condition.classify_point(c.p), c.expected) << text(c.p);
}

TEST(BoxConditionTest, AnswersTheRemainingQuestions) {
  const BoxCondition condition{cube(1, 2, 3, 4), ReachMode::Contained, TakeMode::Partial};
  EXPECT_EQ(condition.outline_box(), cube(1, 2, 3, 4));
  EXPECT_FALSE(condition.has_safe_area());
  EXPECT_EQ(condition.reach_mode(), ReachMode::Contained);
  EXPECT_EQ(condition.take_mode(), TakeMode::Partial);
  EXPECT_FALSE(condition.takes_all());
  expect_no_primitive_test(condition);
}

// ---- Plain polygons ----------------------------------------------------------------------

// The square [0, 100]^2 with the hole [40, 60]^2, between heights 0 and 10.
ExtensiblePolygons holed_square() {
  return ExtensiblePolygons{{square(0, 0, 100), square(40, 40, 20)},
                            {PolygonType::Outer, PolygonType::Inner},
                            {{0, 10}}};
}

TEST(PolygonsConditionTest, TileAnswersFollowTheModes) {
  using enum ReachMode;
  using enum TakeMode;
  const struct {
    const char* name;
    ReachMode reach;
    TakeMode take;
    BoundingBox tile;
    bool reached;
    BoxTake classified;
  } cases[] = {
      {"inside", Intersected, Partial, aligned({10, 10, 1}, 5, 5, 1), true, BoxTake::Whole},
      {"crossing the hole", Intersected, Partial, aligned({35, 45, 1}, 10, 5, 1), true,
       BoxTake::Partly},
      {"in the hole", Intersected, Partial, aligned({45, 45, 1}, 5, 5, 1), false,
       BoxTake::Outside},
      {"above the height range", Intersected, Partial, aligned({10, 10, 20}, 5, 5, 1), false,
       BoxTake::Outside},
      {"inside", Contained, Partial, aligned({10, 10, 1}, 5, 5, 1), true, BoxTake::Whole},
      {"crossing the hole", Contained, Partial, aligned({35, 45, 1}, 10, 5, 1), false,
       BoxTake::Partly},
      {"in the hole", Intersected, Full, aligned({45, 45, 1}, 5, 5, 1), false, BoxTake::Whole},
      {"crossing the hole", Contained, Full, aligned({35, 45, 1}, 10, 5, 1), false,
       BoxTake::Whole},
  };
  for (const auto& c : cases) {
    const PolygonsCondition condition{holed_square(), c.reach, c.take};
    const std::string label = fmt::format("{} {} {}", c.name, text(c.reach), text(c.take));
    const auto reached = condition.reaches_box(c.tile);
    ASSERT_TRUE(reached.has_value()) << label;
    EXPECT_EQ(*reached, c.reached) << label;
    const auto classified = condition.classify_box(c.tile);
    ASSERT_TRUE(classified.has_value()) << label;
    EXPECT_EQ(*classified, c.classified) << label;
  }
}

TEST(PolygonsConditionTest, AnswersTheRemainingQuestions) {
  const PolygonsCondition condition{holed_square(), ReachMode::Contained, TakeMode::Partial};
  EXPECT_EQ(condition.classify_point({20, 20, 5}), PointPlace::Inside);
  EXPECT_EQ(condition.classify_point({50, 50, 5}), PointPlace::Outside);
  EXPECT_EQ(condition.classify_point({20, 20, 11}), PointPlace::Outside);
  EXPECT_EQ(condition.outline_box(), aligned({0, 0, 0}, 100, 100, 10));
  EXPECT_FALSE(condition.has_safe_area());
  EXPECT_EQ(condition.reach_mode(), ReachMode::Contained);
  EXPECT_EQ(condition.take_mode(), TakeMode::Partial);
  EXPECT_FALSE(condition.takes_all());
  expect_no_primitive_test(condition);
}

TEST(LoadingConditionTest, DowncastFindsTheConcreteCondition) {
  const SharedLoadingCondition shared =
      std::make_shared<BoxCondition>(cube(0, 0, 0, 1), ReachMode::Intersected, TakeMode::Full);
  ASSERT_NE(downcast<BoxCondition>(*shared), nullptr);
  EXPECT_EQ(downcast<BoxCondition>(*shared)->box(), cube(0, 0, 0, 1));
  EXPECT_EQ(downcast<BoxPairCondition>(*shared), nullptr);
}

// ---- Texts -------------------------------------------------------------------------------

TEST(LoadingConditionTextTest, AreaValuesPrintTheirExactTexts) {
  EXPECT_EQ(text(Point{1, 2, 3}), "Point { x: 1.0, y: 2.0, z: 3.0 }");
  EXPECT_EQ(text(Vec3{1, 0, 0}), "Vec3 { u: 1.0, v: 0.0, w: 0.0 }");
  EXPECT_EQ(text(cube(0, 0, 0, 1)), kUnitBoxText);
  EXPECT_EQ(text(Point2{0.5, -2}), "Point2 [0.5, -2.0]");
  EXPECT_EQ(text(Polygon{}), "Polygon { points: [] }");
  EXPECT_EQ(text(Polygon{{{0, 0}, {1, 0}, {1, 1}}}),
            "Polygon { points: [Point2 [0.0, 0.0], Point2 [1.0, 0.0], Point2 [1.0, 1.0]] }");
  EXPECT_EQ(text(ExtensiblePolygons{{Polygon{{{0, 0}}}}, {PolygonType::Outer}, {{0, 10}}}),
            "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [0.0, 0.0]] }], "
            "polygon_types: [Outer], height: Some((0.0, 10.0)) }");
  EXPECT_EQ(text(ExtensiblePolygons{}),
            "ExtensiblePolygons { polygons: [], polygon_types: [], height: None }");
}

TEST(LoadingConditionTextTest, ConditionsPrintAsPlainTuples) {
  const ExtensiblePolygons triangle{
      {Polygon{{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}}, {PolygonType::Outer}, std::nullopt};
  const std::string triangle_text =
      "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [0.0, 0.0], Point2 [1.0, 0.0], "
      "Point2 [0.0, 1.0], Point2 [0.0, 0.0]] }], polygon_types: [Outer], height: None }";
  const std::string empty_text =
      "ExtensiblePolygons { polygons: [], polygon_types: [], height: None }";
  const BoundingBox unit = cube(0, 0, 0, 1);
  const std::string shifted_text =
      "BoundingBox { o: Point { x: 2.5, y: 0.0, z: -1.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
      "v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }";
  const struct {
    SharedLoadingCondition condition;
    std::string expected;
  } cases[] = {
      {std::make_shared<BoxCondition>(unit, ReachMode::Intersected, TakeMode::Partial),
       "(" + kUnitBoxText + ", Intersected, Partial)"},
      {std::make_shared<BoxCondition>(unit, ReachMode::Contained, TakeMode::Full),
       "(" + kUnitBoxText + ", Contained, Full)"},
      {std::make_shared<BoxPairCondition>(unit, aligned({2.5, 0, -1}, 1, 1, 1)),
       "(" + kUnitBoxText + ", " + shifted_text + ")"},
      {std::make_shared<PolygonsPairCondition>(triangle, ExtensiblePolygons{}),
       "(" + triangle_text + ", " + empty_text + ")"},
      {std::make_shared<PolygonsCondition>(triangle, ReachMode::Contained, TakeMode::Full),
       "(" + triangle_text + ", Contained, Full)"},
      {std::make_shared<PolygonsCondition>(ExtensiblePolygons{}, ReachMode::Intersected,
                                           TakeMode::Partial),
       "(" + empty_text + ", Intersected, Partial)"},
  };
  // Printed through the shared handle, as the storage layer logs them.
  for (const auto& c : cases) EXPECT_EQ(text(c.condition), c.expected);
}

TEST(LoadingConditionTextTest, ModesEndThePlainBoxText) {
  const BoxCondition condition{cube(0, 0, 0, 1), static_cast<ReachMode>(1),
                               static_cast<TakeMode>(0)};
  const std::string t = text(condition);
  EXPECT_TRUE(t.ends_with(" }, Contained, Partial)")) << t;
  EXPECT_EQ(text(static_cast<ReachMode>(7)), "7");
}

TEST(LoadingConditionTextTest, AlternateFormIndentsEachLevel) {
  const BoxPairCondition pair{aligned({0, 0, 0}, 1, 0, 0), aligned({0, 0, 0}, 0, 0, 0)};
  const std::string zero_vec = "Vec3 {\n"
                               "            u: 0.0,\n"
                               "            v: 0.0,\n"
                               "            w: 0.0,\n"
                               "        },\n";
  const std::string origin = "        o: Point {\n"
                             "            x: 0.0,\n"
                             "            y: 0.0,\n"
                             "            z: 0.0,\n"
                             "        },\n";
  const std::string expected = "(\n"
                               "    BoundingBox {\n" +
                               origin +
                               "        u: Vec3 {\n"
                               "            u: 1.0,\n"
                               "            v: 0.0,\n"
                               "            w: 0.0,\n"
                               "        },\n"
                               "        v: " + zero_vec + "        w: " + zero_vec +
                               "    },\n"
                               "    BoundingBox {\n" +
                               origin + "        u: " + zero_vec + "        v: " + zero_vec +
                               "        w: " + zero_vec +
                               "    },\n"
                               ")";
  EXPECT_EQ(alternate_text(pair), expected);
}

} // namespace
