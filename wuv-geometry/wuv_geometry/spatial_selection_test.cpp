#include "wuv_geometry/spatial_selection.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometry::spatial_selection;
namespace srs = wuv_geometryhelper::types::srs_params;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

const BoundingBox kBox{{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The failure text of a read, or "ok" when it succeeded.
template <class T>
std::string outcome(const wuv::Result<T>& r) {
  if (r.has_value()) return "ok";
  EXPECT_TRUE(r.error().template root_is<JsonError>());
  return r.error().display();
}

TEST(SpatialSelectionTest, ReadsEverySelectionForm) {
  const struct {
    std::string text;
    SpatialSelection expected;
  } cases[] = {
      {R"("TakeAll")", selection::TakeAll{}},
      {R"( {"TakeAll": null} )", selection::TakeAll{}},
      {R"({"BBox": {"w": [0, 0, 1], "v": [0, 1, 0], "u": [1, 0, 0], "o": [5, 5, 5]}})",
       selection::BBox{kBox}},
      {R"({"BBox": [[5, 5, 5], [1, 0, 0], [0, 1, 0], [0, 0, 1]]})", selection::BBox{kBox}},
      {R"({"BBox": {"o": {"x": 5, "y": 5, "z": 5}, "u": [1, 0, 0], "v": [0, 1, 0],
                    "w": {"u": 0, "v": 0, "w": 1}, "note": {"o": 1}}})",
       selection::BBox{kBox}},
      {R"({"Polygons": {"polygons": [{"points": [[0, 0], [1, 0], [0, 1]]}],
                        "polygon_types": ["Outer"], "height": [-1, 2.5]}})",
       selection::Polygons{{{Polygon{{{0, 0}, {1, 0}, {0, 1}}}}, {PolygonType::Outer}, {{-1, 2.5}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_spatial_selection(c.text), c.expected) << c.text;
}

TEST(SpatialSelectionTest, ReadsReferenceSystemsAndThresholds) {
  const struct {
    std::string text;
    SrsParams expected;
  } cases[] = {
      {R"({"variant": {"Epsg": 4326}, "axis_mapping": "TraditionalGisOrder"})",
       {srs::Epsg{4326}, AxisMapping::TraditionalGisOrder}},
      {R"({"variant": "Current"})", {srs::Current{}, std::nullopt}},
      {R"({"variant": "Current", "axis_mapping": null})", {srs::Current{}, std::nullopt}},
      {R"({"axis_mapping": {"AuthorityCompliant": null}, "other": [1, {"variant": 2}], "variant": {"Current": null}})",
       {srs::Current{}, AxisMapping::AuthorityCompliant}},
      {R"([{"DbId": -2147483648}, null])", {srs::DbId{-2147483648}, std::nullopt}},
      {R"([{"DbId": 2147483647}, "AuthorityCompliant"])", {srs::DbId{2147483647}, AxisMapping::AuthorityCompliant}},
      {R"({"variant": {"Epsg": 0}})", {srs::Epsg{0}, std::nullopt}},
      {R"({"variant": {"Epsg": 4294967295}})", {srs::Epsg{-1}, std::nullopt}},
      {R"({"variant": {"Wkt": "GEOGCS[\"x\"]\n"}})", {srs::Wkt{"GEOGCS[\"x\"]\n"}, std::nullopt}},
      {R"({"variant": {"EsriWkt": "PROJCS[\u00e9]"}})", {srs::EsriWkt{"PROJCS[\xc3\xa9]"}, std::nullopt}},
      {R"({"variant": {"Proj4": "+units=m +no_defs"}})", {srs::Proj4{"+units=m +no_defs"}, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_srs_params(c.text), c.expected) << c.text;

  EXPECT_EQ(read_load_threshold(R"({"Intersected": null})"), LoadThreshold::Intersected);
  EXPECT_EQ(read_load_threshold(R"("Contained")"), LoadThreshold::Contained);
  EXPECT_EQ(read_axis_mapping(R"("AuthorityCompliant")"), AxisMapping::AuthorityCompliant);
  EXPECT_EQ(read_srs_variant(R"({"DbId": 7})"), SrsVariant(srs::DbId{7}));
}

std::string selection_outcome(std::string_view t) { return outcome(read_spatial_selection(t)); }
std::string srs_outcome(std::string_view t) { return outcome(read_srs_params(t)); }
std::string threshold_outcome(std::string_view t) { return outcome(read_load_threshold(t)); }
std::string filter_outcome(std::string_view t) { return outcome(read_spatial_filter(t)); }

