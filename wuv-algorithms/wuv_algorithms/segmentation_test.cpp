#include "wuv_algorithms/segmentation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_algorithms/testing/sgrids.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_algorithms::segmentation {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
using bg::Point;
using bg::geometry::GeometryKind;
using bg::geometry::TriangleMesh;
using testing::SGridBuilder;

constexpr std::uint32_t kBit12 = 0x1000;
constexpr std::uint32_t kBit14 = 0x4000;
constexpr std::uint32_t kBit23 = 0x800000;
constexpr std::uint32_t kBit28 = 0x10000000;

using Triangle = std::array<Point, 3>;

bool same(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The corner points of cell (0, 0, 0) of a builder's unmoved grid: corner l at its bits.
Point corner(unsigned l) {
  return {static_cast<double>(l & 1u), static_cast<double>((l >> 1) & 1u),
          static_cast<double>((l >> 2) & 1u)};
}

TriangleMesh tin_of(const wuv::Result<bg::geometry::BufferedGeometryData>& result) {
  EXPECT_TRUE(result.has_value());
  if (!result) return {};
  EXPECT_EQ(result->kind(), GeometryKind::Tin);
  const TriangleMesh* mesh = bg::geometry::payload_if<GeometryKind::Tin>(*result);
  return mesh != nullptr ? *mesh : TriangleMesh{};
}

std::vector<Triangle> triangles(const TriangleMesh& mesh) {
  std::vector<Triangle> out;
  for (const auto& t : *mesh.primitives)
    out.push_back({mesh.points->at(t[0]), mesh.points->at(t[1]), mesh.points->at(t[2])});
  return out;
}

MATCHER_P(SamePoints, expected, "") {
  if (arg.size() != expected.size()) return false;
  for (std::size_t n = 0; n < arg.size(); ++n)
    if (!same(arg[n], expected[n])) return false;
  return true;
}

TEST(ConvertToMesh, NoFlagsGiveAnEmptyTinCarryingTheGridsMetadata) {
  bg::BufferedSGrid sgrid = SGridBuilder(2, 2, 2).build();
  sgrid.metadata.origin = {1, 2, 3};
  sgrid.metadata.temporal_z_axis = true;
  const TriangleMesh mesh = tin_of(convert_to_mesh(sgrid));
  EXPECT_TRUE(mesh.points->empty());
  EXPECT_TRUE(mesh.primitives->empty());
  EXPECT_EQ(mesh.metadata.name, "grid");
  EXPECT_TRUE(same(mesh.metadata.origin, Point{1, 2, 3}));
  EXPECT_TRUE(mesh.metadata.temporal_z_axis);
  EXPECT_TRUE(mesh.metadata.properties.empty());
}

TEST(ConvertToMesh, SurfaceBitOnAllNodesGivesEveryFaceWithItsOwnPoints) {
  const TriangleMesh mesh = tin_of(convert_to_mesh(SGridBuilder(2, 2, 2).flag_all(kBit28).build()));
  ASSERT_EQ(mesh.points->size(), 24u);
  // Face 0's corners P0..P3 are 0, 2, 6, 4, made in that order.
  EXPECT_THAT(std::vector<Point>(mesh.points->begin(), mesh.points->begin() + 4),
              SamePoints(std::vector<Point>{corner(0), corner(2), corner(6), corner(4)}));
  // Per face (in visiting order) the corner triples of its two triangles.
  const std::array<std::array<unsigned, 3>, 12> expected{{
      {0, 6, 2},
      {0, 4, 6}, // low i
      {1, 7, 5},
      {1, 3, 7}, // high i
      {0, 5, 1},
      {0, 4, 5}, // low j
      {2, 7, 6},
      {2, 3, 7}, // high j
      {0, 3, 1},
      {0, 2, 3}, // low k
      {4, 7, 6},
      {4, 5, 7}, // high k
  }};
  const std::vector<Triangle> got = triangles(mesh);
  ASSERT_EQ(got.size(), 12u);
  for (std::size_t t = 0; t < 12; ++t)
    EXPECT_THAT(got[t], SamePoints(Triangle{corner(expected[t][0]), corner(expected[t][1]),
                                            corner(expected[t][2])}))
        << "triangle " << t;
}

TEST(ConvertToMesh, NeighbouringCellsShareOnlyEdgesOfFacesWithTheSameNumber) {
  const TriangleMesh mesh = tin_of(convert_to_mesh(SGridBuilder(3, 2, 2).flag_all(kBit28).build()));
  EXPECT_EQ(mesh.points->size(), 40u);
  EXPECT_EQ(mesh.primitives->size(), 24u);
  // The face between the cells is there twice: once as high i, once as low i.
  const auto on_shared_face = [](const Triangle& t) {
    return t[0].x == 1 && t[1].x == 1 && t[2].x == 1;
  };
  const std::vector<Triangle> got = triangles(mesh);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), on_shared_face), 4);
}

