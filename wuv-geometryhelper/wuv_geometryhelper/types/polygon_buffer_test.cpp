#include "wuv_geometryhelper/types/polygon_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometryhelper::types::polygon_buffer {
namespace {

using polygon::PolygonType;

std::vector<Point2> square(double size) {
  return {{0, 0}, {size, 0}, {size, size}, {0, size}}; // counter-clockwise, open
}

double distance_to_square(const Point2& p, double size) {
  const double dx = std::max({0.0 - p.x, 0.0, p.x - size});
  const double dy = std::max({0.0 - p.y, 0.0, p.y - size});
  if (dx > 0 || dy > 0) return std::hypot(dx, dy);
  return -std::min({p.x, size - p.x, p.y, size - p.y}); // inside: negative
}

double twice_area(const std::vector<Point2>& ring) {
  double sum = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return sum;
}

TEST(PolygonBuffer, GrownRingKeepsTheWidthWithRoundCornersOfSmallSteps) {
  const auto ring = safe_area_ring(square(10), 5.0);
  ASSERT_TRUE(ring);
  ASSERT_GE(ring->size(), 4U);
  EXPECT_EQ(ring->front(), ring->back());
  for (const Point2& p : *ring) EXPECT_NEAR(distance_to_square(p, 10), 5.0, 1e-9);
  // Each quarter circle spans pi/2 in steps of at most 0.2 rad: at least 8 segments each.
  EXPECT_GE(ring->size(), 4U * 8U + 1U);
  EXPECT_GT(twice_area(*ring), 0.0);
}

TEST(PolygonBuffer, OrientationAndClosingDoNotChangeTheRingButTheDirectionFollowsTheInput) {
  std::vector<Point2> closed_square = square(10);
  closed_square.push_back(closed_square.front());
  const auto open = safe_area_ring(square(10), 5.0);
  const auto closed_given = safe_area_ring(closed_square, 5.0);
  ASSERT_TRUE(open && closed_given);
  EXPECT_EQ(*open, *closed_given);

  std::vector<Point2> clockwise = square(10);
  std::reverse(clockwise.begin(), clockwise.end());
  const auto reversed = safe_area_ring(clockwise, 5.0);
  ASSERT_TRUE(reversed);
  EXPECT_LT(twice_area(*reversed), 0.0);
  for (const Point2& p : *reversed) EXPECT_NEAR(distance_to_square(p, 10), 5.0, 1e-9);
}

TEST(PolygonBuffer, OffsetRingRejectsWhatIsNoPolygon) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point2> clockwise = closed(square(10));
  std::reverse(clockwise.begin(), clockwise.end());
  EXPECT_TRUE(offset_ring(clockwise, 1.0).empty());
  EXPECT_TRUE(offset_ring(closed(std::vector<Point2>{{0, 0}, {1, 1}}), 1.0).empty());
  EXPECT_TRUE(offset_ring(closed(std::vector<Point2>{{0, 0}, {nan, 0}, {1, 1}}), 1.0).empty());
  EXPECT_TRUE(offset_ring(closed(square(10)), nan).empty());
  EXPECT_TRUE(offset_ring(closed(square(10)), -6.0).empty()); // shrinks away
}

TEST(PolygonBuffer, SafeAreaPolygonsGrowOuterRingsShrinkHolesAndKeepTheHeight) {
  std::vector<Point2> hole = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
  const polygon::ExtensiblePolygons set{{polygon::Polygon{closed(square(10))},
                                         polygon::Polygon{closed(hole)},
                                         polygon::Polygon{closed(square(100))}},
                                        {PolygonType::Outer, PolygonType::Inner},
                                        polygon::HeightRange{-5.0, 5.0}};
  const auto safe = safe_area_polygons(set, 1.0);
  ASSERT_TRUE(safe) << safe.error().display();
  // The third ring has no kind and gets no safe-area ring.
  ASSERT_EQ(safe->polygons.size(), 2U);
  EXPECT_EQ(safe->polygon_types, (std::vector{PolygonType::Outer, PolygonType::Inner}));
  EXPECT_EQ(safe->height, (polygon::HeightRange{-5.0, 5.0}));
  for (const Point2& p : safe->polygons[0].points) EXPECT_NEAR(distance_to_square(p, 10), 1.0, 1e-9);
  // The hole 6 wide shrinks by 1 on every side: a 4 x 4 square with straight corners.
  EXPECT_NEAR(twice_area(safe->polygons[1].points), 2.0 * 16.0, 1e-9);
}

TEST(PolygonBuffer, AHoleNarrowerThanTwiceTheWidthFails) {
  const polygon::ExtensiblePolygons set{{polygon::Polygon{closed(square(10))},
                                         polygon::Polygon{closed(std::vector<Point2>{
                                             {4, 4}, {5, 4}, {5, 5}, {4, 5}})}},
                                        {PolygonType::Outer, PolygonType::Inner},
                                        std::nullopt};
  const auto safe = safe_area_polygons(set, 1.0);
  ASSERT_FALSE(safe);
  EXPECT_EQ(safe.error().display(), "Cannot build the safe area of ring 1: it vanishes when offset by -1");
}

} // namespace
} // namespace wuv_geometryhelper::types::polygon_buffer
