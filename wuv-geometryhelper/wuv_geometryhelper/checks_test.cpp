#include "wuv_geometryhelper/checks.hpp"

#include <cmath>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"

namespace {

using namespace wuv_geometryhelper::checks;
using wuv_geometryhelper::types::bounding_box::BoundingBox;

const std::vector<Point2> kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
const std::vector<Point2> kClosedSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};

TEST(ChecksTest, LocatesPointsOnVerticesEdgesInsideAndOutside) {
  const struct {
    Point2 p;
    PointLocation expected;
  } cases[] = {
      {{1, 1}, PointLocation::Inside},  {{0, 0}, PointLocation::OnVertex},
      {{1, 0}, PointLocation::OnEdge},  {{1, 2}, PointLocation::OnEdge},
      {{2, 1}, PointLocation::OnEdge},  {{0, 1}, PointLocation::OnEdge},
      {{3, 1}, PointLocation::Outside}, {{1, -1}, PointLocation::Outside},
      {{3, 0}, PointLocation::Outside},
  };
  for (const auto& c : cases) {
    // An explicitly closed ring gives the same answers.
    for (const auto* ring : {&kSquare, &kClosedSquare}) {
      EXPECT_EQ(locate_point_in_polygon(c.p, *ring), c.expected) << c.p.x << "," << c.p.y;
      EXPECT_EQ(point_in_polygon(c.p, *ring), c.expected != PointLocation::Outside);
      EXPECT_EQ(point_strictly_in_polygon(c.p, *ring), c.expected == PointLocation::Inside);
    }
  }
  const std::vector<Point2> two{{0, 0}, {1, 1}};
  EXPECT_EQ(locate_point_in_polygon({0, 0}, two), PointLocation::Outside);
  EXPECT_EQ(locate_point_in_polygon({0, 0}, {}), PointLocation::Outside);
  EXPECT_EQ(locate_point_in_polygon({NAN, 1}, kSquare), PointLocation::Outside);
}

TEST(ChecksTest, EdgeCrossingStrictAndInclusive) {
  const struct {
    Point2 a, b, c, d;
    bool inclusive;
    bool strict;
  } cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, true},
      {{0, 0}, {1, 1}, {1, 1}, {2, 0}, true, false},   // touching end points
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false, false},  // collinear overlap
      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false, false},  // parallel
      {{0, 0}, {2, 0}, {1, 0}, {1, 5}, true, false},   // T junction
      {{0, 0}, {1, 0}, {2, -1}, {2, 1}, false, false}, // line meets beyond the edge
      {{2, 2}, {0, 0}, {0, 2}, {2, 0}, true, true},    // negative denominator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edges_intersect(c.a, c.b, c.c, c.d), c.inclusive);
    EXPECT_EQ(edges_intersect_strictly(c.a, c.b, c.c, c.d), c.strict);
  }
}

TEST(ChecksTest, LowestPointAndAngle) {
  const std::vector<Point2> points{{1, 0}, {0, 0}, {5, 3}};
  EXPECT_EQ(find_min_y_point_index(points), 0u);
  EXPECT_EQ(find_min_y_point_index({}), std::nullopt);
  const std::vector<Point2> huge{{0, 1.7976931348623157e308}, {1, NAN}};
  EXPECT_EQ(find_min_y_point_index(huge), std::nullopt);

  EXPECT_EQ(angle_between_2d_points({0, 1}, {0, 0}), std::numbers::pi / 2);
  EXPECT_EQ(angle_between_2d_points({-1, 0}, {0, 0}), std::numbers::pi);
  EXPECT_EQ(angle_between_2d_points({0, -1}, {0, 0}), -std::numbers::pi / 2);
  EXPECT_EQ(angle_between_2d_points({-1, -0.0}, {0, 0}), -std::numbers::pi);
}

TEST(ChecksTest, RingAgainstBoxFootprint) {
  const BoundingBox unit{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Point2> around{{-1, -1}, {2, -1}, {2, 2}, {-1, 2}, {-1, -1}};
  const std::optional<HeightRange> none;
  EXPECT_TRUE(polygon_contains_bounding_box(unit, around, none));
  EXPECT_TRUE(polygon_intersects_bounding_box(unit, around, none));
  EXPECT_TRUE(polygon_contains_bounding_box(unit, around, HeightRange{0, 1}));
  EXPECT_FALSE(polygon_contains_bounding_box(unit, around, HeightRange{0.5, 3}));
  EXPECT_TRUE(polygon_intersects_bounding_box(unit, around, HeightRange{0.5, 3}));
  EXPECT_TRUE(polygon_intersects_bounding_box(unit, around, HeightRange{1, 3})); // touching
  EXPECT_FALSE(polygon_intersects_bounding_box(unit, around, HeightRange{2, 3}));
  EXPECT_FALSE(polygon_contains_bounding_box(unit, around, HeightRange{2, 3}));

  // A thin diagonal band across the footprint: no vertex inside the box, no box corner
  // inside the band; only the edge test finds it.
  const std::vector<Point2> band{{-1, 0.4}, {2, 0.4}, {2, 0.6}, {-1, 0.6}, {-1, 0.4}};
  EXPECT_TRUE(polygon_intersects_bounding_box(unit, band, none));
  EXPECT_FALSE(polygon_contains_bounding_box(unit, band, none));

  const std::vector<Point2> far{{5, 5}, {6, 5}, {6, 6}, {5, 5}};
  EXPECT_FALSE(polygon_intersects_bounding_box(unit, far, none));
  EXPECT_FALSE(polygon_intersects_bounding_box(unit, {}, none));
  EXPECT_FALSE(polygon_contains_bounding_box(unit, {}, none));

  // A rotated box: its top face edges are tested too.
  const double s = 1 / std::sqrt(2.0);
  const BoundingBox diamond{{0.5, 0, 0}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  EXPECT_TRUE(polygon_intersects_bounding_box(diamond, band, none));
  EXPECT_FALSE(polygon_contains_bounding_box(diamond, band, none));
  EXPECT_TRUE(polygon_contains_bounding_box(diamond, around, none));
}

TEST(ChecksTest, TracedPredicatesOpenOneInfoSpanEach) {
  wuv::testing::TraceRecorder recorder("wuv_geometryhelper::checks=info");

  (void)locate_point_in_polygon({1, 1}, kSquare);
  (void)point_in_polygon({1, 1}, kSquare);
  (void)point_strictly_in_polygon({1, 1}, kSquare);
  (void)edges_intersect({0, 0}, {1, 1}, {0, 1}, {1, 0});
  (void)edges_intersect_strictly({0, 0}, {1, 1}, {0, 1}, {1, 0});
  (void)find_min_y_point_index(kSquare);
  (void)angle_between_2d_points({0, 1}, {0, 0});
  std::vector<std::string> spans;
  for (const auto& span : recorder.spans()) {
    EXPECT_EQ(span.fields, "") << span.name;
    spans.push_back(fmt::format("{} {} {}", span.name, span.target, wuv::trace::level_name(span.level)));
  }
  EXPECT_EQ(spans, (std::vector<std::string>{
                       "point_in_polygon wuv_geometryhelper::checks INFO",
                       "point_strictly_in_polygon wuv_geometryhelper::checks INFO",
                       "edges_intersect wuv_geometryhelper::checks INFO",
                       "edges_intersect_strictly wuv_geometryhelper::checks INFO",
                       "find_min_y_point_index wuv_geometryhelper::checks INFO",
                       "angle_between_2d_points wuv_geometryhelper::checks INFO",
                   }));
}

} // namespace
