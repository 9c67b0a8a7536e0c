#include "wuv_geometryhelper/clipping/polygons.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::clipping::polygons;
using wuv_geometryhelper::types::bounding_box::NonParallelBoundingBoxError;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;
using wuv_geometryhelper::types::polygon::HeightRange;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

std::string text(const auto& v) { return fmt::format("{}", wuv::dbg(v)); }

// Axis-aligned box with its origin at (x, y, z) and edges dx, dy, dz.
BoundingBox aligned(double x, double y, double z, double dx, double dy, double dz) {
  return {{x, y, z}, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

Polygon square(double x0, double y0, double x1, double y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}

AreaShape polygons(std::vector<Polygon> rings, std::optional<HeightRange> height) {
  return {ExtensiblePolygons::make(std::move(rings), height)};
}

ExtensiblePolygons expected_set(std::vector<Polygon> rings, std::vector<PolygonType> types,
                                HeightRange height) {
  return {std::move(rings), std::move(types), height};
}

TEST(ClipAreaToBoxTest, ClipsPolygonSetsToTheBoxFootprintAndHeight) {
  const BoundingBox unit = aligned(0, 0, 0, 1, 1, 1);
  const BoundingBox tall = aligned(0, 0, 0, 1, 1, 5);
  const BoundingBox clockwise{{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Polygon unit_footprint{{{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}};
  const struct {
    const char* name;
    AreaShape area;
    BoundingBox box;
    std::optional<ExtensiblePolygons> expected;
  } cases[] = {
      {"rings outside the plan view", polygons({square(10, 10, 12, 12)}, std::nullopt), unit,
       std::nullopt},
      {"height range above the box", polygons({square(-5, -5, 5, 5)}, HeightRange{10, 20}),
       tall, std::nullopt},
      {"footprint inside the square", polygons({square(-5, -5, 5, 5)}, std::nullopt), unit,
       expected_set({unit_footprint}, {PolygonType::Outer}, {0, 1})},
      {"footprint beside a hole, height cut to the box",
       polygons({square(-5, -5, 5, 5), square(2, 2, 3, 3)}, HeightRange{-1, 10}), tall,
       expected_set({unit_footprint}, {PolygonType::Outer}, {0, 5})},
      // The set's height range does not hold the box, so the ring is clipped instead.
      {"box taller than the set", polygons({square(-5, -5, 5, 5)}, HeightRange{-1, 3}), tall,
       expected_set({square(0, 0, 1, 1)}, {PolygonType::Outer}, {0, 3})},
      {"footprint in the ring, no height range", polygons({square(-5, -5, 5, 5)}, std::nullopt),
       tall, expected_set({unit_footprint}, {PolygonType::Outer}, {0, 5})},
      {"touching the window from outside", polygons({square(1, 0, 2, 1)}, std::nullopt), unit,
       std::nullopt},
      {"clockwise window keeps nothing",
       polygons({square(-0.5, -0.5, 0.5, 0.5)}, std::nullopt), clockwise, std::nullopt},
      {"clockwise window, footprint inside", polygons({square(-5, -5, 5, 5)}, std::nullopt),
       clockwise,
       expected_set({Polygon{{{0, 1}, {-1, 1}, {-1, 0}, {0, 0}, {0, 1}}}}, {PolygonType::Outer},
                    {0, 1})},
      {"corner overlap", polygons({square(0.5, 0.5, 2.5, 2.5)}, HeightRange{0.5, 7}), tall,
       expected_set({square(0.5, 0.5, 1, 1)},
                    {PolygonType::Outer}, {0.5, 5})},
      {"hole reaching out of the box",
       polygons({square(-5, -5, 5, 5), square(0.5, -1, 2, 0.5)}, std::nullopt), unit,
       expected_set({square(0, 0, 1, 1), square(0.5, 0, 1, 0.5)},
                    {PolygonType::Outer, PolygonType::Inner}, {0, 1})},
  };
  for (const auto& c : cases) {
    const auto clipped = clip_area_to_box(c.area, c.box);
    ASSERT_TRUE(clipped.has_value()) << c.name << ": " << clipped.error().display();
    std::optional<ExtensiblePolygons> got;
    if (*clipped) got = std::get<ExtensiblePolygons>((*clipped)->shape);
    EXPECT_EQ(text(got), text(c.expected)) << c.name;
  }
}

TEST(ClipAreaToBoxTest, RefusesShortRingsOnlyWhenClipping) {
  const BoundingBox unit = aligned(0, 0, 0, 1, 1, 1);
  const Polygon two_points{{{0.5, 0.5}, {0.7, 0.5}}};
  const Polygon far_two_points{{{20, 20}, {21, 20}}};

  const auto clipped = clip_area_to_box(polygons({square(0.5, 0.5, 2, 2), two_points}, {}), unit);
  ASSERT_FALSE(clipped.has_value());
  EXPECT_EQ(clipped.error().display(), "Can't clip polygons with less than 3 points.");

  // The footprint lies inside the square and the short ring does not meet it, so the set
  // is answered without clipping any ring.
  const auto shortcut =
      clip_area_to_box(polygons({square(-5, -5, 5, 5), far_two_points}, {}), unit);
  ASSERT_TRUE(shortcut.has_value());
  ASSERT_TRUE(shortcut->has_value());
}

TEST(ClipAreaToBoxTest, IntersectsBoxAreas) {
  const BoundingBox unit = aligned(0, 0, 0, 1, 1, 1);
  const struct {
    const char* name;
    BoundingBox area;
    std::optional<BoundingBox> expected;
  } cases[] = {
      {"overlap", aligned(0.5, 0.5, 0.5, 2, 2, 2), aligned(0.5, 0.5, 0.5, 0.5, 0.5, 0.5)},
      {"disjoint", aligned(3, 3, 3, 1, 1, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto clipped = clip_area_to_box(AreaShape{c.area}, unit);
    ASSERT_TRUE(clipped.has_value()) << c.name;
    std::optional<BoundingBox> got;
    if (*clipped) got = std::get<BoundingBox>((*clipped)->shape);
    EXPECT_EQ(text(got), text(c.expected)) << c.name;
  }

  const BoundingBox turned{{0.5, 0.5, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}};
  const auto refused = clip_area_to_box(AreaShape{turned}, unit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().root_is<NonParallelBoundingBoxError>());
}

} // namespace
