#include "wuv_geometryhelper/clipping/polygon_halfspace.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"

namespace {

using namespace wuv_geometryhelper::clipping::polygon_halfspace;

std::string panic_message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const wuv::Panic& panic) {
    return panic.message;
  }
  return "(no panic)";
}

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }

const Plane kBelowXOne{{1, 0, 0}, -1};   // keeps x < 1
const Plane kAboveYOne{{0, -1, 0}, 1};   // keeps y > 1
const Plane kAboveZOne{{0, 0, -1}, 1};   // keeps z > 1
const Polygon3 kSquare{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};

TEST(ClipPolygonByHalfspacesTest, ClipsInOrderWithCrossingsBeforeEntries) {
  const double below_one = std::nextafter(1.0, 0.0);
  const struct {
    const char* name;
    Polygon3 polygon;
    std::vector<Plane> halfspaces;
    Polygon3 expected;
  } cases[] = {
      {"square cut at x = 1", kSquare, {kBelowXOne}, {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}}},
      {"square cut at x = 1 and y = 1", kSquare, {kBelowXOne, kAboveYOne},
       {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}},
      {"inside every half-space", kSquare, {{{1, 0, 0}, -5}, {{0, 1, 0}, -5}}, kSquare},
      {"no half-spaces, one point", {{7, 7, 7}}, {}, {{7, 7, 7}}},
      {"no half-spaces, empty", {}, {}, {}},
      {"no half-spaces, two points", {{0, 0, 0}, {5, 5, 5}}, {}, {{0, 0, 0}, {5, 5, 5}}},
      // Everything is cut away by the first plane; the second (whose empty input would be
      // refused) is never applied.
      {"cut away first", kSquare, {kAboveZOne, kBelowXOne}, {}},
      {"two points inside", {{0, 0, 0}, {0.5, 0, 0}}, {kBelowXOne}, {}},
      // A vertex exactly on the plane leaves as exit point and comes back as entry point.
      {"touching vertex", {{0, 0, 0}, {1, 1, 0}, {0, 2, 0}}, {kBelowXOne},
       {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 2, 0}}},
      // A vertex just inside the plane but within the tolerance vanishes: both its edges
      // are Disjoint by their signs.
      {"vertex within the tolerance", {{0, 0, 0}, {below_one, 1, 0}, {0, 2, 0}, {-1, 1, 0}},
       {kBelowXOne}, {{0, 0, 0}, {0, 2, 0}, {-1, 1, 0}}},
      {"repeated closing point", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 0, 0}}, {kBelowXOne},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_polygon_by_halfspaces(c.polygon, c.halfspaces), c.expected) << c.name;
  }
}

TEST(ClipPolygonByHalfspacesTest, EmptyPolygonWithAHalfspacePanics) {
  const std::vector<Plane> halfspaces{kBelowXOne};
  EXPECT_EQ(panic_message([&] { (void)clip_polygon_by_halfspaces({}, halfspaces); }),
            "Input needs to be a valid polygon!");
}

TEST(OrderPointsCounterclockwiseTest, OrdersAroundTheLowestPoint) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::vector<Point2> points;
    std::vector<Point2> expected;
  } cases[] = {
      {"square", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"first lowest point is the pivot", {{1, 3}, {2, 0}, {0, 0}, {3, 2}},
       {{2, 0}, {3, 2}, {1, 3}, {0, 0}}},
      // Right on the pivot's line: nearest first; left: farthest first.
      {"on the pivot's line", {{0, 0}, {3, 0}, {-1, 0}, {1, 0}, {-3, 0}, {0, 1}},
       {{0, 0}, {1, 0}, {3, 0}, {0, 1}, {-3, 0}, {-1, 0}}},
      {"duplicate removed", {{1, 1}, {0, 0}, {2, 0}, {1, 1}}, {{0, 0}, {2, 0}, {1, 1}}},
      {"duplicate pivot removed", {{0, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}}},
      // Straight above the pivot the input order holds, so copies may stay apart.
      {"straight above", {{0, 0}, {0, 2}, {0, 1}, {0, 2}}, {{0, 0}, {0, 2}, {0, 1}, {0, 2}}},
      {"one point", {{5, 5}}, {{5, 5}}},
      // Nothing is compared for a single point.
      {"one NaN point", {{nan, 5}}, {{nan, 5}}},
  };
  for (const auto& c : cases) {
    const auto ordered = order_points_counterclockwise(c.points);
    EXPECT_EQ(text(ordered), text(c.expected)) << c.name;
  }
}

TEST(OrderPointsCounterclockwiseTest, PanicsWithoutPointsAndOnNaN) {
  const double nan = std::nan("");
  const struct {
    std::vector<Point2> points;
    const char* message;
  } cases[] = {
      {{}, "we have at least one point here"},
      {{{0, 0}, {nan, 1}}, "no NaNs here"},
      {{{nan, 0}, {1, 1}}, "no NaNs here"},
      {{{0, 0}, {1, 1}, {1, nan}}, "no NaNs here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panic_message([&] { (void)order_points_counterclockwise(c.points); }), c.message)
        << text(c.points);
  }
}

TEST(TriangulateConvexPolygonTest, FansFromTheFirstPoint) {
  const Point p0{0, 0, 0}, p1{1, 0, 0}, p2{2, 1, 0}, p3{1, 2, 0}, p4{0, 1, 0};
  const struct {
    Polygon3 polygon;
    std::vector<Triangle3> expected;
  } cases[] = {
      {{p0, p1, p2, p3, p4}, {{p0, p1, p2}, {p0, p2, p3}, {p0, p3, p4}}},
      {{p0, p1, p2}, {{p0, p1, p2}}},
      {{p0, p1}, {}},
      {{p0}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(triangulate_convex_polygon(c.polygon), c.expected) << c.polygon.size();
  }
  EXPECT_EQ(panic_message([] { (void)triangulate_convex_polygon({}); }),
            "index out of bounds: the len is 0 but the index is 0");
}

} // namespace
