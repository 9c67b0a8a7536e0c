// The readable texts of the geometric values, exactly as logs, spans and error reports show
// them, nested inside each other; plain form and, where nesting matters, the alternate form.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/clipping/segment_halfspace.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/plane.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"
#include "wuv_geometryhelper/types/ray.hpp"

namespace {

using wuv_geometryhelper::clipping::segment_halfspace::BoxedSegment;
using wuv_geometryhelper::clipping::segment_halfspace::Segment2;
using wuv_geometryhelper::clipping::segment_halfspace::Segment3;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;
using wuv_geometryhelper::types::plane::Plane;
using wuv_geometryhelper::types::plane::Point3;
using wuv_geometryhelper::types::plane::Vector3;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;
using wuv_geometryhelper::types::ray::BoxedRay;
using wuv_geometryhelper::types::ray::BoxedRayList;
using wuv_geometryhelper::types::ray::Ray3;
using wuv::text::to_readable;

const BoundingBox kUnitBox{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::string kUnitBoxText =
    "BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
    "v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }";

// The section segment from (0, 0) to (5, 0) over heights 0 to 10.
const BoxedSegment kSegment{
    {{0, 0}, {5, 0}}, {{0, 0, 0}, {5, 0, 0}, {0, 0, 0}, {0, 0, 10}}, {5, 0, 10}};

// A vertical ray down through the unit box.
const Ray3 kDownRay{{0.5, 0.5, 100}, {0, 0, -1}};
const BoxedRay kBoxedRay{kUnitBox, {0.5, 0.5, 0}, {0.5, 0.5, 1}, kDownRay};
const std::string kRayText =
    "Ray3 { origin: Point3 [0.5, 0.5, 100.0], direction: Vector3 [0.0, 0.0, -1.0] }";
const std::string kBoxedRayText = "BoxedRay { intersection_bbox: " + kUnitBoxText +
                                  ", intersection_min: Point { x: 0.5, y: 0.5, z: 0.0 }, "
                                  "intersection_max: Point { x: 0.5, y: 0.5, z: 1.0 }, ray: " +
                                  kRayText + " }";

TEST(GeometryTextsTest, PlainTextsNameEveryField) {
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"point", to_readable(Point{1, 2, 3}), "Point { x: 1.0, y: 2.0, z: 3.0 }"},
      {"point with the float rule's edges", to_readable(Point{0.1, -2.5e-5, 1e16}),
       "Point { x: 0.1, y: -2.5e-5, z: 1e16 }"},
      {"vec3", to_readable(Vec3{1, 0, 0}), "Vec3 { u: 1.0, v: 0.0, w: 0.0 }"},
      {"box", to_readable(kUnitBox), kUnitBoxText},
      {"point2", to_readable(Point2{0.5, -2}), "Point2 [0.5, -2.0]"},
      {"point3", to_readable(Point3{0, 0, 100}), "Point3 [0.0, 0.0, 100.0]"},
      {"vector3", to_readable(Vector3{0, 0, -1}), "Vector3 [0.0, 0.0, -1.0]"},
      {"polygon", to_readable(Polygon{{{0, 0}, {1, 0}, {1, 1}}}),
       "Polygon { points: [Point2 [0.0, 0.0], Point2 [1.0, 0.0], Point2 [1.0, 1.0]] }"},
      {"polygon without points", to_readable(Polygon{}), "Polygon { points: [] }"},
      {"segment2", to_readable(kSegment.segment),
       "Segment2 { origin: Point2 [0.0, 0.0], destination: Point2 [5.0, 0.0] }"},
      {"segment3", to_readable(Segment3{{0, 0, 0}, {1, 1, 1}}),
       "Segment3 { first: Point { x: 0.0, y: 0.0, z: 0.0 }, second: Point { x: 1.0, y: 1.0, "
       "z: 1.0 } }"},
      {"boxed segment", to_readable(kSegment),
       "BoxedSegment { segment: Segment2 { origin: Point2 [0.0, 0.0], destination: Point2 [5.0, "
       "0.0] }, bbox: BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 5.0, v: "
       "0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 0.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 10.0 } "
       "}, apex: Point { x: 5.0, y: 0.0, z: 10.0 } }"},
      {"ray", to_readable(kDownRay), kRayText},
      {"boxed ray, fields in declaration order", to_readable(kBoxedRay), kBoxedRayText},
      {"boxed ray list, first entry empty", to_readable(BoxedRayList{{std::nullopt, kBoxedRay}}),
       "[None, " + kBoxedRayText + "]"},
      {"empty boxed ray list", to_readable(BoxedRayList{}), "[]"},
      {"polygon set with height",
       to_readable(ExtensiblePolygons{{Polygon{{{0, 0}, {1, 0}, {0, 0}}}}, {PolygonType::Outer},
                                      {{0, 10}}}),
       "ExtensiblePolygons { polygons: [Polygon { points: [Point2 [0.0, 0.0], Point2 [1.0, "
       "0.0], Point2 [0.0, 0.0]] }], polygon_types: [Outer], height: Some((0.0, 10.0)) }"},
      {"polygon set with a hole, no height",
       to_readable(ExtensiblePolygons{{Polygon{}, Polygon{}},
                                      {PolygonType::Outer, PolygonType::Inner},
                                      std::nullopt}),
       "ExtensiblePolygons { polygons: [Polygon { points: [] }, Polygon { points: [] }], "
       "polygon_types: [Outer, Inner], height: None }"},
      {"plane", to_readable(Plane{{0, 0, -1}, 5}), "Plane { n: Vector3 [0.0, 0.0, -1.0], d: 5.0 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(GeometryTextsTest, AlternateFormIndentsNestedBoxesTwoLevels) {
  // The box's Point and Vec3 fields sit at eight spaces, their coordinates at twelve.
  const auto vec = [](const char* field, const char* u, const char* v, const char* w) {
    return std::string("        ") + field + ": Vec3 {\n            u: " + u +
           ",\n            v: " + v + ",\n            w: " + w + ",\n        },\n";
  };
  const std::string expected = "BoxedSegment {\n"
                               "    segment: Segment2 {\n"
                               "        origin: Point2 [\n"
                               "            0.0,\n"
                               "            0.0,\n"
                               "        ],\n"
                               "        destination: Point2 [\n"
                               "            5.0,\n"
                               "            0.0,\n"
                               "        ],\n"
                               "    },\n"
                               "    bbox: BoundingBox {\n"
                               "        o: Point {\n"
                               "            x: 0.0,\n"
                               "            y: 0.0,\n"
                               "            z: 0.0,\n"
                               "        },\n" +
                               vec("u", "5.0", "0.0", "0.0") + vec("v", "0.0", "0.0", "0.0") +
                               vec("w", "0.0", "0.0", "10.0") +
                               "    },\n"
                               "    apex: Point {\n"
                               "        x: 5.0,\n"
                               "        y: 0.0,\n"
                               "        z: 10.0,\n"
                               "    },\n"
                               "}";
  EXPECT_EQ(to_readable(kSegment, true), expected);
}

TEST(GeometryTextsTest, BoxedRayListsShowEntriesWithoutSome) {
  // Plain optional rays, by contrast, keep the wrapper.
  const std::vector<std::optional<Ray3>> rays{std::nullopt, kDownRay};
  EXPECT_EQ(to_readable(rays), "[None, Some(" + kRayText + ")]");

  EXPECT_EQ(to_readable(BoxedRayList{{std::nullopt}}, true), "[\n    None,\n]");
  const std::string list = to_readable(BoxedRayList{{std::nullopt, kBoxedRay}}, true);
  EXPECT_TRUE(list.starts_with("[\n"
                               "    None,\n"
                               "    BoxedRay {\n"
                               "        intersection_bbox: BoundingBox {\n"
                               "            o: Point {\n"
                               "                x: 0.0,\n"))
      << list;
  EXPECT_TRUE(list.ends_with("        ray: Ray3 {\n"
                             "            origin: Point3 [\n"
                             "                0.5,\n"
                             "                0.5,\n"
                             "                100.0,\n"
                             "            ],\n"
                             "            direction: Vector3 [\n"
                             "                0.0,\n"
                             "                0.0,\n"
                             "                -1.0,\n"
                             "            ],\n"
                             "        },\n"
                             "    },\n"
                             "]"))
      << list;
}

} // namespace
