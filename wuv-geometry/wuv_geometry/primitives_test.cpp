#include "wuv_geometry/primitives.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"

namespace wuv_geometry::primitives {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Point> points_along_x(std::vector<double> xs) {
  std::vector<Point> points;
  for (double x : xs) points.push_back({x, 10.0, -10.0});
  return points;
}

TEST(PrimitiveCenter, DividesTheSumStartingFromPositiveZero) {
  struct Case {
    const char* name;
    std::vector<double> xs;
    double expected;
  };
  const Case cases[] = {
      {"third by true division", {0.0, 0.0, 1.0}, 1.0 / 3.0},
      // 0.6000000000000001 / 3.0; a multiplication by a rounded third would give 0.2.
      {"summed in vertex order", {0.1, 0.2, 0.3}, 0.20000000000000004},
      {"negative zeros give positive zero", {-0.0, -0.0, -0.0}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = points_along_x(c.xs);
    const double centre = center(Triangle{{0, 1, 2}}, points, Axis::X);
    EXPECT_EQ(centre, c.expected);
    EXPECT_EQ(std::signbit(centre), std::signbit(c.expected));
  }
}

TEST(PrimitiveCenter, UsesTheRequestedAxisForEveryPrimitiveKind) {
  const std::vector<Point> points{{1, 2, 3}, {3, 6, 9}, {5, 10, 15}, {7, 14, 21}};
  EXPECT_EQ(center(LineSegment{{0, 1}}, points, Axis::X), 2.0);
  EXPECT_EQ(center(LineSegment{{0, 1}}, points, Axis::Z), 6.0);
  EXPECT_EQ(center(Triangle{{0, 1, 2}}, points, Axis::Y), 6.0);
  EXPECT_EQ(center(Tetrahedron{{0, 1, 2, 3}}, points, Axis::Z), 12.0);
}

TEST(PrimitiveCenter, IndexOutsideThePointListPanics) {
  const auto points = points_along_x({0.0, 1.0});
  EXPECT_THROW((void)center(Triangle{{0, 1, 2}}, points, Axis::X), wuv::Panic);
  EXPECT_THROW((void)coordinate(Point{}, static_cast<Axis>(3)), wuv::Panic);
}

TEST(PrimitiveOrder, SortsStablyUnderTheTotalOrder) {
  // Vertex n of this list has x = xs[n]; each segment uses one vertex twice.
  const auto points = points_along_x({1.0, kNaN, -kNaN, 1.0, -5.0, -0.0, 0.0,
                                      -std::numeric_limits<double>::infinity()});
  std::vector<SortEntry<LineSegment>> entries;
  for (std::uint64_t n = 0; n < points.size(); ++n) entries.push_back({{{n, n}}, 100 + n});
  sort_by_center(entries, points, Axis::X);
  // -NaN, -inf, -5, then the two zeros tie (the centre of -0.0 + -0.0 starts from +0.0)
  // and keep their input order, as do the two ones; +NaN last.
  std::vector<std::uint64_t> order;
  for (const auto& e : entries) {
    EXPECT_EQ(e.value, 100 + e.primitive.vertices[0]);
    order.push_back(e.primitive.vertices[0]);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 7, 4, 5, 6, 0, 3, 1}));
}

TEST(PrimitiveOrder, PointsSortByCoordinateWithNegativeZeroFirst) {
  std::vector<PointEntry> entries{
      {{0, 0.0, 0}, 0}, {{0, -0.0, 0}, 1}, {{0, kNaN, 0}, 2}, {{0, -1.0, 0}, 3}, {{0, 0.0, 0}, 4}};
  sort_by_coordinate(entries, Axis::Y);
  std::vector<std::uint64_t> order;
  for (const auto& e : entries) order.push_back(e.value);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1, 0, 4, 2}));
}

TEST(PrimitiveOrder, ChecksIndicesBeforeMovingAnything) {
  const auto points = points_along_x({3.0, 2.0});
  std::vector<SortEntry<Triangle>> entries{{{{0, 0, 0}}, 0}, {{{1, 1, 7}}, 1}};
  const auto before = entries;
  EXPECT_THROW(sort_by_center(entries, points, Axis::X), wuv::Panic);
  EXPECT_EQ(entries, before);
}

TEST(HexahedronSplit, UsesTheFixedFiveTetrahedraPattern) {
  const std::array<Tetrahedron, 5> expected{{
      {{0, 2, 3, 6}}, {{3, 6, 5, 0}}, {{0, 4, 6, 5}}, {{6, 5, 7, 3}}, {{0, 3, 1, 5}}}};
  EXPECT_EQ(split_hexahedron({0, 1, 2, 3, 4, 5, 6, 7}), expected);
  const std::array<Tetrahedron, 5> shifted{{{{10, 12, 13, 16}},
                                            {{13, 16, 15, 10}},
                                            {{10, 14, 16, 15}},
                                            {{16, 15, 17, 13}},
                                            {{10, 13, 11, 15}}}};
  EXPECT_EQ(split_hexahedron({10, 11, 12, 13, 14, 15, 16, 17}), shifted);
}

TEST(PrimitiveText, NamesTheTypeAndItsIndices) {
  EXPECT_EQ(wuv::text::to_readable(LineSegment{{4, 5}}), "LineSegment { vertices: [4, 5] }");
  EXPECT_EQ(wuv::text::to_readable(Triangle{{0, 1, 2}}), "Triangle { vertices: [0, 1, 2] }");
  EXPECT_EQ(wuv::text::to_readable(Tetrahedron{{0, 1, 2, 18446744073709551615ULL}}),
            "Tetrahedron { vertices: [0, 1, 2, 18446744073709551615] }");
}

} // namespace
} // namespace wuv_geometry::primitives