TEST(SpatialSelectionTest, RefusesMalformedTextsWithExactReasons) {
  const struct {
    std::string (*read)(std::string_view);
    std::string text;
    std::string message;
  } cases[] = {
      {selection_outcome, R"("BBox")", "invalid type: unit variant, expected newtype variant"},
      {selection_outcome, R"("Box")", "unknown variant `Box`, expected one of `TakeAll`, `BBox`, `Polygons`"},
      {selection_outcome, R"({"takeall": null})", "unknown variant `takeall`, expected one of `TakeAll`, `BBox`, `Polygons`"},
      {selection_outcome, R"({"TakeAll": 1})", "invalid type: integer `1`, expected unit"},
      {selection_outcome, R"({"TakeAll": null, "BBox": null})", "invalid length 2, expected map with a single key for enum SpatialSelection"},
      {selection_outcome, R"({})", "invalid length 0, expected map with a single key for enum SpatialSelection"},
      {selection_outcome, R"(["TakeAll"])", "invalid type: sequence, expected enum SpatialSelection"},
      {selection_outcome, R"(null)", "invalid type: null, expected enum SpatialSelection"},
      {selection_outcome, R"({"BBox": [[5, 5, 5], [1, 0, 0], [0, 1, 0]]})", "invalid length 3, expected struct BoundingBox with 4 elements"},
      {selection_outcome, R"({"BBox": {"o": [0, 0, 0], "u": [1, 0, 0], "v": [0, 1, 0], "w": [0, 0, 1], "o": [1, 1, 1]}})", "duplicate field `o`"},
      {selection_outcome, R"({"BBox": null})", "invalid type: null, expected struct BoundingBox"},
      {selection_outcome, R"({"Polygons": {"polygons": [], "polygon_types": ["outer"], "height": null}})", "unknown variant `outer`, expected `Outer` or `Inner`"},
      {srs_outcome, R"({"variant": {"Epsg": -1}})", "invalid value: integer `-1`, expected u32"},
      {srs_outcome, R"({"variant": {"Epsg": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {srs_outcome, R"({"variant": {"Epsg": 4326.5}})", "invalid type: floating point `4326.5`, expected u32"},
      {srs_outcome, R"({"variant": {"DbId": 3000000000}})", "invalid value: integer `3000000000`, expected i32"},
      {srs_outcome, R"({"variant": {"DbId": -2147483649}})", "invalid value: integer `-2147483649`, expected i32"},
      {srs_outcome, R"({"variant": {"DbId": "7"}})", "invalid type: string \"7\", expected i32"},
      {srs_outcome, R"({"variant": {"Wkt": 7}})", "invalid type: integer `7`, expected a string"},
      {srs_outcome, R"({"variant": "Epsg"})", "invalid type: unit variant, expected newtype variant"},
      {srs_outcome, R"({"variant": "current"})", "unknown variant `current`, expected one of `Current`, `DbId`, `EsriWkt`, `Wkt`, `Proj4`, `Epsg`"},
      {srs_outcome, R"({"axis_mapping": "TraditionalGisOrder"})", "missing field `variant`"},
      {srs_outcome, R"({"variant": "Current", "variant": "Current"})", "duplicate field `variant`"},
      {srs_outcome, R"({"variant": "Current", "axis_mapping": null, "axis_mapping": null})", "duplicate field `axis_mapping`"},
      {srs_outcome, R"({"variant": "Current", "axis_mapping": "Traditional"})", "unknown variant `Traditional`, expected `TraditionalGisOrder` or `AuthorityCompliant`"},
      {srs_outcome, R"(["Current"])", "invalid length 1, expected struct SrsParams with 2 elements"},
      {srs_outcome, R"(["Current", null, null])", "invalid length 3, expected struct SrsParams with 2 elements"},
      {srs_outcome, R"(true)", "invalid type: boolean `true`, expected struct SrsParams"},
      {threshold_outcome, R"("intersected")", "unknown variant `intersected`, expected `Intersected` or `Contained`"},
      {threshold_outcome, R"({"Contained": []})", "invalid type: sequence, expected unit"},
      {threshold_outcome, R"(0)", "invalid type: integer `0`, expected enum LoadThreshold"},
      {filter_outcome, R"({"selection": "TakeAll", "srs": {"variant": "Current"}, "load_primitives_touching_selection": false})", "missing field `load_threshold`"},
      {filter_outcome, R"({"selection": "TakeAll", "srs": ["Current", null], "load_threshold": "Contained", "safe_area_width": "1", "load_primitives_touching_selection": false})", "invalid type: string \"1\", expected f64"},
      {filter_outcome, R"(["TakeAll", ["Current", null], "Contained", null, 0])", "invalid type: integer `0`, expected a boolean"},
      {filter_outcome, R"(["TakeAll", ["Current", null], "Contained", null])", "invalid length 4, expected struct SpatialFilter with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(SpatialSelectionTest, RefusesBrokenAndTooDeepDocuments) {
  const std::string deep_unknown_member =
      R"({"variant": "Current", "x": )" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string deep_selection = R"({"BBox": )" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_EQ(srs_outcome(deep_unknown_member), "recursion limit exceeded");
  EXPECT_EQ(selection_outcome(deep_selection), "recursion limit exceeded");
  EXPECT_EQ(srs_outcome(R"({"variant": "Current", "x": )" + std::string(100, '[') +
                        std::string(100, ']') + "}"),
            "ok");
  for (const std::string text : {"", "\"TakeAll\" \"TakeAll\"", "{\"TakeAll\": null", "{\"BBox\"}",
                                 "\"TakeAll", "{\"BBox\": [1, 2,]}", "\xff"}) {
    EXPECT_FALSE(read_spatial_selection(text).has_value()) << text;
  }
}

TEST(SpatialSelectionTest, WritesTheStoredFormAndReadsItBack) {
  const SpatialFilter take_all{selection::TakeAll{}, {srs::Current{}, std::nullopt},
                               LoadThreshold::Intersected, std::nullopt, false};
  EXPECT_EQ(to_json(take_all),
            R"({"selection":"TakeAll","srs":{"variant":"Current","axis_mapping":null},)"
            R"("load_threshold":"Intersected","safe_area_width":null,"load_primitives_touching_selection":false})");

  const SpatialFilter boxed{selection::BBox{kBox}, {srs::Epsg{-1}, AxisMapping::AuthorityCompliant},
                            LoadThreshold::Contained, 2.5, true};
  const std::string boxed_text = to_json(boxed);
  EXPECT_EQ(boxed_text,
            R"({"selection":{"BBox":{"o":{"x":5.0,"y":5.0,"z":5.0},"u":{"u":1.0,"v":0.0,"w":0.0},)"
            R"("v":{"u":0.0,"v":1.0,"w":0.0},"w":{"u":0.0,"v":0.0,"w":1.0}}},)"
            R"("srs":{"variant":{"Epsg":4294967295},"axis_mapping":"AuthorityCompliant"},)"
            R"("load_threshold":"Contained","safe_area_width":2.5,"load_primitives_touching_selection":true})");

  const SpatialFilter polygons{selection::Polygons{{{Polygon{{{0, 0}, {1, 1}}}}, {PolygonType::Inner}, std::nullopt}},
                               {srs::Wkt{"A\"B\\C\n\x01"}, std::nullopt}, LoadThreshold::Intersected,
                               std::numeric_limits<double>::infinity(), false};
  const std::string polygons_text = to_json(polygons);
  EXPECT_EQ(to_json(polygons.srs), R"({"variant":{"Wkt":"A\"B\\C\n\u0001"},"axis_mapping":null})");

  for (const auto& [text, expected] :
       {std::pair{boxed_text, boxed}, std::pair{polygons_text, SpatialFilter{polygons.selection, polygons.srs,
                                                                             polygons.load_threshold, std::nullopt, false}}}) {
    EXPECT_EQ(read_spatial_filter(text), expected) << text;
  }
  for (const SrsVariant& v : {SrsVariant(srs::DbId{-2147483648}), SrsVariant(srs::EsriWkt{"e"}),
                              SrsVariant(srs::Proj4{"p"}), SrsVariant(srs::Current{})}) {
    EXPECT_EQ(read_srs_variant(to_json(v)), v) << to_json(v);
  }
}

TEST(SpatialSelectionTest, PrintsSelectionsReadably) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(SpatialSelection(selection::TakeAll{}))), "TakeAll");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(LoadThreshold::Contained)), "Contained");
}

} // namespace
