// The feature class record's stored codes, its row reader, the reads by key and by name and
// owner, the sub-feature kinds and the SRS resolution.
#include "wuv_database/core/feature_class.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/helper.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_database::core::feature_class {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace fc_statements = statements::feature_classes;
using sv::Row;

namespace {

wuv::Report conversion_error(std::int64_t value, std::string_view width) {
  return wuv::Report(sv::DbError{sv::DbErrorKind::Other, "",
                                 fmt::format("value {} does not fit {}", value, width),
                                 std::nullopt});
}

wuv::Result<bool> bool_at(const Row& row, std::size_t column) {
  return WUV_TRY(sv::int_at(row, column)) != 0;
}

wuv::Result<std::int32_t> int32_at(const Row& row, std::size_t column) {
  const std::int64_t v = WUV_TRY(sv::int_at(row, column));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(conversion_error(v, "32 bits"));
  return static_cast<std::int32_t>(v);
}

wuv::Result<sv::Statement> rendered(const sql::Fragment& statement, DatabaseConnection& conn) {
  return sql::render(statement, conn.dialect());
}

// Whether the projection database's entry converts into an SRS id: OGC:CRS84, or a positive
// decimal code of 32 bits.
bool has_proj_id(const wuv_helper::gdal_helper::ProjSrs& entry) {
  if (entry.code_type == "OGC" && entry.code == "CRS84") return true;
  std::int32_t code = 0;
  const char* const begin = entry.code.data();
  const char* const end = begin + entry.code.size();
  const auto [stop, ec] = std::from_chars(begin, end, code);
  return ec == std::errc{} && stop == end && code > 0;
}

} // namespace

// ---- Stored codes ------------------------------------------------------------------------------

wuv::Result<GeometryType> geometry_type_from_stored(std::int64_t code) {
  return statements::geometries::geometry_type_from_code(code);
}

wuv::Result<FeatureClassTags> tags_from_stored(std::int64_t packed) {
  return statements::select_lists::tags_from_code(packed);
}

wuv::Result<std::int64_t> tags_to_stored(const FeatureClassTags& tags) {
  return fc_statements::packed_tags(tags);
}

wuv::Result<FeatureClassDescription> read_description(const Row& row, std::size_t first) {
  return statements::select_lists::read_feature_class_description(row, first);
}

wuv::Result<SubFeatureDefinition> read_subfeature_definition(const Row& row, std::size_t first) {
  SubFeatureDefinition kind;
  kind.id = WUV_TRY(int32_at(row, first));
  kind.name = WUV_TRY(sv::text_at(row, first + 1));
  kind.fc_id = WUV_TRY(sv::int_at(row, first + 2));
  kind.geometry_type =
      WUV_TRY(sv::in_field(geometry_type_from_stored(WUV_TRY(sv::int_at(row, first + 3))), "geometry_type"));
  kind.is_position_line = WUV_TRY(bool_at(row, first + 4));
  kind.is_required = WUV_TRY(bool_at(row, first + 5));
  kind.allow_image = WUV_TRY(bool_at(row, first + 6));
  return kind;
}

// ---- Reads -------------------------------------------------------------------------------------

wuv::Result<std::optional<FeatureClassDescription>> get_by_id(std::int64_t id,
                                                              DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::get_by_id").entered();
  const sv::Statement statement = WUV_TRY(rendered(fc_statements::feature_class_by_id(id), conn));
  const std::vector<Row> rows = WUV_TRY(conn.load(statement));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(read_description(rows.front()));
}

wuv::Result<FeatureClassDescription> get_by_name_and_owner(std::string_view name,
                                                           std::string_view owner_name,
                                                           DatabaseConnection& conn) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::feature_class::get_by_name_and_owner").entered();
  const sv::Statement statement = WUV_TRY(rendered(
      fc_statements::feature_class_by_name_and_owner(std::string(name), std::string(owner_name)),
      conn));
  const Row row = WUV_TRY(conn.load_one(statement));
  return read_description(row);
}

wuv::Result<std::vector<SubFeatureDefinition>> subgeometry_kinds(
    const FeatureClassDescription& feature_class, DatabaseConnection& conn) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::feature_class::subgeometry_kinds").entered();
  std::vector<SubFeatureDefinition> kinds;
  // A Profile class keeps its own kinds, even when it is also tagged SHPCollection.
  if (feature_class.geometry_type == GeometryType::Profile) {
    const sv::Statement statement = WUV_TRY(
        rendered(fc_statements::subfeature_kinds_of_feature_class(feature_class.id), conn));
    for (const Row& row : WUV_TRY(conn.load(statement)))
      kinds.push_back(WUV_TRY(read_subfeature_definition(row)));
    return kinds;
  }
  for (FeatureClassTag tag : feature_class.tags.tags) {
    if (tag != FeatureClassTag::SHPCollection) continue;
    kinds.push_back(SubFeatureDefinition{-1, std::string(kShpSubfeatureName), feature_class.id,
                                         feature_class.geometry_type, false, true, false});
    break;
  }
  return kinds;
}

wuv::Result<SRS> resolve_srs(const FeatureClassDescription& feature_class,
                             const wuv_helper::gdal_helper::ProjSrsCache& proj_srs) {
  if (feature_class.srs) return *feature_class.srs;
  const wuv_helper::gdal_helper::ProjSrs* found =
      proj_srs.find_by_code(feature_class.crs_code_type, feature_class.crs_code_name);
  if (found == nullptr)
    return std::unexpected(wuv::Report::message("Could not find srs in WUV or proj databases."));
  // An entry whose code gives no id (other than OGC:CRS84) cannot stand for a system here; the
  // conversion would treat it as a broken table, so it is refused as a failed read instead.
  if (!has_proj_id(*found))
    return std::unexpected(wuv::Report::message(
        fmt::format("issue parsing srs {}:{}", found->code_type, found->code)));
  return helper::srs_from_proj(*found);
}

} // namespace wuv_database::core::feature_class
