#include "wuv_database/query_filter.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_database::query_filter {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace ss = wuv_geometry::spatial_selection;
namespace srs = wuv_geometryhelper::types::srs_params;

sv::Row row_of(sv::SqlValue spatial_filter) { return sv::Row{{sv::SqlValue{std::int64_t{7}}, std::move(spatial_filter)}}; }

// The decoded filter, or the failure's display text.
std::string outcome(const wuv::Result<std::optional<SpatialFilter>>& r) {
  if (!r) return r.error().display();
  return *r ? "filter" : "none";
}

SpatialFilter decoded(const std::string& text) {
  auto r = spatial_filter_at(row_of(text), 1);
  if (!r || !*r) throw std::runtime_error(outcome(r));
  return **r;
}

TEST(SpatialFilterColumn, NullIsNoFilter) {
  EXPECT_EQ(outcome(spatial_filter_at(row_of(sv::Null{sv::SqlType::Text}), 1)), "none");
}

TEST(SpatialFilterColumn, DecodesObjectsInAnyKeyOrderSkippingUnknownKeys) {
  const SpatialFilter expected{ss::selection::TakeAll{}, {srs::Epsg{4326}, std::nullopt},
                               ss::LoadThreshold::Contained, 2.5, true};
  const std::string text =
      R"( {"load_primitives_touching_selection": true, "comment": {"nested": [1, {"a": null}]},
          "safe_area_width": 2.5, "load_threshold": "Contained", "srs": {"variant": {"Epsg": 4326}},
          "selection": "TakeAll"} )";
  EXPECT_EQ(decoded(text), expected);
  // What the filter writes reads back unchanged.
  EXPECT_EQ(decoded(ss::to_json(expected)), expected);
}

TEST(SpatialFilterColumn, AMissingOrNullWidthGivesNoWidth) {
  for (const std::string width : {"", R"("safe_area_width": null, )"}) {
    const std::string text = R"({"selection": "TakeAll", "srs": {"variant": "Current"}, )" + width +
                             R"("load_threshold": "Intersected", "load_primitives_touching_selection": false})";
    const auto filter = spatial_filter_at(row_of(text), 1);
    ASSERT_TRUE(filter && *filter) << text;
    EXPECT_EQ((*filter)->safe_area_width, std::nullopt);
  }
}

TEST(SpatialFilterColumn, TextsThatDoNotDecodeFailNamingTheColumn) {
  const std::string prefix = "error deserializing field `spatial_filter`: ";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"selection": "TakeAll", "load_threshold": "Contained", "load_primitives_touching_selection": true})",
       "missing field `srs`"},
      {R"({"selection": "TakeAll", "srs": {"variant": "Current"}, "load_threshold": "Contained",
           "load_threshold": "Intersected", "load_primitives_touching_selection": true})",
       "duplicate field `load_threshold`"},
      {R"(["TakeAll", {"variant": "Current"}, "Contained", null])",
       "invalid length 4, expected struct SpatialFilter with 5 elements"},
      {R"("TakeAll")", "invalid type: string \"TakeAll\", expected struct SpatialFilter"},
  };
  for (const auto& k : cases) EXPECT_EQ(outcome(spatial_filter_at(row_of(k.text), 1)), prefix + k.error) << k.text;
}

TEST(SpatialFilterColumn, EmptyBlankOrTrailingTextFails) {
  const std::string valid = ss::to_json(SpatialFilter{ss::selection::TakeAll{}, {srs::Current{}, std::nullopt},
                                                      ss::LoadThreshold::Intersected, std::nullopt, false});
  EXPECT_EQ(outcome(spatial_filter_at(row_of(valid + " \t\r\n"), 1)), "filter");
  for (const std::string& text : {std::string(""), std::string(" \n "), valid + " x", valid + "}"}) {
    const auto filter = spatial_filter_at(row_of(text), 1);
    ASSERT_FALSE(filter) << text;
    EXPECT_TRUE(filter.error().display().starts_with("error deserializing field `spatial_filter`: "))
        << filter.error().display();
  }
}

TEST(SpatialFilterColumn, AMissingColumnOrANonTextValueFails) {
  EXPECT_FALSE(spatial_filter_at(row_of(sv::Null{sv::SqlType::Text}), 2));
  EXPECT_FALSE(spatial_filter_at(row_of(std::int64_t{3}), 1));
}

} // namespace
} // namespace wuv_database::query_filter
