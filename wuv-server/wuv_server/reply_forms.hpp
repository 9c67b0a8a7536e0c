// What the services send back for a stored query filter, an attribute value's history entry
// and a colour map: plain reply records holding exactly the values a reply carries, and the
// conversions from the stored records. The protocol messages are filled from these records.
// Pure functions; any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/query_filter.hpp"
#include "wuv_database/records.hpp"
#include "wuv_geometry/types.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"
#include "wuv_geometryhelper/types/srs_params.hpp"

namespace wuv_server::reply_forms {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::polygon::HeightRange;
using wuv_geometryhelper::types::polygon::Point2;

// "%Y-%m-%dT%H:%M:%S" and, unless zero, the fraction in the fewest of 3, 6 or 9 digits that
// show it exactly; no zone.
std::string timestamp_text(const wuv::Timestamp& t);

// Seconds and nanoseconds of the protocol's time stamps.
struct TimeValue {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};
WUV_TEXT_RECORD(TimeValue, seconds, nanos)
TimeValue time_value(const wuv::Timestamp& t);

// ---- Stored query filters ------------------------------------------------------------------

namespace limiter_selection {
struct Box {
  BoundingBox box;
  friend bool operator==(const Box&, const Box&) = default;
};
// The rings with their points; the ring kinds are not sent.
struct Polygons {
  std::vector<std::vector<Point2>> rings;
  std::optional<HeightRange> height;
  friend bool operator==(const Polygons&, const Polygons&) = default;
};
WUV_TEXT_TUPLE(Box, box)
WUV_TEXT_RECORD(Polygons, rings, height)
} // namespace limiter_selection
using LimiterSelection = std::variant<limiter_selection::Box, limiter_selection::Polygons>;

namespace limiter_srs {
using wuv_geometryhelper::types::srs_params::DbId;
using wuv_geometryhelper::types::srs_params::EsriWkt;
using wuv_geometryhelper::types::srs_params::Proj4;
using wuv_geometryhelper::types::srs_params::Wkt;
struct Epsg {
  std::uint32_t code = 0;
  friend bool operator==(const Epsg&, const Epsg&) = default;
};
WUV_TEXT_TUPLE(Epsg, code)
} // namespace limiter_srs
using LimiterSrsVariant = std::variant<limiter_srs::DbId, limiter_srs::EsriWkt, limiter_srs::Wkt,
                                       limiter_srs::Proj4, limiter_srs::Epsg>;
struct LimiterSrs {
  LimiterSrsVariant variant;
  std::optional<wuv_geometryhelper::types::srs_params::AxisMapping> axis_mapping;
  friend bool operator==(const LimiterSrs&, const LimiterSrs&) = default;
};
WUV_TEXT_RECORD(LimiterSrs, variant, axis_mapping)

// The spatial part in the protocol's area-limiter form. No selection means TakeAll; no
// reference system means the feature class's own.
struct AreaLimiterReply {
  std::optional<LimiterSelection> selection;
  std::optional<LimiterSrs> srs;
  wuv_geometry::spatial_selection::LoadThreshold load_threshold =
      wuv_geometry::spatial_selection::LoadThreshold::Intersected;
  std::optional<double> safe_area_width;
  bool load_primitives_touching_selection = false;
  std::int32_t load_mode = 0; // never stored: 0 for every filter read from the table
  friend bool operator==(const AreaLimiterReply&, const AreaLimiterReply&) = default;
};
WUV_TEXT_RECORD(AreaLimiterReply, selection, srs, load_threshold, safe_area_width,
                load_primitives_touching_selection, load_mode)

struct QueryFilterReply {
  std::int64_t id = 0;
  std::string name;
  std::int32_t owner_id = 0;
  std::string created_at; // timestamp_text
  std::string updated_at;
  std::optional<std::string> attribute_filter;
  std::optional<std::string> fc_filter;
  std::optional<AreaLimiterReply> spatial_filter;
  std::optional<std::string> version_filter;
  friend bool operator==(const QueryFilterReply&, const QueryFilterReply&) = default;
};
WUV_TEXT_RECORD(QueryFilterReply, id, name, owner_id, created_at, updated_at, attribute_filter,
                fc_filter, spatial_filter, version_filter)

AreaLimiterReply area_limiter_reply(const wuv_geometry::spatial_selection::SpatialFilter& filter);
QueryFilterReply query_filter_reply(wuv_database::query_filter::QueryFilter filter);

// ---- Attribute value histories -------------------------------------------------------------

// An entry of an attribute value's edit history with its value read.
struct AttributeValueHistory {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t feature_attribute_id = 0;
  std::int32_t editing_user_id = 0;
  wuv::Timestamp edit_time;
  wuv_geometry::types::TypedAttributeValue value;
  std::int64_t version = 0;
};
// The stored row with its value text read; an unreadable value text fails.
wuv::Result<AttributeValueHistory> typed_history(wuv_database::records::FeatureAttributeHistory row);

// The reply's value kinds.
namespace reply_value {
struct NotSet {
  friend bool operator==(const NotSet&, const NotSet&) = default;
};
struct IntValue {
  std::int64_t value = 0;
  friend bool operator==(const IntValue&, const IntValue&) = default;
};
struct FloatValue {
  double value = 0.0;
  // Bit for bit, so that a NaN equals itself.
  friend bool operator==(const FloatValue& a, const FloatValue& b) {
    return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
  }
};
struct BoolValue {
  bool value = false;
  friend bool operator==(const BoolValue&, const BoolValue&) = default;
};
struct StringValue {
  std::string value;
  friend bool operator==(const StringValue&, const StringValue&) = default;
};
struct ColorValue {
  float a = 0.0F;
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  friend bool operator==(const ColorValue&, const ColorValue&) = default;
};
WUV_TEXT_RECORD(NotSet)
WUV_TEXT_TUPLE(IntValue, value)
WUV_TEXT_TUPLE(FloatValue, value)
WUV_TEXT_TUPLE(BoolValue, value)
WUV_TEXT_TUPLE(StringValue, value)
WUV_TEXT_RECORD(ColorValue, a, r, g, b)
} // namespace reply_value
using AttributeValueReply =
    std::variant<reply_value::IntValue, reply_value::FloatValue, reply_value::BoolValue,
                 reply_value::StringValue, reply_value::ColorValue, TimeValue,
                 reply_value::NotSet>;

struct VersionedFeatureAttributeValue {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t feature_attribute_id = 0;
  std::int32_t editing_user_id = 0;
  std::string edit_time; // timestamp_text
  AttributeValueReply value; // always present
  std::int64_t version = 0;
  friend bool operator==(const VersionedFeatureAttributeValue&,
                         const VersionedFeatureAttributeValue&) = default;
};
WUV_TEXT_RECORD(VersionedFeatureAttributeValue, id, geometry_id, feature_attribute_id,
                editing_user_id, edit_time, value, version)

AttributeValueReply attribute_value_reply(wuv_geometry::types::TypedAttributeValue value);
VersionedFeatureAttributeValue versioned_value_reply(AttributeValueHistory history);

// ---- Colour maps ---------------------------------------------------------------------------

// A row of `colormaps` in the order of its select list.
struct ColormapRecord {
  std::int64_t id = 0;
  std::string name;
  float nodata_color_red = 0.0F;
  float nodata_color_green = 0.0F;
  float nodata_color_blue = 0.0F;
  std::string regex;
  std::uint8_t access_level = 0; // the web access level's key: 0, 1 or 2
  bool nodata_is_transparent = false;
  std::uint8_t map_type = 0; // 0 to 3
  wuv::Timestamp updated_at;
};

struct ColorNoAlpha {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  friend bool operator==(const ColorNoAlpha&, const ColorNoAlpha&) = default;
};
WUV_TEXT_RECORD(ColorNoAlpha, r, g, b)

// No-data colour, regex and update time are always present in the message.
struct ColormapDescription {
  std::int64_t id = 0;
  std::string name;
  ColorNoAlpha nodata_color;
  std::string regex;
  std::int32_t access_level = 0;
  bool nodata_is_transparent = false;
  std::int32_t map_type = 0;
  TimeValue updated_at;
  friend bool operator==(const ColormapDescription&, const ColormapDescription&) = default;
};
WUV_TEXT_RECORD(ColormapDescription, id, name, nodata_color, regex, access_level,
                nodata_is_transparent, map_type, updated_at)

ColormapDescription colormap_description(const ColormapRecord& record);

} // namespace wuv_server::reply_forms