TEST(ConvertToMesh, FacesOfOneNumberShareVerticesAcrossAGrid) {
  // 5 x 5 x 5 cells: per face number 5 planes of 6 x 6 nodes.
  const TriangleMesh mesh = tin_of(convert_to_mesh(SGridBuilder(6, 6, 6).flag_all(kBit28).build()));
  EXPECT_EQ(mesh.points->size(), 6u * 5 * 36);
  EXPECT_EQ(mesh.primitives->size(), 125u * 12);
}

// Face 0 of a single cell (corners 0, 2, 6, 4) with some corners moved onto others.
struct DegenerateCase {
  const char* name;
  std::vector<std::pair<unsigned, unsigned>> moves; // corner moved onto corner
  std::vector<Point> points;
  std::vector<std::array<std::uint64_t, 3>> primitives;
};

TEST(ConvertToMesh, DegenerateTrianglesOfAFaceAreLeftOut) {
  const std::vector<DegenerateCase> cases{
      {"plain quad", {}, {corner(0), corner(2), corner(6), corner(4)}, {{0, 2, 1}, {0, 3, 2}}},
      {"P1 = P2", {{6, 2}}, {corner(0), corner(2), corner(4)}, {{0, 2, 1}}},
      {"P0 = P1", {{2, 0}}, {corner(0), corner(6), corner(4)}, {{0, 2, 1}}},
      {"P2 = P3", {{4, 6}}, {corner(0), corner(2), corner(6)}, {{0, 2, 1}}},
      {"P0 = P3", {{4, 0}}, {corner(0), corner(2), corner(6)}, {{0, 2, 1}}},
      {"P0 = P2", {{6, 0}}, {}, {}},
      {"both degenerate", {{2, 0}, {4, 0}}, {}, {}},
  };
  for (const DegenerateCase& c : cases) {
    SGridBuilder builder(2, 2, 2);
    builder.flag(0, kBit12); // marks face 0 only
    for (const auto& [from, onto] : c.moves) builder.move(from, corner(onto));
    const TriangleMesh mesh = tin_of(convert_to_mesh(builder.build()));
    EXPECT_THAT(*mesh.points, SamePoints(c.points)) << c.name;
    EXPECT_EQ(*mesh.primitives, c.primitives) << c.name;
  }
}

TEST(ConvertToMesh, NanCornersNeverShareAVertex) {
  const double nan = std::nan("");
  // Face 0 of both cells of a 2-cell column along k touches node (0, 1, 1) at a NaN point.
  SGridBuilder builder(2, 2, 3);
  builder.flag(builder.node(0, 0, 0), kBit12).flag(builder.node(0, 0, 1), kBit12);
  builder.move(builder.node(0, 1, 1), {nan, nan, nan});
  const TriangleMesh mesh = tin_of(convert_to_mesh(builder.build()));
  // Without NaN the two faces would share two points (6 in all).
  EXPECT_EQ(mesh.points->size(), 7u);
  EXPECT_EQ(mesh.primitives->size(), 4u);
}

