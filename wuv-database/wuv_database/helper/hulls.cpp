#include "wuv_database/helper/hulls.hpp"

#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::helper {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::column;
using sql::SelectQuery;
using sv::DbError;
using sv::DbErrorKind;
using sv::Row;

const sql::TableDef& hulls() { return schema::table_def("geometry_hulls"); }
const sql::TableDef& versions() { return schema::table_def("versions"); }
const sql::TableDef& geometries() { return schema::table_def("geometries"); }
const sql::TableDef& boxes() { return schema::table_def("bounding_boxes"); }
const sql::TableDef& subgeometries() { return schema::table_def("subgeometry_versions"); }


// A `geometries` row followed by its `bounding_boxes` row.
wuv::Result<HullGeometry> geometry_row(const Row& row) {
  HullGeometry g;
  StoredGeometry& s = g.geom;
  s.id = WUV_TRY(sv::int_at(row, 0));
  s.name = WUV_TRY(sv::text_at(row, 1));
  s.geometry_type = static_cast<std::int16_t>(WUV_TRY(sv::int_at(row, 2)));
  s.created_at = WUV_TRY(sv::timestamp_at(row, 3));
  s.updated_at = WUV_TRY(sv::timestamp_at(row, 4));
  s.bbox = WUV_TRY(sv::int_at(row, 5));
  s.feature_class = WUV_TRY(sv::int_at(row, 6));
  s.origin_u = WUV_TRY(sv::double_at(row, 7));
  s.origin_v = WUV_TRY(sv::double_at(row, 8));
  s.origin_w = WUV_TRY(sv::double_at(row, 9));
  s.next_point_index = WUV_TRY(sv::opt_int_at(row, 10));
  g.bbox = WUV_TRY(detail::bounding_box_row_at(row, geometries().columns.size()));
  return g;
}

wuv::Result<std::vector<Row>> load(DatabaseConnection& connection, const sql::Fragment& query) {
  return connection.load(WUV_TRY(sql::render(query, connection.dialect())));
}

wuv::Result<bool> count_is_positive(DatabaseConnection& connection, const SelectQuery& query) {
  const Row row = WUV_TRY(connection.load_one(WUV_TRY(sql::render(query, connection.dialect()))));
  return WUV_TRY(sv::int_at(row, 0)) > 0;
}

// The main geometries of a feature class: those no `subgeometry_versions` row names as a
// subgeometry.
SelectQuery main_geometries_of(std::int64_t feature_class_id) {
  const sql::Column geometry_id = column(geometries(), "id");
  return sql::select(geometry_id)
      .from(sql::left_outer_join(sql::table(geometries()), sql::table(subgeometries()),
                                 sql::eq(column(subgeometries(), "subgeometry_id"), geometry_id)))
      .where(sql::eq(column(geometries(), "feature_class"), feature_class_id))
      .where(sql::is_null(column(subgeometries(), "parent_geometry_id")));
}

} // namespace

wuv::Result<GeometryHullRow> read_hull_row(const Row& row) {
  GeometryHullRow r;
  r.id = WUV_TRY(sv::int_at(row, 0));
  r.geometry_id = WUV_TRY(sv::int_at(row, 1));
  r.version_id = WUV_TRY(sv::int_at(row, 2));
  r.backend = WUV_TRY(backend_type_from_code(WUV_TRY(sv::int_at(row, 3))));
  r.created_at = WUV_TRY(sv::timestamp_at(row, 4));
  r.file_size = WUV_TRY(sv::int_at(row, 5));
  r.file_name = WUV_TRY(sv::text_at(row, 6));
  return r;
}

// Stored storage-kind codes are read where tile and hull records are versioned.
wuv::Result<BackendType> backend_type_from_code(std::int64_t code) {
  static constexpr std::string_view kLogTarget = "wuv_database::versioning";
  if (code >= 1 && code <= 5) return static_cast<BackendType>(code);
  // The same words as every stored enumeration of the versioning tables.
  WUV_ERROR("Invalid value for access level found: {}", code).field("value", code);
  if (code < std::numeric_limits<std::int16_t>::min() || code > std::numeric_limits<std::int16_t>::max())
    return std::unexpected(wuv::Report::message(fmt::format("Invalid enum value {}", code)));
  return std::unexpected(
      wuv::Report(wuv_geometry::enums::InvalidEnumValueError{static_cast<std::int16_t>(code)}));
}

namespace detail {

SelectQuery exists_query(std::int64_t geometry_id, std::int64_t version_id) {
  return sql::select(sql::count_rows())
      .from(sql::table(hulls()))
      .where(sql::eq(column(hulls(), "geometry_id"), geometry_id))
      .where(sql::eq(column(hulls(), "version_id"), version_id));
}

SelectQuery exists_for_latest_query(std::int64_t geometry_id) {
  const SelectQuery latest = sql::select(sql::max_of(column(versions(), "id")))
                                 .from(sql::table(versions()))
                                 .where(sql::eq(column(versions(), "geometry_id"), geometry_id));
  return sql::select(sql::count_rows())
      .from(sql::table(hulls()))
      .where(sql::eq(column(hulls(), "geometry_id"), geometry_id))
      .where(sql::eq(column(hulls(), "version_id"), sql::single_value(latest)));
}

SelectQuery hull_of_version_query(std::int64_t geometry_id, std::int64_t version_id) {
  return sql::select(sql::all_columns(hulls()))
      .from(sql::table(hulls()))
      .where(sql::eq(column(hulls(), "geometry_id"), geometry_id))
      .where(sql::eq(column(hulls(), "version_id"), version_id))
      .first();
}

wuv::Result<sv::Statement> latest_hull_geometries_statement(std::int64_t feature_class_id,
                                                            sv::Dialect dialect) {
  const sql::Column version_geometry = column(versions(), "geometry_id");
  const SelectQuery latest_versions =
      sql::select(sql::max_of(column(versions(), "id")))
          .from(sql::table(versions()))
          .where(sql::in_select(version_geometry, main_geometries_of(feature_class_id)))
          .group_by(version_geometry);
  const SelectQuery query = sql::select(column(hulls(), "geometry_id"))
                                .from(sql::table(hulls()))
                                .where(sql::in_select(column(hulls(), "version_id"), latest_versions));
  return sql::render(query, dialect);
}

} // namespace detail

