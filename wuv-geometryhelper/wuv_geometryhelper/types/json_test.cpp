#include "wuv_geometryhelper/types/json.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometryhelper::types::json;

template <class T>
std::string error_of(const wuv::Result<T>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value()) return {};
  EXPECT_TRUE(r.error().template root_is<JsonError>());
  return r.error().display();
}

const ExtensiblePolygons kUnitSquare{
    {Polygon{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}}, {PolygonType::Outer}, {{0, 5}}};

TEST(JsonTest, WritesCompactFormsWithFixedKeyOrder) {
  EXPECT_EQ(to_json(kUnitSquare),
            R"({"polygons":[{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":1.0,"y":1.0},)"
            R"({"x":0.0,"y":1.0},{"x":0.0,"y":0.0}]}],"polygon_types":["Outer"],"height":[0.0,5.0]})");
  EXPECT_EQ(to_json(ExtensiblePolygons{}), R"({"polygons":[],"polygon_types":[],"height":null})");
  const BoundingBox box{{std::numeric_limits<double>::quiet_NaN(), 0.1 + 0.2, -0.0},
                        {1, 0, 0}, {0, 2.5, 0}, {0, 0, std::numeric_limits<double>::infinity()}};
  const std::string text = to_json(box);
  EXPECT_EQ(text, R"({"o":{"x":null,"y":0.30000000000000004,"z":-0.0},"u":{"u":1.0,"v":0.0,"w":0.0},)"
                  R"("v":{"u":0.0,"v":2.5,"w":0.0},"w":{"u":0.0,"v":0.0,"w":null}})");
  EXPECT_EQ(error_of(read_bounding_box(text)), "invalid type: null, expected f64");
  EXPECT_EQ(to_json(PolygonType::Inner), "\"Inner\"");
}

TEST(JsonTest, RoundTripsEveryType) {
  const BoundingBox box{{1.5, -2, 1e-300}, {1e20, 0, 0}, {0, 3, 0}, {0, 0, 0.1}};
  EXPECT_EQ(read_bounding_box(to_json(box)), box);
  EXPECT_EQ(read_extensible_polygons(to_json(kUnitSquare)), kUnitSquare);
  const ExtensiblePolygons no_height{{Polygon{}}, {PolygonType::Inner}, std::nullopt};
  EXPECT_EQ(read_extensible_polygons(to_json(no_height)), no_height);
  EXPECT_EQ(read_point2(to_json(Point2{3, 4})), (Point2{3, 4}));
  EXPECT_EQ(read_polygon(to_json(kUnitSquare.polygons[0])), kUnitSquare.polygons[0]);
}

TEST(JsonTest, ReadsObjectAndArrayForms) {
  EXPECT_EQ(read_point(R"( {"z": 3, "x": 1, "y": 2, "label": "a"})"), (Point{1, 2, 3}));
  EXPECT_EQ(read_point("[1, 2, 3]"), (Point{1, 2, 3}));
  EXPECT_EQ(read_point(R"({"x":1,"y":2,"z":3,"label":{"deep":[1,{"x":9}]},"label":0})"),
            (Point{1, 2, 3}));
  EXPECT_EQ(read_bounding_box(R"([[0,0,0],{"w":0,"v":0,"u":1},[0,1,0],[0,0,1]])"),
            (BoundingBox{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(read_polygon(R"([[[1,2],{"y":4,"x":3}]])"), (Polygon{{{1, 2}, {3, 4}}}));
  const auto set = read_extensible_polygons(R"({"polygons":[],"polygon_types":[],"height":[0,5]})");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->height, (std::pair{0.0, 5.0}));
  EXPECT_EQ(read_extensible_polygons(R"([[],["Inner"],null])"),
            (ExtensiblePolygons{{}, {PolygonType::Inner}, std::nullopt}));
}

TEST(JsonTest, RefusesMalformedValues) {
  EXPECT_EQ(error_of(read_point("[1, 2]")), "invalid length 2, expected struct Point with 3 elements");
  EXPECT_EQ(error_of(read_point("\"x\"")), "invalid type: string \"x\", expected struct Point");
  EXPECT_EQ(error_of(read_vec3(R"({"u": 1, "v": 0})")), "missing field `w`");
  // Edge vectors stored with a point's component names read as well.
  const auto named_like_a_point = read_vec3(R"({"x": 1, "y": 2, "z": -3})");
  ASSERT_TRUE(named_like_a_point) << named_like_a_point.error().full();
  EXPECT_EQ(*named_like_a_point, (Vec3{1, 2, -3}));
  EXPECT_EQ(error_of(read_vec3(R"({"x": 1, "y": 2})")), "missing field `z`");
  EXPECT_EQ(error_of(read_vec3(R"({"u": 1, "u": 2, "v": 0, "w": 0})")), "duplicate field `u`");
  EXPECT_EQ(error_of(read_vec3("[1, 2, 3, 4]")), "invalid length 4, expected struct Vec3 with 3 elements");
  EXPECT_EQ(error_of(read_bounding_box("[1]")),
            "invalid length 1, expected struct BoundingBox with 4 elements");
  EXPECT_EQ(error_of(read_point2("true")), "invalid type: boolean `true`, expected struct Point2");
  EXPECT_EQ(error_of(read_point2("[1]")), "invalid length 1, expected struct Point2 with 2 elements");
  EXPECT_EQ(error_of(read_polygon("[]")), "invalid length 0, expected struct Polygon with 1 element");
  EXPECT_EQ(error_of(read_polygon("7")), "invalid type: integer `7`, expected struct Polygon");
  EXPECT_EQ(error_of(read_extensible_polygons("{}")), "missing field `polygons`");
  EXPECT_EQ(error_of(read_extensible_polygons("[[], []]")),
            "invalid length 2, expected struct ExtensiblePolygons with 3 elements");
  EXPECT_EQ(error_of(read_extensible_polygons(R"({"polygons":[],"polygon_types":["Outer","Hole"],"height":null})")),
            "unknown variant `Hole`, expected `Outer` or `Inner`");
  EXPECT_EQ(error_of(read_extensible_polygons(R"({"polygons":[],"polygon_types":[],"height":[1]})")),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(error_of(read_point(R"({"x":"1","y":2,"z":3})")), "invalid type: string \"1\", expected f64");
  EXPECT_FALSE(read_point("[1, 2, 3] trailing").has_value());
  EXPECT_FALSE(read_point("").has_value());
  EXPECT_FALSE(read_point("[1, 2, 3").has_value());
  EXPECT_EQ(error_of(read_point(std::string(200, '[') + std::string(200, ']'))),
            "recursion limit exceeded");
}

} // namespace
