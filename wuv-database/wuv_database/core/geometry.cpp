// The filtered loader of geometry records and the lookups built on it.
#include "wuv_database/core/geometry.hpp"

#include <span>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/read_access.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/versions.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::geometry {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace stmts = statements::geometries;
namespace chunks = statements::chunks;

namespace {

wuv::Result<std::vector<sv::Row>> load_rows(const sql::Fragment& statement,
                                            DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

namespace lists = statements::select_lists;

// Where each record's columns start in the loader's select list.
constexpr std::size_t kFeatureClassFirst = lists::kGeometryColumns;
constexpr std::size_t kBoundingBoxFirst = kFeatureClassFirst + lists::kFeatureClassColumns;
constexpr std::size_t kTextureFirst = kBoundingBoxFirst + lists::kBoundingBoxColumns;
static_assert(kTextureFirst + lists::kTextureColumns == 59);

} // namespace

wuv::Result<DbGeometry> read_db_geometry(const sv::Row& row) {
  DbGeometry record;
  record.geom = WUV_TRY(lists::read_internal_geometry(row, 0));
  record.feature_class = WUV_TRY(feature_class::read_description(row, kFeatureClassFirst));
  record.bbox = WUV_TRY(lists::read_bounding_box(row, kBoundingBoxFirst));
  // The texture join is an outer one: without a texture row all its columns are NULL.
  if (WUV_TRY(sv::opt_int_at(row, kTextureFirst))) {
    record.texture = WUV_TRY(lists::read_texture(row, kTextureFirst));
  }
  return record;
}

GeometryFilter geometry_filter() { return stmts::records(); }

wuv::Result<std::vector<DbGeometry>> load_with_filter(const GeometryFilter& filter,
                                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::load_with_filter").entered();
  if (filter.distinct_rows || !filter.grouping.empty()) {
    return std::unexpected(wuv::Report::message(
        "A geometry filter yields one record per joined row: DISTINCT and GROUP BY are refused"));
  }
  GeometryFilter statement = filter;
  statement.list = stmts::record_select_list();
  statement.source = stmts::record_source();
  const std::vector<sv::Row> rows = WUV_TRY(load_rows(statement, connection));
  std::vector<DbGeometry> records;
  records.reserve(rows.size());
  for (const sv::Row& row : rows) records.push_back(WUV_TRY(read_db_geometry(row)));
  return records;
}

wuv::Result<std::optional<DbGeometry>> get_by_id(GeometryId id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_by_id").entered();
  std::vector<DbGeometry> rows = WUV_TRY(load_with_filter(stmts::record_by_id(id), connection));
  if (rows.empty()) return std::optional<DbGeometry>();
  return std::optional<DbGeometry>(std::move(rows.back()));
}

wuv::Result<std::vector<DbGeometry>> load_by_ids(const std::vector<GeometryId>& ids,
                                                 DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::load_by_ids").entered();
  return chunks::load_in_chunks(
      std::span<const GeometryId>(ids),
      [&](std::span<const GeometryId> chunk) {
        return load_with_filter(
            stmts::records_by_ids(std::vector<GeometryId>(chunk.begin(), chunk.end())),
            connection);
      });
}

wuv::Result<std::optional<Version>> get_latest_version_for_id(GeometryId id,
                                                              DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::geometry::get_latest_version_for_id").entered();
  const std::vector<sv::Row> rows =
      WUV_TRY(load_rows(statements::versions::latest_for_geometry(id), connection));
  if (rows.empty()) return std::optional<Version>();
  return std::optional<Version>(WUV_TRY(statements::select_lists::read_version(rows.front())));
}

wuv::Result<std::vector<DbGeometry>> get_with_subgeometries_by_id(GeometryId id,
                                                                  DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::geometry::get_with_subgeometries_by_id").entered();
  std::vector<DbGeometry> records =
      WUV_TRY(load_with_filter(stmts::record_with_subgeometries(id), connection));
  if (records.empty()) return std::unexpected(error::report(error::GeometryNotFound{id}));
  return records;
}

wuv::Result<std::optional<std::vector<DbGeometry>>> get_subgeometries(
    const DbGeometry& geometry, DatabaseConnection& connection,
    std::optional<std::int64_t> version_id) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_subgeometries")
                        .field("version", wuv::dbg(version_id))
                        .entered();
  using Parts = std::optional<std::vector<DbGeometry>>;
  if (geometry.geom.subgeometry_of) return Parts();
  std::vector<DbGeometry> parts = WUV_TRY(
      load_with_filter(stmts::subgeometry_records(geometry.geom.id, version_id), connection));
  if (parts.empty()) return Parts();
  return Parts(std::move(parts));
}

wuv::Result<std::vector<DbGeometry>> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_for_feature_class").entered();
  return load_with_filter(stmts::records_of_feature_class(feature_class.id), connection);
}

wuv::Result<std::vector<DbGeometry>> get_lod_children(GeometryId parent_id,
                                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_lod_children").entered();
  return load_with_filter(stmts::level_of_detail_children(parent_id), connection);
}

wuv::Result<std::vector<DbGeometry>> get_linked_for_fcs(
    const std::vector<std::int64_t>& feature_class_ids, std::int32_t user_id,
    DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::geometry::get_linked_for_fcs").entered();
  const std::vector<sv::Row> rows =
      WUV_TRY(load_rows(read_access::readable_main_geometry_ids(user_id), connection));
  std::vector<GeometryId> readable;
  readable.reserve(rows.size());
  for (const sv::Row& row : rows) readable.push_back(WUV_TRY(sv::int_at(row, 0)));
  return chunks::load_in_chunks(
      std::span<const GeometryId>(readable), [&](std::span<const GeometryId> slice) {
        return load_with_filter(
            stmts::linked_records_of_feature_classes(
                feature_class_ids, std::vector<GeometryId>(slice.begin(), slice.end())),
            connection);
      });
}

} // namespace wuv_database::core::geometry
