#include "wuv_server/reply_forms.hpp"

#include <bit>
#include <utility>

#include <fmt/format.h>

#include "wuv_database/core/feature_attribute_value.hpp"

namespace wuv_server::reply_forms {
namespace {

namespace sel = wuv_geometry::spatial_selection::selection;
namespace params = wuv_geometryhelper::types::srs_params;

struct SelectionReply {
  std::optional<LimiterSelection> operator()(const sel::TakeAll&) const { return std::nullopt; }
  std::optional<LimiterSelection> operator()(const sel::BBox& box) const {
    return limiter_selection::Box{box.box};
  }
  std::optional<LimiterSelection> operator()(const sel::Polygons& polygons) const {
    limiter_selection::Polygons reply;
    reply.rings.reserve(polygons.set.polygons.size());
    for (const auto& ring : polygons.set.polygons) reply.rings.push_back(ring.points);
    reply.height = polygons.set.height;
    return reply;
  }
};

struct SrsReply {
  std::optional<LimiterSrsVariant> operator()(const params::Current&) const { return std::nullopt; }
  std::optional<LimiterSrsVariant> operator()(const params::DbId& v) const { return v; }
  std::optional<LimiterSrsVariant> operator()(const params::EsriWkt& v) const { return v; }
  std::optional<LimiterSrsVariant> operator()(const params::Wkt& v) const { return v; }
  std::optional<LimiterSrsVariant> operator()(const params::Proj4& v) const { return v; }
  // The stored record keeps the unsigned code's bits in a signed field.
  std::optional<LimiterSrsVariant> operator()(const params::Epsg& v) const {
    return limiter_srs::Epsg{std::bit_cast<std::uint32_t>(v.code)};
  }
};

struct ValueReply {
  AttributeValueReply operator()(const wuv_geometry::types::NotSet&) const {
    return reply_value::NotSet{};
  }
  AttributeValueReply operator()(std::int64_t v) const { return reply_value::IntValue{v}; }
  AttributeValueReply operator()(double v) const { return reply_value::FloatValue{v}; }
  AttributeValueReply operator()(std::string& v) const {
    return reply_value::StringValue{std::move(v)};
  }
  AttributeValueReply operator()(bool v) const { return reply_value::BoolValue{v}; }
  AttributeValueReply operator()(const wuv_geometry::types::Color& c) const {
    return reply_value::ColorValue{c.a, c.r, c.g, c.b};
  }
  AttributeValueReply operator()(const wuv::Timestamp& t) const { return time_value(t); }
};

} // namespace

std::string timestamp_text(const wuv::Timestamp& t) {
  const wuv::CivilDateTime c = wuv::to_civil(t);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.date.year,
                                 c.date.month, c.date.day, c.hour, c.minute, c.second);
  if (c.nanos == 0) return text;
  if (c.nanos % 1'000'000 == 0) return text + fmt::format(".{:03}", c.nanos / 1'000'000);
  if (c.nanos % 1'000 == 0) return text + fmt::format(".{:06}", c.nanos / 1'000);
  return text + fmt::format(".{:09}", c.nanos);
}

TimeValue time_value(const wuv::Timestamp& t) {
  // Whole seconds rounded down and a positive fraction: exactly the protocol's form, also
  // before 1970.
  return TimeValue{t.seconds, static_cast<std::int32_t>(t.nanos % 1'000'000'000U)};
}

AreaLimiterReply area_limiter_reply(const wuv_geometry::spatial_selection::SpatialFilter& filter) {
  AreaLimiterReply reply;
  reply.selection = std::visit(SelectionReply{}, filter.selection);
  if (std::optional<LimiterSrsVariant> variant = std::visit(SrsReply{}, filter.srs.variant))
    reply.srs = LimiterSrs{*std::move(variant), filter.srs.axis_mapping};
  reply.load_threshold = filter.load_threshold;
  reply.safe_area_width = filter.safe_area_width;
  reply.load_primitives_touching_selection = filter.load_primitives_touching_selection;
  reply.load_mode = 0;
  return reply;
}

QueryFilterReply query_filter_reply(wuv_database::query_filter::QueryFilter filter) {
  QueryFilterReply reply;
  reply.id = filter.id;
  reply.name = std::move(filter.name);
  reply.owner_id = filter.owner_id;
  reply.created_at = timestamp_text(filter.created_at);
  reply.updated_at = timestamp_text(filter.updated_at);
  reply.attribute_filter = std::move(filter.attribute_filter);
  reply.fc_filter = std::move(filter.fc_filter);
  if (filter.spatial_filter) reply.spatial_filter = area_limiter_reply(*filter.spatial_filter);
  reply.version_filter = std::move(filter.version_filter);
  return reply;
}

wuv::Result<AttributeValueHistory> typed_history(
    wuv_database::records::FeatureAttributeHistory row) {
  wuv_geometry::types::TypedAttributeValue value =
      WUV_TRY(wuv_database::core::feature_attribute_value::read_stored_text(row.value));
  return AttributeValueHistory{row.id,        row.geometry_id,  row.feature_attribute_id,
                               row.editing_user_id, row.edit_time, std::move(value),
                               row.version};
}

AttributeValueReply attribute_value_reply(wuv_geometry::types::TypedAttributeValue value) {
  return std::visit(ValueReply{}, value);
}

VersionedFeatureAttributeValue versioned_value_reply(AttributeValueHistory history) {
  VersionedFeatureAttributeValue reply;
  reply.edit_time = timestamp_text(history.edit_time);
  reply.value = attribute_value_reply(std::move(history.value));
  reply.id = history.id;
  reply.geometry_id = history.geometry_id;
  reply.feature_attribute_id = history.feature_attribute_id;
  reply.version = history.version;
  reply.editing_user_id = history.editing_user_id;
  return reply;
}

ColormapDescription colormap_description(const ColormapRecord& record) {
  ColormapDescription reply;
  reply.updated_at = time_value(record.updated_at);
  reply.name = record.name;
  reply.regex = record.regex;
  reply.nodata_color =
      ColorNoAlpha{record.nodata_color_red, record.nodata_color_green, record.nodata_color_blue};
  reply.id = record.id;
  reply.nodata_is_transparent = record.nodata_is_transparent;
  reply.access_level = record.access_level;
  reply.map_type = record.map_type;
  return reply;
}

} // namespace wuv_server::reply_forms
