#include "wuv_geometry/geometry_hull.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/buffered_geometry/regular_grid.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometry/grids/elevation_values.hpp"

namespace wuv_geometry::geometry_hull {
namespace {

namespace bg = buffered_geometry;
namespace geo = buffered_geometry::geometry;
using bg::Point;
using concave_hull::Point2;
using geo::GeometryKind;

template <class Kind>
bool fails_with(const wuv::Result<ConcaveHull>& r) {
  if (r.has_value()) return false;
  const auto* e = r.error().root_as<error::GeometryError>();
  return e != nullptr && std::holds_alternative<Kind>(*e);
}

std::string ring_text(const wuv::Result<ConcaveHull>& r) {
  if (!r) return "error: " + r.error().display();
  return wuv::text::to_readable(*r);
}

BufferedGeometryData point_set(const std::vector<Point>& points) {
  geo::BufferedPointSet set = geo::new_point_set("p", Point{}, {}, {}, false);
  for (const Point& p : points) geo::push_point(set, p);
  return geo::make_geometry<GeometryKind::PointSet>(std::move(set));
}

BufferedGeometryData tin(const std::vector<Point>& points,
                         const std::vector<geo::TriangleMesh::Primitive>& triangles) {
  geo::TriangleMesh mesh = geo::new_mesh<3>("t", Point{}, {}, {}, false);
  for (const Point& p : points) geo::push_point(mesh, p);
  for (const auto& t : triangles) geo::push_primitive(mesh, t);
  return geo::make_geometry<GeometryKind::Tin>(std::move(mesh));
}

bg::BufferedVoxet voxet() {
  return bg::new_voxet("v", Point{10, 20, 5}, bg::GridBound{{0, 0, 0}, {3, 2, 4}},
                       bg::GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}, false,
                       std::nullopt, std::nullopt);
}

std::vector<std::uint8_t> be_word(std::uint32_t w) {
  return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}

// A 2 x 2 node s-grid on the unit square; `words` are the node flag words when present.
BufferedGeometryData sgrid(std::optional<std::vector<std::uint32_t>> words,
                           std::vector<bg::FullSplitNode> split = {}) {
  auto made = bg::new_sgrid(bg::CommonData{}, bg::GridBound{{0, 0, 0}, {2, 2, 1}},
                            {{0, 0, 7}, {1, 0, 7}, {0, 1, 7}, {1, 1, 7}}, std::nullopt,
                            words.has_value(), s_grids::split_nodes::new_split_nodes(), {}, true);
  EXPECT_TRUE(made);
  if (words) {
    for (const std::uint32_t w : *words) EXPECT_TRUE(bg::push_node_flag(*made, be_word(w)));
  }
  for (auto& node : split) s_grids::split_nodes::push_split_node(made->split_nodes, node);
  return geo::make_geometry<GeometryKind::SGrid>(std::move(*made));
}

BufferedGeometryData collection(GeometryKind kind, std::vector<BufferedGeometryData> parts) {
  geo::ReadableSubdividedGeometry c{bg::CommonData{}, std::move(parts)};
  if (kind == GeometryKind::Profile) return geo::make_geometry<GeometryKind::Profile>(std::move(c));
  return geo::make_geometry<GeometryKind::SubdividedGeometry>(std::move(c));
}

// Every point of the mesh, whether a primitive uses it or not.
template <GeometryKind K>
BufferedGeometryData mesh(const std::vector<Point>& points) {
  geo::PayloadOf<K> m;
  for (const Point& p : points) geo::push_point(m, p);
  return geo::make_geometry<K>(std::move(m));
}

const std::string kSquare =
    "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [2.0, 0.0], Point2 [2.0, 2.0], Point2 [0.0, "
    "2.0], Point2 [0.0, 0.0]], k: 3 }";
const std::string kUnitSquare =
    "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [1.0, 0.0], Point2 [1.0, 1.0], Point2 [0.0, "
    "1.0], Point2 [0.0, 0.0]], k: 3 }";
const std::string kOutline =
    "ConcaveHull { ring: [Point2 [10.0, 20.0], Point2 [13.0, 20.0], Point2 [13.0, 22.0], Point2 "
    "[10.0, 22.0], Point2 [10.0, 20.0]], k: 3 }";
// A square with a point inside it; z differs everywhere and plays no part.
const std::vector<Point> kSquarePoints{{0, 0, 1}, {2, 0, 2}, {2, 2, 3}, {0, 2, 4}, {1, 1, 9}};

TEST(GeometryConcaveHull, TakesThePlanPositionsEachKindStandsFor) {
  struct Case {
    std::string name;
    BufferedGeometryData geometry;
    std::uint64_t k;
    std::uint64_t step;
    std::string expected;
  };
  const Case cases[] = {
      {"point set, z dropped", point_set(kSquarePoints), 3, 1, kSquare},
      {"tin keeps an unused vertex",
       tin({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 0}}, {{0, 1, 2}}), 3, 1,
       "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [2.0, 0.0], Point2 [5.0, 5.0], Point2 "
       "[0.0, 2.0], Point2 [0.0, 0.0]], k: 3 }"},
      {"multi-line", mesh<GeometryKind::MultiLine>(kSquarePoints), 3, 1, kSquare},
      {"tetrahedral", mesh<GeometryKind::Tetrahedral>(kSquarePoints), 3, 1, kSquare},
      {"2D section", mesh<GeometryKind::Segy2D>(kSquarePoints), 3, 1, kSquare},
      {"s-grid without flags", sgrid(std::nullopt), 3, 1, kUnitSquare},
      {"s-grid, bit 23 does not hide", sgrid(std::vector<std::uint32_t>(4, 0x00800000)), 3, 1,
       kUnitSquare},
      {"s-grid, split node replaces its node",
       sgrid(std::nullopt, {{3, Point{3, 3, 0}, {}}, {3, Point{4, 1, 0}, {}}}), 3, 1,
       "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [1.0, 0.0], Point2 [4.0, 1.0], Point2 "
       "[3.0, 3.0], Point2 [0.0, 1.0], Point2 [0.0, 0.0]], k: 3 }"},
      {"s-grid, fewer words than nodes", sgrid(std::vector<std::uint32_t>{0, 0, 0}), 3, 1,
       "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [0.0, 1.0], Point2 [1.0, 0.0], Point2 "
       "[0.0, 0.0]], k: 3 }"},
      {"s-grid, hidden node left out", sgrid(std::vector<std::uint32_t>{0, 0, 0, 0x08000000}), 3,
       1,
       "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [0.0, 1.0], Point2 [1.0, 0.0], Point2 "
       "[0.0, 0.0]], k: 3 }"},
      {"voxet, k 0", geo::make_geometry<GeometryKind::Voxet>(voxet()), 0, 0, kOutline},
      {"elevation grid, large k", geo::make_geometry<GeometryKind::ElevationGrid>(voxet()), 99,
       7, kOutline},
      {"3D cube", geo::make_geometry<GeometryKind::Segy3D>(voxet()), 5, 1, kOutline},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ring_text(geometry_concave_hull(c.geometry, c.k, c.step)), c.expected) << c.name;
}

