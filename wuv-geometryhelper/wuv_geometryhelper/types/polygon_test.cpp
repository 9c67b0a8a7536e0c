#include "wuv_geometryhelper/types/polygon.hpp"

#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::types::polygon;

Polygon square(double x, double y, double size) {
  return Polygon{{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}, {x, y}}};
}

BoundingBox aligned(Point o, double dx, double dy, double dz) {
  return {o, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }

TEST(PolygonTest, ClassifiesRingsByNesting) {
  const auto one = ExtensiblePolygons::make({square(0, 0, 10)}, std::nullopt);
  EXPECT_EQ(one.polygon_types, std::vector{PolygonType::Outer});
  const auto nested =
      ExtensiblePolygons::make({square(0, 0, 10), square(2, 2, 2), square(2.5, 2.5, 1)}, {{0, 5}});
  EXPECT_EQ(nested.polygon_types,
            (std::vector{PolygonType::Outer, PolygonType::Inner, PolygonType::Outer}));
  EXPECT_EQ(nested.height, (HeightRange{0, 5}));
  // Overlapping rings cross each other: neither contains the other.
  const auto overlapping = ExtensiblePolygons::make({square(0, 0, 10), square(5, 5, 10)}, std::nullopt);
  EXPECT_EQ(overlapping.polygon_types, (std::vector{PolygonType::Outer, PolygonType::Outer}));
  EXPECT_EQ(ExtensiblePolygons::make({}, std::nullopt).polygon_types.size(), 0u);
}

TEST(PolygonTest, PointContainmentFollowsTheEvenOddRule) {
  const ExtensiblePolygons set{{square(0, 0, 10), square(2, 2, 2)},
                               {PolygonType::Outer, PolygonType::Inner},
                               std::nullopt};
  const struct {
    Point p;
    bool inside;
    bool strictly;
  } cases[] = {
      {{5, 5, 0}, true, true},   {{3, 3, 0}, false, false}, {{2, 3, 0}, true, false},
      {{0, 5, 0}, true, false},  {{11, 5, 0}, false, false}, {{5, 5, 1e300}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set.contains_point(c.p), c.inside) << text(c.p);
    EXPECT_EQ(set.contains_point_strictly(c.p), c.strictly) << text(c.p);
  }
  ExtensiblePolygons ranged = set;
  ranged.height = HeightRange{0, 100};
  EXPECT_TRUE(ranged.contains_point({5, 5, 100}));
  EXPECT_FALSE(ranged.contains_point({5, 5, 100.000001}));
  EXPECT_FALSE(ranged.contains_point_strictly({5, 5, 100}));
  EXPECT_TRUE(ranged.contains_point_strictly({5, 5, 50}));
  // Fewer types than rings: the extra rings take no part in point tests.
  ExtensiblePolygons short_types = set;
  short_types.polygon_types.pop_back();
  EXPECT_TRUE(short_types.contains_point({3, 3, 0}));
  EXPECT_FALSE((ExtensiblePolygons{{square(0, 0, 10)}, {}, std::nullopt}.contains_point({5, 5, 0})));
}

TEST(PolygonTest, BoxesInsideHolesNeitherContainedNorIntersecting) {
  const ExtensiblePolygons set{{square(0, 0, 10), square(2, 2, 4)},
                               {PolygonType::Outer, PolygonType::Inner},
                               std::nullopt};
  const struct {
    BoundingBox box;
    bool contained;
    bool intersecting;
  } cases[] = {
      {aligned({7, 7, 0}, 1, 1, 1), true, true},
      {aligned({3, 3, 0}, 1, 1, 1), false, false},   // in the hole
      {aligned({9, 5, 0}, 2, 1, 1), false, true},    // straddles the outer boundary
      {aligned({5, 3, 0}, 2, 1, 1), false, true},    // straddles the hole's boundary
      {aligned({20, 20, 0}, 1, 1, 1), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set.contains(c.box), c.contained) << text(c.box);
    EXPECT_EQ(set.intersects(c.box), c.intersecting) << text(c.box);
  }
  // Box tests look at every ring, whatever the types say.
  ExtensiblePolygons short_types = set;
  short_types.polygon_types.pop_back();
  EXPECT_FALSE(short_types.intersects(aligned({3, 3, 0}, 1, 1, 1)));
  EXPECT_FALSE(ExtensiblePolygons{}.intersects(aligned({3, 3, 0}, 1, 1, 1)));
}

TEST(PolygonTest, PointsAndEnclosingBox) {
  const ExtensiblePolygons set{{square(0, 0, 10)}, {PolygonType::Outer}, HeightRange{5, 7}};
  EXPECT_EQ(set.bounding_box(), aligned({0, 0, 5}, 10, 10, 2));
  EXPECT_EQ(ExtensiblePolygons{}.bounding_box(), BoundingBox{});
  const auto points = set.points();
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[2], (Point{10, 10, 0}));
}

