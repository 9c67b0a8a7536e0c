#include "wuv_database/statements/feature_metadata.hpp"

#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::feature_metadata {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::SqlValue;

namespace {

const sql::TableDef& metadata() { return schema::table_def("additional_feature_metadata"); }

sql::Fragment geometry_in(const std::vector<Key>& geometry_ids) {
  return sql::in_list(sql::column(metadata(), "geometry_id"),
                      std::vector<SqlValue>(geometry_ids.begin(), geometry_ids.end()));
}

std::optional<sv::Bind> bind_of(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return sv::Bind{SqlValue{*v}};
}

// The flag column is a one-digit number: truth values go in as 1 and 0.
std::optional<sv::Bind> bind_of(const std::optional<bool>& v) {
  if (!v) return std::nullopt;
  return sv::Bind{SqlValue{static_cast<std::int16_t>(*v ? 1 : 0)}};
}

} // namespace

SelectQuery of_geometries(const std::vector<Key>& geometry_ids) {
  return sql::select(sql::all_columns(metadata()))
      .from(sql::table(metadata()))
      .where(geometry_in(geometry_ids));
}

SelectQuery of_geometry(Key geometry_id) {
  return sql::select(sql::all_columns(metadata()))
      .from(sql::table(metadata()))
      .where(sql::eq(sql::column(metadata(), "geometry_id"), SqlValue{geometry_id}))
      .first();
}

UpdateQuery invalidate(Key geometry_id) {
  return sql::update(metadata())
      .set(sql::column(metadata(), "up_to_date"), SqlValue{std::int16_t{0}})
      .where(sql::eq(sql::column(metadata(), "geometry_id"), SqlValue{geometry_id}));
}

DeleteQuery delete_of_geometries(const std::vector<Key>& geometry_ids) {
  return sql::delete_from(metadata()).where(geometry_in(geometry_ids));
}

InsertQuery insert(const NewAdditionalFeatureMetadata& row) {
  return sql::insert_into(metadata())
      .optional("geometry_id", bind_of(row.geometry_id))
      .optional("vertex_count", bind_of(row.vertex_count))
      .optional("up_to_date", bind_of(row.up_to_date));
}

wuv::Result<AdditionalFeatureMetadata> read_metadata(const sv::Row& row) {
  AdditionalFeatureMetadata m;
  m.id = WUV_TRY(sv::int_at(row, 0));
  m.geometry_id = WUV_TRY(sv::int_at(row, 1));
  m.up_to_date = WUV_TRY(sv::int_at(row, 2)) != 0;
  m.vertex_count = WUV_TRY(sv::int_at(row, 3));
  return m;
}

} // namespace wuv_database::statements::feature_metadata