TEST(GeometryConcaveHull, HandsBackTheHullFailures) {
  struct Case {
    std::string name;
    BufferedGeometryData geometry;
    bool not_enough; // else BrokenConcaveHull
  };
  std::vector<BufferedGeometryData> failing_parts;
  failing_parts.push_back(point_set({{0, 0, 0}, {0, 0, 5}, {0, 0, 9}}));
  failing_parts.push_back(point_set({{0, 0, 0}, {1, 1, 0}}));
  failing_parts.push_back(sgrid(std::vector<std::uint32_t>(4, 0x08000000)));
  const Case cases[] = {
      {"point set differing only in z", point_set({{1, 1, 0}, {1, 1, 1}, {1, 1, 2}}), true},
      {"point set with two positions", point_set({{0, 0, 0}, {1, 0, 0}, {1, 0, 3}}), true},
      {"empty tin", tin({}, {}), true},
      {"s-grid with every node hidden", sgrid(std::vector<std::uint32_t>(4, 0x08000000)), true},
      {"profile whose parts all fail", collection(GeometryKind::Profile, failing_parts), false},
      {"collection without parts", collection(GeometryKind::SubdividedGeometry, {}), false},
  };
  for (const Case& c : cases) {
    const auto hull = geometry_concave_hull(c.geometry, 3, 1);
    if (c.not_enough)
      EXPECT_TRUE(fails_with<error::NotEnoughPointsForConcaveHull>(hull)) << c.name;
    else
      EXPECT_TRUE(fails_with<error::BrokenConcaveHull>(hull)) << c.name;
  }
}

