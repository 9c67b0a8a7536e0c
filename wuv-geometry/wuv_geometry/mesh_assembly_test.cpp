#include "wuv_geometry/mesh_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::mesh_assembly {
namespace {

using primitives::Axis;
using primitives::LineSegment;
using primitives::Triangle;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CenterLess, OrdersSegmentsByCentreUnderTheTotalOrder) {
  struct Case {
    std::string name;
    double a0, a1; // x of the first segment's points
    double b0, b1;
    bool less;
  };
  const Case cases[] = {
      {"smaller centre first", 0, 1, 0, 2, true},
      {"larger centre later", 0, 2, 0, 1, false},
      {"equal centres are not less", 0, 2, 1, 1, false},
      // The sum starts from +0.0, so negative zeros give a +0.0 centre.
      {"-0.0 coordinates tie with +0.0", -0.0, -0.0, 0.0, 0.0, false},
      {"centre rounding to -0.0 before +0.0", -0.0, -5e-324, 0.0, 0.0, true},
      {"+NaN after +inf", kNan, 0, kInf, 0, false},
      {"+inf before +NaN", kInf, 0, kNan, 0, true},
      {"-NaN before -inf", -kNan, 0, -kInf, 0, true},
      {"+NaN not before itself", kNan, 0, kNan, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> points{{c.a0, 0, 0}, {c.a1, 0, 0}, {c.b0, 0, 0}, {c.b1, 0, 0}};
    EXPECT_EQ(center_less(LineSegment{{0, 1}}, LineSegment{{2, 3}}, Axis::X, points), c.less);
  }
}

TEST(CenterLess, UsesTheChosenAxis) {
  // Triangle 0-1-2 has centres (0.20000000000000004, 5, 0); triangle 3-3-3 (1, 0, 0).
  const std::vector<Point> points{{0.1, 5, 0}, {0.2, 5, 0}, {0.3, 5, 0}, {1, 0, 0}};
  EXPECT_TRUE(center_less(Triangle{{0, 1, 2}}, Triangle{{3, 3, 3}}, Axis::X, points));
  EXPECT_FALSE(center_less(Triangle{{0, 1, 2}}, Triangle{{3, 3, 3}}, Axis::Y, points));
  EXPECT_TRUE(center_less(Triangle{{3, 3, 3}}, Triangle{{0, 1, 2}}, Axis::Y, points));
  EXPECT_FALSE(center_less(Triangle{{3, 3, 3}}, Triangle{{0, 1, 2}}, Axis::Z, points));
}

TEST(CenterLess, AStableSortKeepsEqualCentresInInputOrder) {
  const std::vector<Point> points{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, {kNan, 0, 0}};
  // Centres 1, 1.5, 1, 0, NaN, 1.
  std::vector<LineSegment> segments{{{0, 1}}, {{0, 3}}, {{2, 2}}, {{0, 0}}, {{4, 0}}, {{1, 0}}};
  std::stable_sort(segments.begin(), segments.end(),
                   [&](const LineSegment& a, const LineSegment& b) {
                     return center_less(a, b, Axis::X, points);
                   });
  EXPECT_EQ(segments, (std::vector<LineSegment>{
                          {{0, 0}}, {{0, 1}}, {{2, 2}}, {{1, 0}}, {{0, 3}}, {{4, 0}}}));
}

const std::vector<AttributeEntry> kAttributes{
    {buffered_geometry::purpose::Custom{"depth"}, std::int64_t{42}}};

MeshDescription description() { return {"well 7", {1, 2, 3}, true, kAttributes}; }

template <std::size_t N>
void expect_assembled(const BufferedMesh<N>& mesh, const std::vector<Point>& points,
                      const std::vector<std::array<std::uint64_t, N>>& primitives,
                      std::size_t attribute_count) {
  EXPECT_EQ(mesh.metadata.name, "well 7");
  EXPECT_EQ(mesh.metadata.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(mesh.metadata.temporal_z_axis);
  EXPECT_EQ(mesh.metadata.attributes.size(), attribute_count);
  EXPECT_EQ(*mesh.points, points);
  EXPECT_EQ(*mesh.primitives, primitives);
  EXPECT_TRUE(mesh.points.is_unique());
  EXPECT_TRUE(mesh.primitives.is_unique());
}

TEST(AssembleMesh, KeepsDescriptionAndListOrderForEveryWidth) {
  const std::vector<Point> points{{5, 5, 5}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  {
    SCOPED_TRACE("segments");
    const std::vector<std::array<std::uint64_t, 2>> prims{{3, 0}, {1, 2}};
    expect_assembled(assemble_mesh<2>(description(), {}, points, prims), points, prims, 0);
  }
  {
    SCOPED_TRACE("triangles");
    const std::vector<std::array<std::uint64_t, 3>> prims{{2, 1, 0}, {3, 3, 1}};
    expect_assembled(assemble_mesh<3>(description(), {}, points, prims), points, prims, 0);
  }
  {
    SCOPED_TRACE("tetrahedra without attributes");
    const std::vector<std::array<std::uint64_t, 4>> prims{{3, 2, 1, 0}};
    expect_assembled(assemble_mesh<4>(description(), {}, points, prims), points, prims, 0);
  }
  {
    SCOPED_TRACE("tetrahedra with the description's attributes");
    const std::vector<std::array<std::uint64_t, 4>> prims{{0, 1, 2, 3}};
    const auto mesh = assemble_mesh<4>(description(), {}, points, prims,
                                       MeshAttributes::FromDescription);
    expect_assembled(mesh, points, prims, 1);
    EXPECT_TRUE(buffered_geometry::same_key(mesh.metadata.attributes[0].first,
                                            kAttributes[0].first));
    EXPECT_EQ(mesh.metadata.attributes[0].second, kAttributes[0].second);
  }
}

TEST(AssembleMesh, EmptyListsAndPropertiesCarriedOver) {
  std::vector<RawPropertyKind> properties(1);
  properties[0].property.name = "porosity";
  const auto mesh = assemble_mesh<3>(description(), std::move(properties), {}, {});
  expect_assembled<3>(mesh, {}, {}, 0);
  ASSERT_EQ(mesh.metadata.properties.size(), 1u);
  EXPECT_EQ(mesh.metadata.properties[0].property.name, "porosity");
}

} // namespace
} // namespace wuv_geometry::mesh_assembly
