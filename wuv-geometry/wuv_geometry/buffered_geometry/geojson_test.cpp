#include "wuv_geometry/buffered_geometry/geojson.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/attribute_key.hpp"

namespace wuv_geometry::buffered_geometry::mesh {
namespace {

using geometry::SegmentMesh;
using Seg = std::array<std::uint64_t, 2>;

AttributeEntry shape(types::TypedAttributeValue v) { return {purpose::ShapeType{}, std::move(v)}; }
AttributeEntry custom(std::string key, types::TypedAttributeValue v) {
  return {purpose::Custom{std::move(key)}, std::move(v)};
}

// Square corners 0..3 with heights, and a second square 4..7 away from it.
SegmentMesh outline(const std::vector<Seg>& segments, std::vector<AttributeEntry> attributes) {
  SegmentMesh m = geometry::new_mesh<2>("hull", Point{}, {}, std::move(attributes), false);
  for (const Point& p : {Point{0, 0, 9}, Point{1, 0, 9}, Point{1, 1, 9}, Point{0, 1, 9},
                         Point{5, 5, 0}, Point{6, 5, 0}, Point{6, 6, 0}, Point{5, 6, 0}})
    geometry::push_point(m, p);
  for (const Seg& s : segments) geometry::push_primitive(m, s);
  return m;
}

struct ShapeCase {
  std::string name;
  std::vector<Seg> segments;
  std::vector<AttributeEntry> attributes;
  std::string geometry; // compact JSON, members in byte order
};

class LineMeshToFeature : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LineMeshToFeature, GivesTheGeometry) {
  const ShapeCase& c = GetParam();
  const Feature f = line_mesh_to_feature(outline(c.segments, c.attributes));
  EXPECT_EQ(feature_to_json(f)["geometry"].dump(), c.geometry);
  EXPECT_EQ(f.id, "hull");
}

const types::TypedAttributeValue kPolygon = std::string("polygon");

INSTANTIATE_TEST_SUITE_P(
    Cases, LineMeshToFeature,
    ::testing::Values(
        ShapeCase{"connected_segments_one_line",
                  {{0, 1}, {1, 2}, {2, 3}},
                  {},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0]]],"type":"MultiLineString"})"},
        ShapeCase{"separate_segments",
                  {{0, 1}, {2, 3}},
                  {},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0]],[[1.0,1.0],[0.0,1.0]]],"type":"MultiLineString"})"},
        ShapeCase{"unchained_order_breaks",
                  {{1, 2}, {0, 1}},
                  {},
                  R"({"coordinates":[[[1.0,0.0],[1.0,1.0]],[[0.0,0.0],[1.0,0.0]]],"type":"MultiLineString"})"},
        ShapeCase{"closed_polygon_unchanged",
                  {{0, 1}, {1, 2}, {2, 0}},
                  {shape(kPolygon)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],"type":"Polygon"})"},
        ShapeCase{"open_polygon_closed",
                  {{0, 1}, {1, 2}},
                  {shape(kPolygon)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],"type":"Polygon"})"},
        ShapeCase{"two_outlines_multi_polygon",
                  {{0, 1}, {1, 2}, {2, 0}, {4, 5}, {5, 6}},
                  {shape(kPolygon)},
                  R"({"coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],[[[5.0,5.0],[6.0,5.0],[6.0,6.0],[5.0,5.0]]]],"type":"MultiPolygon"})"},
        ShapeCase{"short_pieces_dropped_from_polygons",
                  {{0, 1}, {1, 2}, {4, 5}},
                  {shape(kPolygon)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],"type":"Polygon"})"},
        ShapeCase{"single_segment_polygon_stays_line",
                  {{0, 1}},
                  {shape(kPolygon)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0]]],"type":"MultiLineString"})"},
        ShapeCase{"capital_p_is_not_polygon",
                  {{0, 1}, {1, 2}},
                  {shape(std::string("Polygon"))},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0]]],"type":"MultiLineString"})"},
        ShapeCase{"non_text_shape_is_not_polygon",
                  {{0, 1}, {1, 2}},
                  {shape(true)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0]]],"type":"MultiLineString"})"},
        ShapeCase{"first_shape_attribute_decides",
                  {{0, 1}, {1, 2}},
                  {shape(std::string("line")), shape(kPolygon)},
                  R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0]]],"type":"MultiLineString"})"},
        ShapeCase{"no_segments", {}, {}, R"({"coordinates":[],"type":"MultiLineString"})"}),
    [](const auto& info) { return info.param.name; });

TEST(LineMeshToFeature, NoAttributesGiveNoProperties) {
  EXPECT_FALSE(line_mesh_to_feature(outline({{0, 1}}, {})).properties);
  EXPECT_FALSE(
      line_mesh_to_feature(outline({{0, 1}}, {custom("a", types::NotSet{})})).properties);
  EXPECT_EQ(feature_to_json(line_mesh_to_feature(outline({{0, 1}}, {}))).dump(),
            R"({"geometry":{"coordinates":[[[0.0,0.0],[1.0,0.0]]],"type":"MultiLineString"},)"
            R"("id":"hull","properties":null,"type":"Feature"})");
}

TEST(LineMeshToFeature, PropertiesSkipNotSetAndSortKeys) {
  const Feature f = line_mesh_to_feature(outline(
      {{0, 1}}, {custom("z", std::int64_t{-4}), custom("gone", types::NotSet{}),
                 shape(std::string("line")), custom("a", 1.5)}));
  ASSERT_TRUE(f.properties);
  EXPECT_EQ(f.properties->dump(), R"({"a":1.5,"shapetype":"line","z":-4})");
}

TEST(AttributesToProperties, WritesEveryValueKind) {
  const std::vector<AttributeEntry> entries{
      custom("nan", std::nan("")),
      custom("inf", -INFINITY),
      custom("color", types::Color{0.2F, 1.0F, 0.5F, 0.0F}),
      custom("clamped", types::Color{1.0F, 2.0F, -1.0F, NAN}),
      custom("flag", false),
      custom("unset", types::NotSet{}),
      custom("t0", wuv::Timestamp{0, 0}),
      custom("tms", wuv::Timestamp{1, 250'000'000}),
      custom("tus", wuv::Timestamp{1, 250'001'000}),
      custom("tns", wuv::Timestamp{1, 1}),
      custom("dup", std::string("first")),
      custom("dup", std::string("second")),
  };
  const auto object = attributes_to_properties(entries);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->dump(),
            R"({"clamped":"#ff0000","color":"#ff8000","dup":"second","flag":false,"inf":null,)"
            R"("nan":null,"t0":"1970-01-01T00:00:00+00:00","tms":"1970-01-01T00:00:01.250+00:00",)"
            R"("tns":"1970-01-01T00:00:01.000000001+00:00","tus":"1970-01-01T00:00:01.250001+00:00",)"
            R"("unset":null})");
  EXPECT_FALSE(attributes_to_properties({}));
}

TEST(AttributesToProperties, UsesTheReservedKeyTexts) {
  const std::vector<AttributeEntry> entries{{purpose::Color{}, std::string("x")},
                                            {purpose::ShapeType{}, std::string("polygon")}};
  EXPECT_EQ(attributes_to_properties(entries)->dump(),
            fmt::format(R"({{"{}":"x","shapetype":"polygon"}})",
                        attribute_key::key_text(purpose::Color{})));
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::mesh
