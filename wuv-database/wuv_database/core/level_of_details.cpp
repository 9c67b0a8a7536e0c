// Lookup and removal of level-of-detail links.
#include "wuv_database/core/level_of_details.hpp"

#include <string_view>
#include <vector>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::level_of_details {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::level_of_details";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using schema::table_def;

sql::Column col(std::string_view name) { return sql::column(table_def("level_of_details"), name); }

sql::Fragment both_ends(std::int64_t parent, std::int64_t child) {
  return sql::and_(sql::eq(col("parent"), parent), sql::eq(col("child"), child));
}

} // namespace

wuv::Result<std::optional<LevelOfDetail>> get(const DbGeometry& parent, const DbGeometry& child,
                                              DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::level_of_details::get").entered();
  const sql::SelectQuery query = sql::select(sql::select_list({col("parent"), col("child")}))
                                     .from(sql::table(table_def("level_of_details")))
                                     .where(both_ends(parent.geom.id, child.geom.id))
                                     .first();
  const sv::Statement statement = WUV_TRY(sql::render(query, connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  LevelOfDetail link;
  link.parent = WUV_TRY(sv::int_at(rows.front(), 0));
  link.child = WUV_TRY(sv::int_at(rows.front(), 1));
  return link;
}

wuv::Result<std::uint64_t> delete_link(const LevelOfDetail& link, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::level_of_details::delete").entered();
  const sql::DeleteQuery statement =
      sql::delete_from(table_def("level_of_details")).where(both_ends(link.parent, link.child));
  return connection.execute(WUV_TRY(sql::render(statement, connection.dialect())));
}

} // namespace wuv_database::core::level_of_details
