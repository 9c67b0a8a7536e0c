#include "wuv_database/core/feature_property_alias.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/properties.hpp"
#include "wuv_database/web/webaccesslvl.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::feature_property_alias {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

const sql::TableDef& aliases() { return schema::table_def("feature_property_aliases"); }

sql::Column alias_key() { return sql::column(aliases(), "feature_property_id"); }

wuv::Result<FeaturePropertyAlias> read_alias(const sv::Row& row) {
  FeaturePropertyAlias a;
  a.feature_property_id = WUV_TRY(sv::int_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(web::webaccesslvl::read(row, 2));
  return a;
}

wuv::Result<std::optional<FeaturePropertyAlias>> load_alias(Key feature_property_id,
                                                            DatabaseConnection& connection) {
  const sql::SelectQuery query = sql::select(sql::all_columns(aliases()))
                                     .from(sql::table(aliases()))
                                     .where(sql::eq(alias_key(), feature_property_id))
                                     .first();
  const auto rows = WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(read_alias(rows.front()));
}

wuv::Result<void> delete_row(Key feature_property_id, DatabaseConnection& connection) {
  const sql::DeleteQuery statement =
      sql::delete_from(aliases()).where(sql::eq(alias_key(), feature_property_id));
  WUV_TRY(connection.execute(WUV_TRY(sql::render(statement, connection.dialect()))));
  return {};
}

} // namespace

wuv::Result<std::optional<FeaturePropertyAlias>> get_by_feature_property_id(
    Key feature_property_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_feature_property_id").entered();
  auto alias = load_alias(feature_property_id, connection);
  if (!alias) WUV_ERROR("").field("error", alias.error().display());
  return alias;
}

wuv::Result<FeaturePropertyAlias> get_by_id(Key feature_property_id,
                                            DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").entered();
  auto alias = WUV_TRY(get_by_feature_property_id(feature_property_id, connection));
  if (!alias) return std::unexpected(error::report(error::IdNotFound{feature_property_id}));
  return std::move(*alias);
}

wuv::Result<std::vector<FeaturePropertyAlias>> get_list_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_list_by_feature_class_id").entered();
  const sql::SelectQuery query = statements::properties::aliases_of_feature_class(feature_class_id);
  const auto rows = WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
  std::vector<FeaturePropertyAlias> list;
  list.reserve(rows.size());
  for (const sv::Row& row : rows) list.push_back(WUV_TRY(read_alias(row)));
  return list;
}

wuv::Result<void> delete_alias(const FeaturePropertyAlias& alias, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("delete").entered();
  auto deleted = delete_row(alias.feature_property_id, connection);
  if (!deleted) WUV_ERROR("").field("error", deleted.error().display());
  return deleted;
}

} // namespace wuv_database::core::feature_property_alias
