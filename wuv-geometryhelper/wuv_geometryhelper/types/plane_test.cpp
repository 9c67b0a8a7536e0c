#include "wuv_geometryhelper/types/plane.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::types::plane;

// Keeps z < 0: the signed distance of a point is its z.
const Plane kFloor{{0, 0, 1}, 0};

TEST(PlaneTest, SignedDistanceIsNotScaledByTheNormal) {
  const Plane plane{{2, 0, 0}, -1};
  EXPECT_EQ(plane.signed_distance({3, 7, 9}), 5.0);
  EXPECT_TRUE(plane.contains({0, 0, 0}));
  EXPECT_FALSE(plane.contains({0.5, 0, 0}));
  // Within the tolerance of the plane is not inside, whichever side.
  EXPECT_FALSE(kFloor.contains({0, 0, -1e-16}));
  EXPECT_TRUE(kFloor.contains({0, 0, -3e-16}));
  EXPECT_FALSE(kFloor.contains({0, 0, NAN}));
}

TEST(PlaneTest, ZeroToleranceIsAbsoluteAndInclusive) {
  EXPECT_TRUE(is_approx_zero(kPlaneEpsilon));
  EXPECT_TRUE(is_approx_zero(-kPlaneEpsilon));
  EXPECT_FALSE(is_approx_zero(std::nextafter(kPlaneEpsilon, 1.0)));
  EXPECT_FALSE(is_approx_zero(NAN));
}

TEST(PlaneTest, IntersectsSegmentsBySignThenTolerance) {
  const struct {
    Point p0, p1;
    PlaneSegmentIntersection expected;
  } cases[] = {
      // The plain sign test comes before the tolerance.
      {{0, 0, 1e-17}, {0, 0, 2e-17}, Disjoint{}},
      {{0, 0, -1e-17}, {0, 0, -2e-17}, Disjoint{}},
      {{0, 0, 0}, {0, 0, 1e-17}, InPlane{}},
      {{0, 0, -1e-17}, {0, 0, 1e-17}, InPlane{}},
      {{1, 2, 0}, {5, 5, 3}, Crossing{{1, 2, 0}}},
      {{5, 5, -3}, {1, 2, 1e-17}, Crossing{{1, 2, 1e-17}}},
      // One quarter of the way from p0 to p1.
      {{0, 0, -1}, {4, 8, 3}, Crossing{{1, 2, 0}}},
      {{4, 8, 3}, {0, 0, -1}, Crossing{{1, 2, 0}}},
      {{0, 0, 1}, {0, 0, 2}, Disjoint{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kFloor.intersect_segment(c.p0, c.p1), c.expected)
        << fmt::format("{} {}", wuv::dbg(c.p0), wuv::dbg(c.p1));
  }
}

TEST(PlaneTest, ReadableTexts) {
  const Plane plane{{0, 0, -1}, 5};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(plane)), "Plane { n: Vector3 [0.0, 0.0, -1.0], d: 5.0 }");
  const PlaneSegmentIntersection crossing = Crossing{{1, 2, 0}};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(crossing)),
            "Crossing(Point { x: 1.0, y: 2.0, z: 0.0 })");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(PlaneSegmentIntersection{InPlane{}})), "InPlane");
}

} // namespace
