#include "wuv_geometry/buffered_geometry/hull_surface.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_geometry::buffered_geometry::mesh {
namespace {

using geometry::TetrahedralMesh;
using geometry::TriangleMesh;
using properties::PropertyAttachment;
using properties::PropertyKind;
using properties::PropertyValue;
using Tet = std::array<std::uint64_t, 4>;
using Tri = std::array<std::uint64_t, 3>;

// Corners of the unit tetrahedron and the point that closes a second cell over face 1-2-3.
const Point kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1}, kFar{1, 1, 1};

TetrahedralMesh solid(std::vector<Point> points, std::vector<Tet> tets,
                      std::vector<RawPropertyKind> props = {}) {
  TetrahedralMesh m = geometry::new_mesh<4>("block", Point{5, 6, 7}, std::move(props),
                                            {{purpose::Custom{"rock"}, std::int64_t{3}}}, true);
  for (const Point& p : points) geometry::push_point(m, p);
  for (const Tet& t : tets) geometry::push_primitive(m, t);
  return m;
}

RawPropertyKind int_property(std::string name, PropertyAttachment attachment,
                             std::vector<std::int64_t> values) {
  RawPropertyKind p{attachment, RawProperty{std::move(name),
                                            properties::new_container(PropertyKind::Integer)}};
  for (const std::int64_t v : values)
    EXPECT_TRUE(properties::push_value(p.property.data, std::optional<std::int64_t>(v)));
  return p;
}

std::vector<std::int64_t> int_values(const RawPropertyKind& p) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < properties::len(p.property.data); ++i)
    out.push_back(*std::get<0>(*properties::get_value_at(p.property.data, i)));
  return out;
}

std::vector<Point> points_of(const TriangleMesh& m) { return *m.points; }

MATCHER_P(AtPoint, expected, "") {
  return arg.x == expected.x && arg.y == expected.y && arg.z == expected.z;
}

// Signed volume of the triangle with the solid's centroid: positive when it faces away.
double facing(const TriangleMesh& m, const Tri& t, const Point& inside) {
  const auto& p = *m.points;
  const Point a = p[t[0]], b = p[t[1]], c = p[t[2]];
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return nx * (a.x - inside.x) + ny * (a.y - inside.y) + nz * (a.z - inside.z);
}

TEST(ExtractHullSurface, OneTetrahedronSharesVerticesAndFacesOutwards) {
  const TriangleMesh s = extract_hull_surface(solid({kO, kX, kY, kZ}, {{0, 1, 2, 3}}), true, false);
  EXPECT_THAT(*s.primitives, ::testing::ElementsAre(Tri{0, 1, 2}, Tri{1, 0, 3}, Tri{2, 1, 3},
                                                    Tri{0, 2, 3}));
  EXPECT_THAT(points_of(s), ::testing::ElementsAre(AtPoint(kY), AtPoint(kX), AtPoint(kO),
                                                   AtPoint(kZ)));
  for (const Tri& t : *s.primitives) EXPECT_GT(facing(s, t, Point{0.25, 0.25, 0.25}), 0.0);
}

TEST(ExtractHullSurface, WithoutSharingEveryTriangleHasItsOwnPoints) {
  const TriangleMesh s =
      extract_hull_surface(solid({kO, kX, kY, kZ}, {{0, 1, 2, 3}}), false, false);
  EXPECT_THAT(*s.primitives, ::testing::ElementsAre(Tri{0, 1, 2}, Tri{3, 4, 5}, Tri{6, 7, 8},
                                                    Tri{9, 10, 11}));
  EXPECT_THAT(points_of(s), ::testing::ElementsAre(AtPoint(kY), AtPoint(kX), AtPoint(kO),
                                                   AtPoint(kX), AtPoint(kY), AtPoint(kZ),
                                                   AtPoint(kO), AtPoint(kX), AtPoint(kZ),
                                                   AtPoint(kY), AtPoint(kO), AtPoint(kZ)));
}

struct CountCase {
  std::string name;
  std::vector<Point> points;
  std::vector<Tet> tets;
  std::vector<Tri> triangles; // with shared vertices
  std::size_t vertices;
};

class HullSurfaceCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(HullSurfaceCounts, KeepsExactlyTheOuterFaces) {
  const CountCase& c = GetParam();
  const TriangleMesh s = extract_hull_surface(solid(c.points, c.tets), true, false);
  EXPECT_EQ(*s.primitives, c.triangles);
  EXPECT_EQ(s.points->size(), c.vertices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HullSurfaceCounts,
    ::testing::Values(
        // The shared face 1-2-3 is inside; (1,2,3,4) has positive volume too.
        CountCase{"two_cells_share_a_face",
                  {kO, kX, kY, kZ, kFar},
                  {{0, 1, 2, 3}, {1, 2, 3, 4}},
                  {{0, 1, 2}, {2, 1, 3}, {0, 2, 3}, {0, 3, 4}, {1, 0, 4}, {3, 1, 4}},
                  5},
        // Copies of the shared corners under ids 5, 6, 7 merge with 1, 2, 3.
        CountCase{"copies_of_shared_points_merge",
                  {kO, kX, kY, kZ, kFar, kX, kY, kZ},
                  {{0, 1, 2, 3}, {5, 6, 7, 4}},
                  {{0, 1, 2}, {2, 1, 3}, {0, 2, 3}, {0, 3, 4}, {1, 0, 4}, {3, 1, 4}},
                  5},
        CountCase{"flat_cell_alone_gives_nothing", {kO, kX, kY, {1, 1, 0}}, {{0, 1, 2, 3}}, {}, 0},
        // Cell (0,1,2,4) lies flat on the face 0-1-2 of the sound cell: that face stays.
        CountCase{"flat_cell_on_a_face",
                  {kO, kX, kY, kZ, {1, 1, 0}},
                  {{0, 1, 2, 3}, {0, 1, 2, 4}},
                  {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}},
                  4},
        // Corners 2 and 3 coincide: faces 2-1-0 and 0-1-2 are two degenerate uses of one face.
        CountCase{"repeated_corner_counts_degenerate_uses",
                  {kO, kX, kY, kY},
                  {{0, 1, 2, 3}},
                  {{0, 1, 2}},
                  3},
        CountCase{"nearly_flat_cell_is_sound",
                  {kO, kX, kY, {0, 0, 1e-9}},
                  {{0, 1, 2, 3}},
                  {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}},
                  4},
        CountCase{"nan_points_never_merge_and_do_not_crash",
                  {kO, kX, kY, {NAN, 0, 0}, {NAN, 0, 0}},
                  {{0, 1, 2, 3}, {0, 1, 2, 4}},
                  {{0, 1, 2}, {3, 0, 2}, {1, 3, 2}, {0, 1, 4}, {3, 0, 4}, {1, 3, 4}},
                  5},
        CountCase{"negative_zero_equals_zero",
                  {kO, kX, kY, kZ, {-0.0, 0, -0.0}},
                  {{4, 1, 2, 3}},
                  {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}},
                  4}),
    [](const auto& info) { return info.param.name; });

TEST(ExtractHullSurface, EmptySolidKeepsNameOriginAndAttributes) {
  TetrahedralMesh s = solid({}, {}, {int_property("v", PropertyAttachment::Vertex, {})});
  const TriangleMesh h = extract_hull_surface(s, true, false);
  EXPECT_EQ(h.metadata.name, "block_hull_surface");
  EXPECT_EQ(h.metadata.origin.x, 5);
  EXPECT_EQ(h.metadata.origin.z, 7);
  EXPECT_EQ(h.metadata.attributes, s.metadata.attributes);
  EXPECT_FALSE(h.metadata.temporal_z_axis);
  EXPECT_TRUE(h.points->empty());
  EXPECT_TRUE(h.primitives->empty());
  EXPECT_TRUE(h.metadata.properties.empty()); // properties only with with_props
}

TEST(ExtractHullSurface, PropertiesTravelWithVerticesAndCells) {
  // Ids 5, 6, 7 repeat 1, 2, 3; id 7 carries another vertex value than 3.
  TetrahedralMesh s = solid(
      {kO, kX, kY, kZ, kFar, kX, kY, kZ}, {{0, 1, 2, 3}, {5, 6, 7, 4}},
      {int_property("v", PropertyAttachment::Vertex, {10, 11, 12, 13, 14, 11, 12, 99}),
       int_property("cell", PropertyAttachment::Primitive, {100, 200})});
  const TriangleMesh h = extract_hull_surface(s, true, true);
  // 1 and 2 merge, 3 and 7 do not: the face between the cells appears from both sides.
  EXPECT_THAT(*h.primitives,
              ::testing::ElementsAre(Tri{0, 1, 2}, Tri{1, 0, 3}, Tri{2, 1, 3}, Tri{0, 2, 3},
                                     Tri{4, 0, 1}, Tri{0, 4, 5}, Tri{1, 0, 5}, Tri{4, 1, 5}));
  ASSERT_EQ(h.metadata.properties.size(), 2U);
  EXPECT_EQ(h.metadata.properties[0].property.name, "v");
  EXPECT_EQ(h.metadata.properties[1].attachment, PropertyAttachment::Primitive);
  EXPECT_THAT(int_values(h.metadata.properties[0]),
              ::testing::ElementsAre(12, 11, 10, 13, 99, 14));
  EXPECT_THAT(int_values(h.metadata.properties[1]),
              ::testing::ElementsAre(100, 100, 100, 100, 200, 200, 200, 200));
}

TEST(ExtractHullSurface, CellValueOfAFaceSharedWithAFlatCellIsTheSoundOne) {
  TetrahedralMesh s = solid({kO, kX, kY, kZ, {1, 1, 0}}, {{0, 1, 2, 4}, {0, 1, 2, 3}},
                            {int_property("cell", PropertyAttachment::Primitive, {7, 8})});
  const TriangleMesh h = extract_hull_surface(s, false, true);
  EXPECT_EQ(h.primitives->size(), 4U);
  EXPECT_THAT(int_values(h.metadata.properties[0]), ::testing::ElementsAre(8, 8, 8, 8));
}

TEST(ExtractHullSurface, BrokenSolidsAreProgrammingErrors) {
  EXPECT_THROW(extract_hull_surface(solid({kO, kX, kY}, {{0, 1, 2, 3}}), true, false),
               wuv::Panic);
  TetrahedralMesh short_values = solid({kO, kX, kY, kZ}, {{0, 1, 2, 3}},
                                       {int_property("v", PropertyAttachment::Vertex, {1})});
  EXPECT_THROW(extract_hull_surface(short_values, true, true), wuv::Panic);
  EXPECT_NO_THROW(extract_hull_surface(short_values, true, false));
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::mesh
