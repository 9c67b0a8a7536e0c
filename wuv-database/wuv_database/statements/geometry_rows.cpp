// Reading the rows of the geometry statements into their records (declared in geometries.hpp).
// The record groups are read by the shared whole-row readers, which start at any column.
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::statements::geometries {

namespace sv = wuv_database_core::sql_value;
namespace lists = select_lists;

namespace {

// Where each group of the record list starts.
constexpr std::size_t kFeatureClassFirst = lists::kGeometryColumns;
constexpr std::size_t kBoundingBoxFirst = kFeatureClassFirst + lists::kFeatureClassColumns;
constexpr std::size_t kTextureFirst = kBoundingBoxFirst + lists::kBoundingBoxColumns;
static_assert(kTextureFirst + lists::kTextureColumns == 59);

wuv::Result<bool> bool_at(const Row& row, std::size_t column) {
  const std::int64_t v = WUV_TRY(sv::int_at(row, column));
  return v != 0;
}

} // namespace

wuv::Result<records::GeometryType> geometry_type_from_code(std::int64_t code) {
  // Feature classes, geometries and sub-feature kinds share this decoder; the geometry module
  // owns the event.
  static constexpr std::string_view kLogTarget = "wuv_database::core::geometry";
  // The column is 16 bits wide; a wider code is no type either, and keeps its full value in
  // the text rather than a truncated one in an InvalidEnumValueError.
  if (code >= std::numeric_limits<std::int16_t>::min() &&
      code <= std::numeric_limits<std::int16_t>::max()) {
    auto type = wuv_geometry::enums::decode_stored(static_cast<std::int16_t>(code),
                                                   wuv_geometry::enums::kGeometryTypes);
    if (!type) WUV_ERROR("Invalid geometry type found: {}", code).field("value", code);
    return type;
  }
  WUV_ERROR("Invalid geometry type found: {}", code).field("value", code);
  return std::unexpected(wuv::Report::message(fmt::format("Invalid enum value {}", code)));
}

wuv::Result<records::DbGeometry> read_record(const Row& row) {
  records::DbGeometry record;
  record.geom = WUV_TRY(lists::read_internal_geometry(row, 0));
  record.feature_class = WUV_TRY(lists::read_feature_class_description(row, kFeatureClassFirst));
  record.bbox = WUV_TRY(lists::read_bounding_box(row, kBoundingBoxFirst));
  // The texture join is an outer one: no texture row leaves all its columns NULL.
  const auto texture_id = WUV_TRY(sv::opt_int_at(row, kTextureFirst));
  if (texture_id) record.texture = WUV_TRY(lists::read_texture(row, kTextureFirst));
  return record;
}

wuv::Result<records::SplitFace> read_split_face(const Row& row) {
  records::SplitFace f;
  f.id = WUV_TRY(sv::int_at(row, 0));
  f.name = WUV_TRY(sv::opt_text_at(row, 1));
  f.sided = WUV_TRY(bool_at(row, 2));
  f.geometry_id = WUV_TRY(sv::int_at(row, 3));
  f.geom_version_id = WUV_TRY(sv::int_at(row, 4));
  f.lower_bound = WUV_TRY(sv::int_at(row, 5));
  f.upper_bound = WUV_TRY(sv::int_at(row, 6));
  return f;
}

wuv::Result<records::GridPoint> read_grid_point(const Row& row) {
  records::GridPoint p;
  p.id = WUV_TRY(sv::int_at(row, 0));
  p.c1 = WUV_TRY(sv::int_at(row, 1));
  p.c2 = WUV_TRY(sv::int_at(row, 2));
  p.c3 = WUV_TRY(sv::int_at(row, 3));
  return p;
}

} // namespace wuv_database::statements::geometries
