#include "wuv_database/core/helper.hpp"

#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::helper {

namespace {

constexpr std::string_view kLogTarget = "wuv_database::core::helper";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Row;
using wuv_helper::gdal_helper::CodeKey;
using wuv_helper::gdal_helper::CodeKeyHash;

const sql::TableDef& srs_table() { return schema::table_def("srs"); }
const sql::TableDef& descriptions() { return schema::table_def("coordinate_system_descriptions"); }

sql::Fragment columns_of(const sql::TableDef& table, std::initializer_list<std::string_view> names) {
  std::vector<sql::Fragment> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.emplace_back(sql::column(table, name));
  return sql::select_list(std::move(items));
}

template <class T>
wuv::Result<std::vector<T>> read_rows(const std::vector<Row>& rows,
                                      wuv::Result<T> (*read)(const Row&, std::size_t)) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(WUV_TRY(read(row, 0)));
  return out;
}

template <class T>
wuv::Result<std::optional<T>> read_first(DatabaseConnection& conn, const sql::SelectQuery& query,
                                         wuv::Result<T> (*read)(const Row&, std::size_t)) {
  const std::vector<Row> rows = WUV_TRY(conn.load(WUV_TRY(sql::render(query, conn.dialect()))));
  if (rows.empty()) return std::optional<T>();
  return std::optional<T>(WUV_TRY(read(rows.front(), 0)));
}

} // namespace

std::optional<std::int32_t> proj_srs_id(const ProjSrs& proj) noexcept {
  if (proj.code_type == "OGC" && proj.code == "CRS84") return -1;
  std::int32_t code = 0;
  const char* const begin = proj.code.data();
  const char* const end = begin + proj.code.size();
  const auto [stop, ec] = std::from_chars(begin, end, code);
  // Only positive codes: a negated zero or negative code would read as a custom row's id.
  if (ec != std::errc{} || stop != end || code <= 0) return std::nullopt;
  return -code;
}

wuv::Result<SRS> try_srs_from_proj(ProjSrs proj) {
  if (!proj_srs_id(proj))
    return std::unexpected(
        wuv::Report::message(fmt::format("issue parsing srs {}:{}", proj.code_type, proj.code)));
  return srs_from_proj(std::move(proj));
}

SRS srs_from_proj(ProjSrs proj) {
  const std::optional<std::int32_t> id = proj_srs_id(proj);
  if (!id) wuv::panic(fmt::format("issue parsing srs {}:{}", proj.code_type, proj.code));
  SRS srs;
  srs.id = *id;
  srs.name = std::move(proj.name);
  srs.proj4_param = std::move(proj.proj4_param);
  srs.code_type = std::move(proj.code_type);
  srs.code_name = std::move(proj.code);
  return srs;
}

sql::Fragment srs_select_list() {
  return columns_of(srs_table(), {"id", "name", "proj4_param", "code_type", "code_name"});
}

sql::Fragment coordinate_system_select_list() {
  return columns_of(descriptions(),
                    {"id", "name", "c1_label", "c1_reversed", "c1_unit", "c2_label", "c2_reversed",
                     "c2_unit", "c3_label", "c3_reversed", "c3_unit", "srs_type",
                     "temporal_z_axis"});
}

sql::SelectQuery srs_by_id_query(std::int32_t id) {
  return sql::select(srs_select_list())
      .from(sql::table(srs_table()))
      .where(sql::eq(sql::column(srs_table(), "id"), sql::SqlValue{id}))
      .first();
}

sql::SelectQuery srs_by_code_query(const std::string& code_type, const std::string& code_name) {
  return sql::select(srs_select_list())
      .from(sql::table(srs_table()))
      .where(sql::and_(sql::eq(sql::column(srs_table(), "code_type"), sql::SqlValue{code_type}),
                       sql::eq(sql::column(srs_table(), "code_name"), sql::SqlValue{code_name})))
      .first();
}

sql::SelectQuery all_srs_query() {
  return sql::select(srs_select_list()).from(sql::table(srs_table()));
}

sql::SelectQuery coordinate_system_by_id_query(std::int32_t id) {
  return sql::select(coordinate_system_select_list())
      .from(sql::table(descriptions()))
      .where(sql::eq(sql::column(descriptions(), "id"), sql::SqlValue{id}))
      .first();
}