wuv::Result<bool> exists(std::int64_t geometry_id, std::int64_t version_id,
                         DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("exists").entered();
  return count_is_positive(connection, detail::exists_query(geometry_id, version_id));
}

wuv::Result<bool> exists_for_latest(std::int64_t geometry_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("exists_for_latest").entered();
  return count_is_positive(connection, detail::exists_for_latest_query(geometry_id));
}

wuv::Result<std::optional<GeometryHullRow>> get_by_geometry_and_version(
    std::int64_t geometry_id, std::int64_t version_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_geometry_and_version").entered();
  const SelectQuery query =
      detail::hull_of_version_query(geometry_id, version_id)
          .order_by(column(hulls(), "created_at"), sql::Order::Descending);
  const std::vector<Row> rows = WUV_TRY(load(connection, query));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(read_hull_row(rows.front()));
}

wuv::Result<std::vector<GeometryHullRow>> get_by_geometry_id(std::int64_t geometry_id,
                                                             DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_geometry_id").entered();
  const SelectQuery query = sql::select(sql::all_columns(hulls()))
                                .from(sql::table(hulls()))
                                .where(sql::eq(column(hulls(), "geometry_id"), geometry_id));
  std::vector<GeometryHullRow> out;
  for (const Row& row : WUV_TRY(load(connection, query))) out.push_back(WUV_TRY(read_hull_row(row)));
  return out;
}

wuv::Result<std::vector<std::int64_t>> get_geom_ids_for_latest_versions_in_fc(
    std::int64_t feature_class_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_geom_ids_for_latest_versions_in_fc").entered();
  const sv::Statement statement =
      WUV_TRY(detail::latest_hull_geometries_statement(feature_class_id, connection.dialect()));
  std::vector<std::int64_t> ids;
  for (const Row& row : WUV_TRY(connection.load(statement))) ids.push_back(WUV_TRY(sv::int_at(row, 0)));
  return ids;
}

wuv::Result<GeometryHull> from(GeometryHullRow row, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("from").entered();
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<GeometryHull> {
    const SelectQuery geometry_query =
        sql::select(sql::select_list({sql::all_columns(geometries()), sql::all_columns(boxes())}))
            .from(sql::inner_join(sql::table(geometries()), sql::table(boxes()),
                                  sql::eq(column(boxes(), "id"), column(geometries(), "bbox"))))
            .where(sql::eq(column(geometries(), "id"), row.geometry_id))
            .first();
    const std::vector<Row> geometry_rows = WUV_TRY(load(c, geometry_query));
    if (geometry_rows.empty()) wuv::panic("Geometry is there because of db constraints");
    HullGeometry geometry = WUV_TRY(geometry_row(geometry_rows.front()));

    const SelectQuery version_query = sql::select(sql::all_columns(versions()))
                                          .from(sql::table(versions()))
                                          .where(sql::eq(column(versions(), "id"), row.version_id))
                                          .first();
    const Row version = WUV_TRY(c.load_one(WUV_TRY(sql::render(version_query, c.dialect()))));

    GeometryHull hull;
    hull.id = row.id;
    hull.backend = row.backend;
    hull.created_at = row.created_at;
    hull.file_size = row.file_size;
    hull.file_name = std::move(row.file_name);
    hull.bbox = to_bounding_box(geometry.bbox);
    hull.geometry = std::move(geometry);
    hull.version = WUV_TRY(statements::select_lists::read_version(version));
    return hull;
  });
}

wuv::Result<std::uint64_t> delete_hull(const GeometryHullRow& row, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("delete").entered();
  auto deleted = [&]() -> wuv::Result<std::uint64_t> {
    const sql::Fragment statement =
        sql::delete_from(hulls()).where(sql::eq(column(hulls(), "id"), row.id));
    return connection.execute(WUV_TRY(sql::render(statement, connection.dialect())));
  }();
  if (!deleted) WUV_ERROR("").field("error", deleted.error().display());
  return deleted;
}

wuv::Result<std::uint64_t> remove_hull_of_version(std::int64_t geometry_id,
                                                  std::int64_t version_id,
                                                  DatabaseConnection& connection) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<std::uint64_t> {
    const sql::Fragment query = detail::hull_of_version_query(geometry_id, version_id);
    const Row found = WUV_TRY(c.load_one(WUV_TRY(sql::render(query, c.dialect()))));
    const GeometryHullRow row = WUV_TRY(read_hull_row(found));
    return delete_hull(row, c);
  });
}

} // namespace wuv_database::helper
