#include "wuv_server/reply_forms.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace wuv_server::reply_forms {
namespace {

namespace ss = wuv_geometry::spatial_selection;
namespace params = wuv_geometryhelper::types::srs_params;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

constexpr std::int64_t kNoonMay1 = 1'714'566'600; // 2024-05-01T12:30:00Z

TEST(ReplyForms, TimestampTextShowsTheShortestExactFraction) {
  struct Case {
    wuv::Timestamp t;
    const char* text;
  };
  for (const Case& c : {Case{{kNoonMay1, 0}, "2024-05-01T12:30:00"},
                        Case{{kNoonMay1, 250'000'000}, "2024-05-01T12:30:00.250"},
                        Case{{kNoonMay1, 1'000}, "2024-05-01T12:30:00.000001"},
                        Case{{kNoonMay1, 1}, "2024-05-01T12:30:00.000000001"},
                        Case{{-1, 500'000'000}, "1969-12-31T23:59:59.500"}}) {
    EXPECT_EQ(timestamp_text(c.t), c.text);
  }
}

TEST(ReplyForms, TimeValuesKeepWholeSecondsDownAndAPositiveFraction) {
  EXPECT_EQ(time_value({0, 0}), (TimeValue{0, 0}));
  EXPECT_EQ(time_value({86'400, 0}), (TimeValue{86'400, 0}));
  EXPECT_EQ(time_value({-1, 500'000'000}), (TimeValue{-1, 500'000'000}));
}

TEST(ReplyForms, HistoryEntriesCarryEveryValueKind) {
  const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'0000'1234});
  struct Case {
    wuv_geometry::types::TypedAttributeValue value;
    AttributeValueReply reply;
  };
  const std::vector<Case> cases = {
      {wuv_geometry::types::NotSet{}, reply_value::NotSet{}},
      {std::int64_t{-3}, reply_value::IntValue{-3}},
      {nan, reply_value::FloatValue{nan}},
      {std::string(""), reply_value::StringValue{""}},
      {true, reply_value::BoolValue{true}},
      {wuv_geometry::types::Color{2.0F, -1.0F, 0.5F, 0.0F},
       reply_value::ColorValue{2.0F, -1.0F, 0.5F, 0.0F}},
      {wuv::Timestamp{-1, 500'000'000}, TimeValue{-1, 500'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wuv::text::to_readable(c.reply));
    const VersionedFeatureAttributeValue reply = versioned_value_reply(
        AttributeValueHistory{1, 2, 3, 4, wuv::Timestamp{kNoonMay1, 250'000'000}, c.value, 5});
    EXPECT_EQ(reply, (VersionedFeatureAttributeValue{1, 2, 3, 4, "2024-05-01T12:30:00.250",
                                                     c.reply, 5}));
  }
}

TEST(ReplyForms, StoredHistoryRowsAreReadBeforeConversion) {
  const auto typed = typed_history(
      {9, 8, 7, 6, wuv::Timestamp{0, 0}, R"({"Integer":42})", 3});
  ASSERT_TRUE(typed) << typed.error().display();
  EXPECT_EQ(std::get<std::int64_t>(typed->value), 42);
  EXPECT_FALSE(typed_history({9, 8, 7, 6, wuv::Timestamp{0, 0}, "{", 3}));
}

TEST(ReplyForms, ColormapDescriptionsKeepTheAlwaysPresentParts) {
  const ColormapRecord record{11, "map", 0.0F, 0.0F, 0.0F, "", 2, true, 3, {-1, 500'000'000}};
  EXPECT_EQ(colormap_description(record),
            (ColormapDescription{11, "map", ColorNoAlpha{0, 0, 0}, "", 2, true, 3,
                                 TimeValue{-1, 500'000'000}}));
}

TEST(ReplyForms, QueryFiltersGoBackInTheAreaLimiterForm) {
  const ExtensiblePolygons set{{Polygon{{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}},
                               {PolygonType::Outer},
                               std::pair{-1.0, 2.0}};
  wuv_database::query_filter::QueryFilter filter{
      4, "f", 2, {kNoonMay1, 0}, {kNoonMay1, 1'000}, "attr", std::nullopt,
      ss::SpatialFilter{ss::selection::Polygons{set},
                        {params::Epsg{-1}, params::AxisMapping::AuthorityCompliant},
                        ss::LoadThreshold::Contained, 2.5, false},
      "ver"};
  const QueryFilterReply reply = query_filter_reply(filter);
  EXPECT_EQ(reply.created_at, "2024-05-01T12:30:00");
  EXPECT_EQ(reply.updated_at, "2024-05-01T12:30:00.000001");
  EXPECT_EQ(reply.attribute_filter, "attr");
  EXPECT_FALSE(reply.fc_filter);
  EXPECT_EQ(reply.version_filter, "ver");
  ASSERT_TRUE(reply.spatial_filter);
  EXPECT_EQ(*reply.spatial_filter,
            (AreaLimiterReply{limiter_selection::Polygons{{set.polygons[0].points}, set.height},
                              LimiterSrs{limiter_srs::Epsg{4294967295U},
                                         params::AxisMapping::AuthorityCompliant},
                              ss::LoadThreshold::Contained, 2.5, false, 0}));

  filter.spatial_filter = ss::SpatialFilter{ss::selection::TakeAll{}, {params::Current{}, std::nullopt},
                                            ss::LoadThreshold::Intersected, std::nullopt, true};
  const QueryFilterReply all = query_filter_reply(filter);
  ASSERT_TRUE(all.spatial_filter);
  EXPECT_FALSE(all.spatial_filter->selection);
  EXPECT_FALSE(all.spatial_filter->srs);
  filter.spatial_filter.reset();
  EXPECT_FALSE(query_filter_reply(filter).spatial_filter);
}

} // namespace
} // namespace wuv_server::reply_forms
