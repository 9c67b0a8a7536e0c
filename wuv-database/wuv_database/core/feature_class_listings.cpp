// The feature classes a user may see: the shared visibility loader, the plain listing and the
// classes linked into the model-management tree.
#include <span>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/read_access.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::feature_class {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace fc_statements = statements::feature_classes;

namespace {

// A statement over the feature class source with the plain class columns, for the loader to
// restrict and complete.
sql::SelectQuery feature_class_statement() {
  return sql::select(sql::all_columns(schema::table_def("feature_classes")))
      .from(fc_statements::feature_class_source());
}

} // namespace

wuv::Result<std::vector<FeatureClassDescription>> load_accessible_for_user(
    sql::SelectQuery query, std::int32_t user_id, AccessLevel level, DatabaseConnection& conn) {
  if (level != AccessLevel::Admin) query = query.where(fc_statements::visible_to_user(user_id));
  query.list = statements::select_lists::feature_class_select_list();
  query.ordering.clear();
  query = query.order_by(sql::column(schema::table_def("feature_classes"), "id"));
  const sv::Statement statement = WUV_TRY(sql::render(query, conn.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(conn.load(statement));
  std::vector<FeatureClassDescription> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(read_description(row)));
  return out;
}

wuv::Result<std::vector<FeatureClassDescription>> get_for_user(const UserLibraryRemote& user,
                                                               DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::get_for_user").entered();
  return load_accessible_for_user(feature_class_statement(), user.id, user.access_level, conn);
}

wuv::Result<std::vector<FeatureClassDescription>> get_linked_for_user(
    const UserLibraryRemote& user, DatabaseConnection& conn) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::feature_class::get_linked_for_user").entered();
  const sv::Statement readable = WUV_TRY(
      sql::render(read_access::readable_main_geometry_ids(user.id), conn.dialect()));
  std::vector<std::int64_t> geometry_ids;
  for (const sv::Row& row : WUV_TRY(conn.load(readable)))
    geometry_ids.push_back(WUV_TRY(sv::int_at(row, 0)));
  return statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(geometry_ids), [&](std::span<const std::int64_t> slice) {
        return load_accessible_for_user(
            feature_class_statement().where(fc_statements::linked_into_tree(slice)), user.id,
            user.access_level, conn);
      });
}

} // namespace wuv_database::core::feature_class
