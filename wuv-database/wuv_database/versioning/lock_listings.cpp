// Open-lock listings and the closing of a user's locks.
#include "wuv_database/versioning/lock_listings.hpp"

#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/locks.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::versioning::lock {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace lock_statements = statements::locks;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}


// ---- Statements the lock catalogue lacks ---------------------------------------------------

// SELECT COUNT(*) FROM locks INNER JOIN geometries ON … WHERE feature_class = ? AND open;
// binds: feature class, limit 1.
sql::SelectQuery open_lock_count_of_feature_class(std::int64_t feature_class_id) {
  return sql::select(sql::count_rows())
      .from(sql::inner_join(sql::table(schema::table_def("locks")),
                            sql::table(schema::table_def("geometries")),
                            sql::eq(col("locks", "geometry_id"), col("geometries", "id"))))
      .where(sql::and_(sql::eq(col("geometries", "feature_class"), sv::SqlValue{feature_class_id}),
                       sql::is_null(col("locks", "closed_at"))))
      .first();
}

// UPDATE locks SET closed_at = ? WHERE owner_id = ? AND closed_at IS NULL
sql::Fragment close_open_locks_of_owner(std::int32_t owner_id, wuv::Timestamp closed_at) {
  return sql::update(schema::table_def("locks"))
      .set(col("locks", "closed_at"), sv::SqlValue{closed_at})
      .where(sql::and_(sql::eq(col("locks", "owner_id"), sv::SqlValue{owner_id}),
                       sql::is_null(col("locks", "closed_at"))));
}

wuv::Result<std::vector<sv::Row>> load(const sql::Fragment& statement,
                                       DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

wuv::Result<Lock> lock_of_row(const sv::Row& row) {
  return Lock::from_row(WUV_TRY(lock_statements::read_lock(row)));
}

} // namespace

wuv::Result<std::vector<Lock>> get_open_locks_for_main_geometries(
    DatabaseConnection& connection, std::span<const records::DbGeometry> geometries) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::versioning::lock::get_open_locks_for_main_geometries").entered();
  std::vector<std::int64_t> ids;
  ids.reserve(geometries.size());
  for (const records::DbGeometry& geometry : geometries) {
    if (geometry.geom.subgeometry_of)
      return std::unexpected(wuv::Report::message("Subgeometry should not have lock."));
    ids.push_back(geometry.geom.id);
  }
  return statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(ids),
      [&](std::span<const std::int64_t> chunk) -> wuv::Result<std::vector<Lock>> {
        const std::vector<sv::Row> rows =
            WUV_TRY(load(lock_statements::open_locks_of_geometries(chunk), connection));
        std::vector<Lock> locks;
        locks.reserve(rows.size());
        for (const sv::Row& row : rows) locks.push_back(WUV_TRY(lock_of_row(row)));
        return locks;
      });
}

wuv::Result<std::int64_t> get_open_lock_count_for_geometries_in_fc(DatabaseConnection& connection,
                                                                   std::int64_t feature_class_id) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::versioning::lock::get_open_lock_count_for_geometries_in_fc")
          .entered();
  const sv::Statement rendered = WUV_TRY(
      sql::render(open_lock_count_of_feature_class(feature_class_id), connection.dialect()));
  const sv::Row row = WUV_TRY(connection.load_one(rendered));
  return sv::int_at(row, 0);
}

wuv::Result<std::vector<std::pair<Lock, std::string>>> get_open_locks_with_owner_names_for_geometry(
    DatabaseConnection& connection, const records::DbGeometry& geometry) {
  const auto span = WUV_INFO_SPAN(
      "wuv_database::versioning::lock::get_open_locks_with_owner_names_for_geometry")
                        .entered();
  // A subgeometry is covered by the locks of its main geometry.
  const std::int64_t geometry_id = geometry.geom.subgeometry_of.value_or(geometry.geom.id);
  const std::vector<sv::Row> rows = WUV_TRY(
      load(lock_statements::open_locks_with_owner_names_of_geometry(geometry_id), connection));
  std::vector<std::pair<Lock, std::string>> locks;
  locks.reserve(rows.size());
  for (const sv::Row& row : rows) {
    auto [stored, owner_name] = WUV_TRY(lock_statements::read_lock_with_owner_name(row));
    locks.emplace_back(WUV_TRY(Lock::from_row(std::move(stored))), std::move(owner_name));
  }
  return locks;
}

wuv::Result<void> close_all_for_user(DatabaseConnection& connection, std::int32_t user_id) {
  const auto span = WUV_INFO_SPAN("wuv_database::versioning::lock::close_all_for_user").entered();
  const sv::Statement rendered =
      WUV_TRY(sql::render(close_open_locks_of_owner(user_id, wuv::now_micros()),
                          connection.dialect()));
  WUV_TRY(connection.execute(rendered));
  return {};
}

} // namespace wuv_database::versioning::lock