TEST(PolygonTest, OverlapOfTwoSets) {
  const auto a = ExtensiblePolygons::make({square(0, 0, 10)}, std::nullopt);
  EXPECT_TRUE(a.intersects_polygons(ExtensiblePolygons::make({square(10, 0, 10)}, std::nullopt)));
  EXPECT_FALSE(a.intersects_polygons(ExtensiblePolygons::make({square(10.001, 0, 10)}, std::nullopt)));
  // A cross: no vertex of either lies in the other, only the edges cross.
  const Polygon wide{{{-5, 4}, {15, 4}, {15, 6}, {-5, 6}, {-5, 4}}};
  const Polygon tall{{{4, -5}, {6, -5}, {6, 15}, {4, 15}, {4, -5}}};
  const auto w = ExtensiblePolygons::make({wide}, std::nullopt);
  const auto t = ExtensiblePolygons::make({tall}, std::nullopt);
  EXPECT_TRUE(w.intersects_polygons(t));
  // Height ranges that touch overlap; apart they do not.
  const auto low = ExtensiblePolygons::make({square(0, 0, 10)}, {{0, 5}});
  EXPECT_TRUE(low.intersects_polygons(ExtensiblePolygons::make({square(0, 0, 10)}, {{5, 9}})));
  EXPECT_FALSE(low.intersects_polygons(ExtensiblePolygons::make({square(0, 0, 10)}, {{6, 9}})));
}

TEST(PolygonTest, AreaContainment) {
  const auto big = ExtensiblePolygons::make({square(0, 0, 10)}, {{0, 10}});
  const auto small = ExtensiblePolygons::make({square(2, 2, 2)}, {{1, 2}});
  EXPECT_TRUE(big.contains_area({small}));
  EXPECT_FALSE(small.contains_area({big}));
  EXPECT_FALSE(big.contains_area({ExtensiblePolygons::make({square(2, 2, 2)}, std::nullopt)}));
  EXPECT_FALSE(big.contains_area({ExtensiblePolygons::make({square(5, 5, 10)}, {{1, 2}})}));
  EXPECT_TRUE(big.contains_area({ExtensiblePolygons{{}, {}, HeightRange{1, 2}}}));
  EXPECT_TRUE(big.contains_area({aligned({1, 1, 1}, 2, 2, 2)}));
  EXPECT_FALSE(big.contains_area({aligned({1, 1, 9}, 2, 2, 2)}));

  const BoundingBox box = aligned({0, 0, 0}, 10, 10, 10);
  EXPECT_TRUE(box.contains_area({small}));
  EXPECT_FALSE(box.contains_area({ExtensiblePolygons::make({square(2, 2, 2)}, {{-1, 2}})}));
  EXPECT_FALSE(box.contains_area({ExtensiblePolygons::make({square(9, 9, 2)}, std::nullopt)}));
  EXPECT_TRUE(box.contains_area({aligned({1, 1, 1}, 1, 1, 1)}));
  EXPECT_EQ(text(AreaShape{aligned({0, 0, 0}, 0, 0, 0)}).substr(0, 16), "Box(BoundingBox ");
}

TEST(PolygonTest, LockRingValidity) {
  const Polygon bow_tie{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}};
  const struct {
    std::vector<Polygon> rings;
    bool invalid;
  } cases[] = {
      {{bow_tie}, true},
      {{square(0, 0, 1), square(5, 5, 1)}, false},
      {{square(0, 0, 10), square(2, 2, 2)}, false},
      {{square(0, 0, 10), square(5, 5, 10)}, true},
      {{square(0, 0, 10), square(0, 0, 10)}, false},
      {{Polygon{}, Polygon{{{1, 1}}}, Polygon{{{1, 1}, {2, 2}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(polygons_self_intersect(c.rings), c.invalid) << text(c.rings);
}

TEST(PolygonTest, RingCrossingIgnoresTouchingAndShortRings) {
  const Polygon a = square(0, 0, 10);
  EXPECT_FALSE(polygon_edges_cross(a.points, square(10, 0, 10).points)); // shared edge
  EXPECT_TRUE(polygon_edges_cross(a.points, square(5, 5, 10).points));
  EXPECT_FALSE(polygon_edges_cross(a.points, std::vector<Point2>{{5, 5}}));
  EXPECT_FALSE(polygon_edges_cross(std::vector<Point2>{}, a.points));
}

TEST(PolygonTest, SpatialAreaDispatchesToBoxOrSet) {
  const auto box = make_spatial_area(aligned({0, 0, 0}, 1, 1, 1));
  const auto set = make_spatial_area(ExtensiblePolygons::make({square(0, 0, 10)}, {{0, 1}}));
  EXPECT_TRUE(box->contains_point({1, 1, 1}));
  EXPECT_FALSE(box->contains_point_strictly({1, 1, 1}));
  EXPECT_EQ(box->points().size(), 8u);
  EXPECT_EQ(box->intersects(aligned({0.5, 0.5, 0.5}, 1, 1, 1)), true);
  EXPECT_TRUE(set->contains(aligned({1, 1, 0}, 1, 1, 1)));
  EXPECT_EQ(set->intersects(aligned({20, 1, 0}, 1, 1, 1)), false);
  EXPECT_EQ(set->bounding_box(), aligned({0, 0, 0}, 10, 10, 1));
  EXPECT_EQ(text(*set).substr(0, 29), "ExtensiblePolygons { polygons");
}

} // namespace