sql::SelectQuery feature_class_of_geometry_query(std::int64_t geometry_id) {
  const sql::TableDef& geometries = schema::table_def("geometries");
  return sql::select(statements::select_lists::feature_class_select_list())
      .from(sql::inner_join(statements::feature_classes::feature_class_source(),
                            sql::table(geometries),
                            sql::eq(sql::column(geometries, "feature_class"),
                                    sql::column(schema::table_def("feature_classes"), "id"))))
      .where(sql::eq(sql::column(geometries, "id"), sql::SqlValue{geometry_id}))
      .first();
}

wuv::Result<SrsType> srs_type_from_code(std::int16_t code) {
  return statements::select_lists::srs_type_from_code(code);
}

wuv::Result<SRS> read_srs(const Row& row, std::size_t first) {
  // The shared reader treats a NULL id as "no joined row"; a row of `srs` itself must have one.
  (void)WUV_TRY(sv::int_at(row, first));
  std::optional<SRS> srs = WUV_TRY(statements::select_lists::read_optional_srs(row, first));
  return *std::move(srs);
}

wuv::Result<CoordinateSystemDescription> read_coordinate_system(const Row& row,
                                                                std::size_t first) {
  return statements::select_lists::read_coordinate_system(row, first);
}

wuv::Result<std::optional<SRS>> get_srs_by_id(std::int32_t id, const ProjSrsCache& proj_srs,
                                              DatabaseConnection& conn) {
  if (id < 0) {
    const ProjSrs* found = proj_srs.find_by_id(id);
    if (!found)
      return std::unexpected(wuv::Report::message(
          fmt::format("Could not find default srs provided by proj db with id {}", id)));
    return std::optional<SRS>(srs_from_proj(*found));
  }
  return read_first<SRS>(conn, srs_by_id_query(id), &read_srs);
}

wuv::Result<SRS> get_by_code_type_and_name(const std::string& code_type,
                                           const std::string& code_name,
                                           const ProjSrsCache& proj_srs,
                                           DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::core::helper::get_by_code_type_and_name").entered();
  std::optional<SRS> row =
      WUV_TRY(read_first<SRS>(conn, srs_by_code_query(code_type, code_name), &read_srs));
  if (row) return *std::move(row);
  if (const ProjSrs* found = proj_srs.find_by_code(code_type, code_name))
    return try_srs_from_proj(*found);
  return std::unexpected(
      wuv::Report::message("Could not find SRS code in WUV or proj databases."));
}

wuv::Result<std::vector<SRS>> all(const ProjSrsCache& proj_srs, DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::core::helper::all").entered();
  const std::vector<Row> rows =
      WUV_TRY(conn.load(WUV_TRY(sql::render(all_srs_query(), conn.dialect()))));
  std::vector<SRS> custom = WUV_TRY(read_rows<SRS>(rows, &read_srs));

  std::unordered_map<CodeKey, SRS, CodeKeyHash> by_code;
  by_code.reserve(custom.size() + proj_srs.proj_srs.size());
  for (const ProjSrs& entry : proj_srs.proj_srs) {
    // An entry whose code gives no id cannot be addressed as a system; it is left out rather
    // than failing the whole listing.
    if (!proj_srs_id(entry)) continue;
    SRS srs = srs_from_proj(entry);
    CodeKey key{srs.code_type, srs.code_name};
    by_code.insert_or_assign(std::move(key), std::move(srs));
  }
  // A custom definition overrides the projection database's one for the same code.
  for (SRS& srs : custom) {
    CodeKey key{srs.code_type, srs.code_name};
    by_code.insert_or_assign(std::move(key), std::move(srs));
  }

  std::vector<SRS> out;
  out.reserve(by_code.size());
  for (auto& [key, srs] : by_code) out.push_back(std::move(srs));
  return out;
}

wuv::Result<std::optional<CoordinateSystemDescription>> get_by_id(std::int32_t id,
                                                                  DatabaseConnection& conn) {
  return read_first<CoordinateSystemDescription>(conn, coordinate_system_by_id_query(id),
                                                 &read_coordinate_system);
}

wuv::Result<SRS> get_by_geom_id(std::int64_t geometry_id, const ProjSrsCache& proj_srs,
                                DatabaseConnection& conn) {
  auto span = WUV_INFO_SPAN("wuv_database::core::helper::get_by_geom_id").entered();
  const Row row = WUV_TRY(
      conn.load_one(WUV_TRY(sql::render(feature_class_of_geometry_query(geometry_id), conn.dialect()))));
  const records::FeatureClassDescription feature_class =
      WUV_TRY(feature_class::read_description(row));
  return feature_class::resolve_srs(feature_class, proj_srs);
}

} // namespace wuv_database::core::helper