TEST(CollectionConcaveHull, JoinsTheRingsOfThePartsThatHaveOne) {
  std::vector<BufferedGeometryData> one_fails;
  one_fails.push_back(point_set({{7, 7, 0}, {8, 8, 0}}));
  one_fails.push_back(point_set(kSquarePoints));
  EXPECT_EQ(ring_text(geometry_concave_hull(collection(GeometryKind::Profile, one_fails), 3, 1)),
            kSquare);

  std::vector<BufferedGeometryData> inner;
  inner.push_back(point_set(kSquarePoints));
  std::vector<BufferedGeometryData> nested;
  nested.push_back(collection(GeometryKind::SubdividedGeometry, std::move(inner)));
  nested.push_back(geo::make_geometry<GeometryKind::Voxet>(voxet()));
  EXPECT_EQ(ring_text(geometry_concave_hull(collection(GeometryKind::Profile, nested), 3, 1)),
            "ConcaveHull { ring: [Point2 [0.0, 0.0], Point2 [2.0, 0.0], Point2 [10.0, 20.0], Point2 "
            "[13.0, 20.0], Point2 [13.0, 22.0], Point2 [10.0, 22.0], Point2 [0.0, 2.0], Point2 "
            "[0.0, 0.0]], k: 3 }");
}

std::string box_text(const wuv::Result<BoundingBox>& r) {
  if (!r) return "error: " + r.error().display();
  return wuv::text::to_readable(*r);
}

std::string box_text(const BoundingBox& b) { return wuv::text::to_readable(b); }

BufferedGeometryData tilted_elevation_grid() {
  bg::ElevationStore elevation{properties::Float64Store{}};
  grids::elevation_values::push(elevation, 1.0);
  grids::elevation_values::push(elevation, 2.0);
  return geo::make_geometry<GeometryKind::ElevationGrid>(
      bg::new_voxet("e", Point{}, bg::GridBound{{0, 0, 0}, {2, 2, 1}},
                    bg::GridOrientation{{1, 0, 0.5}, {0, 1, 0}, {0, 0, 1}}, {}, {}, false,
                    std::nullopt, std::move(elevation)));
}

const BoundingBox kSquareBox{{0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 8}};
const BoundingBox kVoxetBox{{10, 20, 5}, {3, 0, 0}, {0, 2, 0}, {0, 0, 4}};
const BoundingBox kUnitSquareBox{{0, 0, 7}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};

