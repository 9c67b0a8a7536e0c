#include "wuv_geometryhelper/types/tetrahedron.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "wuv/report.hpp"

namespace {

using namespace wuv_geometryhelper::types::tetrahedron;

Point on_circle(double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  return {std::cos(a), std::sin(a), 2.0};
}

TEST(TetrahedronTest, OrdersBySectorThenSlopeAboutTheNormal) {
  const Point a = on_circle(0), b = on_circle(20), c = on_circle(50), d = on_circle(200);
  const Point e{1, 0, 0}, n{0, 1, 0}, w{-1, 0, 0}, s{0, -1, 0};
  const struct {
    std::array<Point, 4> input;
    Vector3 normal;
    std::array<Point, 4> expected;
  } cases[] = {
      // Each point in another sector, two of them on a sector boundary.
      {{e, s, w, n}, {0, 0, 1}, {e, n, w, s}},
      {{e, n, s, w}, {0, 0, -1}, {e, s, w, n}},
      // b and c share the first sector and are told apart by their slopes.
      {{a, d, c, b}, {0, 0, 1}, {a, b, c, d}},
      {{a, b, c, d}, {0, 0, -1}, {a, d, c, b}},
      {{a, b, d, c}, {0, 0, 1}, {a, b, c, d}},
  };
  for (const auto& t : cases) {
    auto points = t.input;
    order_tetrahedron_section(points, t.normal);
    EXPECT_EQ(points, t.expected) << fmt::format("{}", wuv::dbg(t.input));
  }
}

TEST(TetrahedronTest, UndefinedSlopeWithinOneSectorPanicsAndKeepsThePoints) {
  // The last point is the centroid itself: its slope is 0/0. It sorts ahead of the second
  // point before it meets the first one in its sector.
  const std::array<Point, 4> input{Point{3, 0, 0}, Point{0, 3, 0}, Point{-3, -3, 0},
                                   Point{0, 0, 0}};
  auto points = input;
  std::string message;
  try {
    order_tetrahedron_section(points, {0, 0, 1});
  } catch (const wuv::Panic& panic) {
    message = panic.message;
  }
  EXPECT_EQ(message, "No NaNs");
  EXPECT_EQ(points, input);
}

} // namespace