TEST(ConvertToMesh, ExcludedCellAddsNoFace) {
  SGridBuilder builder(3, 2, 2);
  builder.flag_all(kBit28).flag(0, kBit23);
  const TriangleMesh mesh = tin_of(convert_to_mesh(builder.build()));
  EXPECT_EQ(mesh.points->size(), 24u);
  EXPECT_EQ(mesh.primitives->size(), 12u);
  EXPECT_TRUE(std::all_of(mesh.points->begin(), mesh.points->end(),
                          [](const Point& p) { return p.x >= 1; }));
}

TEST(ConvertToMesh, SplitCopyReplacesTheNodeOnlyInTheCellThatShiftsIt) {
  // Node 1 is corner 1 of the first cell and corner 0 of the second; only the first shifts it.
  const Point destination{1, 0, -0.5};
  bg::FullSplitNode split{1, destination, {}};
  split.shifted_cells[1] = true;
  const TriangleMesh mesh =
      tin_of(convert_to_mesh(SGridBuilder(3, 2, 2).flag_all(kBit28).split(split).build()));
  // Faces 1, 2 and 4 of the first cell use the copy; faces 2 and 4 no longer share node 1
  // with the second cell.
  EXPECT_EQ(mesh.points->size(), 42u);
  EXPECT_EQ(mesh.primitives->size(), 24u);
  EXPECT_EQ(std::count_if(mesh.points->begin(), mesh.points->end(),
                          [&](const Point& p) { return same(p, destination); }),
            3);
  EXPECT_EQ(std::count_if(mesh.points->begin(), mesh.points->end(),
                          [&](const Point& p) {
                            return same(p, Point{1, 0, 0});
                          }),
            3); // faces 0, 2 and 4 of the second cell
}

TEST(ConvertToMesh, MalformedGridIsRefused) {
  bg::BufferedSGrid short_points = SGridBuilder(2, 2, 2).build();
  short_points.points.make_mut().pop_back();
  bg::BufferedSGrid short_flags = SGridBuilder(2, 2, 2).flag_all(kBit28).build();
  short_flags.flags->flag_data.make_mut().resize(7 * 4 + 3);
  for (const bg::BufferedSGrid* sgrid : {&short_points, &short_flags}) {
    const auto result = convert_to_mesh(*sgrid);
    ASSERT_FALSE(result.has_value());
    const auto* root = result.error().root_as<wuv_geometry::error::GeometryError>();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(std::holds_alternative<wuv_geometry::error::InvalidSGrid>(*root));
  }
}

struct HullCase {
  const char* name;
  std::int64_t columns_i;
  std::vector<std::array<std::int64_t, 3>> marked_low_k; // cells whose low-k face is marked
  std::vector<double> face_heights;                      // z of each hull face, in order
};

TEST(ConvertToHullMesh, EachColumnGivesItsLowestMarkedLowKFace) {
  const std::vector<HullCase> cases{
      {"k = 3 and k = 7 in one column", 1, {{0, 0, 3}, {0, 0, 7}}, {3}},
      {"two columns, found in k order", 2, {{1, 0, 5}, {0, 0, 6}, {1, 0, 2}}, {2, 6}},
      {"no marked face", 1, {}, {}},
  };
  for (const HullCase& c : cases) {
    SGridBuilder builder(c.columns_i + 1, 2, 9);
    for (const auto& cell : c.marked_low_k)
      builder.flag(builder.node(cell[0], cell[1], cell[2]), kBit14);
    // Side faces, and the high-k faces below the marked nodes, are marked too; they must not
    // reach the hull.
    builder.flag_all(0x1000 | 0x2000);
    const TriangleMesh mesh = tin_of(convert_to_hull_mesh(builder.build()));
    ASSERT_EQ(mesh.primitives->size(), 2 * c.face_heights.size()) << c.name;
    for (std::size_t f = 0; f < c.face_heights.size(); ++f)
      for (std::size_t n = 0; n < 4; ++n)
        EXPECT_EQ(mesh.points->at(4 * f + n).z, c.face_heights[f]) << c.name;
  }
}

} // namespace
} // namespace wuv_algorithms::segmentation