TEST(GeometryBoundingBox, GivesTheBoxEachKindStandsFor) {
  struct Case {
    std::string name;
    BufferedGeometryData geometry;
    BoundingBox expected;
  };
  std::vector<BufferedGeometryData> one_part;
  one_part.push_back(geo::make_geometry<GeometryKind::Voxet>(voxet()));
  const Case cases[] = {
      {"point set, negative coordinates", point_set({{1, 5, -2}, {3, 2, 4}, {-1, 4, 0}}),
       {{-1, 2, -2}, {4, 0, 0}, {0, 3, 0}, {0, 0, 6}}},
      {"single point: zero edges", point_set({{4, 5, 6}}), {{4, 5, 6}, {}, {}, {}}},
      {"empty point set", point_set({}), BoundingBox{}},
      {"tin counts an unused vertex",
       tin({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 1}}, {{0, 1, 2}}),
       {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 1}}},
      {"empty tin", tin({}, {}), BoundingBox{}},
      {"multi-line", mesh<GeometryKind::MultiLine>(kSquarePoints), kSquareBox},
      {"tetrahedral", mesh<GeometryKind::Tetrahedral>(kSquarePoints), kSquareBox},
      {"2D section", mesh<GeometryKind::Segy2D>(kSquarePoints), kSquareBox},
      {"s-grid", sgrid(std::nullopt), kUnitSquareBox},
      {"s-grid with split nodes",
       sgrid(std::nullopt, {{3, Point{3, 3, 0}, {}}, {3, Point{4, 1, 0}, {}}}),
       {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {0, 0, 7}}},
      {"voxet", geo::make_geometry<GeometryKind::Voxet>(voxet()), kVoxetBox},
      {"elevation grid without elevations",
       geo::make_geometry<GeometryKind::ElevationGrid>(voxet()), kVoxetBox},
      {"3D cube", geo::make_geometry<GeometryKind::Segy3D>(voxet()), kVoxetBox},
      {"profile without parts", collection(GeometryKind::Profile, {}), BoundingBox{}},
      {"one part: its box unchanged", collection(GeometryKind::SubdividedGeometry, one_part),
       kVoxetBox},
  };
  for (const Case& c : cases)
    EXPECT_EQ(box_text(geometry_bounding_box(c.geometry)), box_text(c.expected)) << c.name;
}

TEST(CollectionBoundingBox, FoldsThePartBoxesInPartOrder) {
  std::vector<BufferedGeometryData> inner;
  inner.push_back(point_set({{-5, 1, 1}}));
  std::vector<BufferedGeometryData> parts;
  parts.push_back(point_set(kSquarePoints));
  parts.push_back(geo::make_geometry<GeometryKind::Voxet>(voxet()));
  parts.push_back(collection(GeometryKind::Profile, std::move(inner)));
  EXPECT_EQ(box_text(geometry_bounding_box(collection(GeometryKind::SubdividedGeometry, parts))),
            box_text(BoundingBox{{-5, 0, 1}, {18, 0, 0}, {0, 22, 0}, {0, 0, 8}}));

  // Rotated boxes make the order of the unions show: two parallel boxes join in their own
  // frame, whose far corners stick out of the plain box around both.
  bg::BufferedVoxet rotated = voxet();
  rotated.orientation = bg::GridOrientation{{0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}};
  bg::BufferedVoxet shifted = rotated;
  shifted.metadata.origin = Point{8, 34, 5};
  std::vector<BufferedGeometryData> mixed;
  mixed.push_back(geo::make_geometry<GeometryKind::Voxet>(rotated));
  mixed.push_back(geo::make_geometry<GeometryKind::Segy3D>(shifted));
  mixed.push_back(point_set(kSquarePoints));
  const BoundingBox b0 = *geometry_bounding_box(mixed[0]);
  const BoundingBox b1 = *geometry_bounding_box(mixed[1]);
  const BoundingBox b2 = *geometry_bounding_box(mixed[2]);
  ASSERT_NE(box_text(b0.union_with(b1).union_with(b2)),
            box_text(b0.union_with(b1.union_with(b2))));
  EXPECT_EQ(box_text(geometry_bounding_box(collection(GeometryKind::Profile, mixed))),
            box_text(b0.union_with(b1).union_with(b2)));
}

TEST(GeometryBoundingBox, FailsOnlyForAnElevationGridWithTiltedCells) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(point_set(kSquarePoints));
  parts.push_back(tilted_elevation_grid());
  for (const auto& result : {geometry_bounding_box(tilted_elevation_grid()),
                             geometry_bounding_box(collection(GeometryKind::Profile, parts))}) {
    ASSERT_FALSE(result);
    const auto* e = result.error().root_as<error::GeometryError>();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::holds_alternative<error::InvalidElevationGrid>(*e));
  }
}

} // namespace
} // namespace wuv_geometry::geometry_hull
