#include "wuv_database/core/constrained_feature_attribute_alias.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/web/webaccesslvl.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::constrained_feature_attribute_alias {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

const sql::TableDef& aliases() {
  return schema::table_def("constrained_feature_attribute_aliases");
}

wuv::Result<ConstrainedFeatureAttributeAlias> read_alias(const sv::Row& row) {
  ConstrainedFeatureAttributeAlias a;
  a.constrained_feature_attribute_id = WUV_TRY(sv::int_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(web::webaccesslvl::read(row, 2));
  return a;
}

wuv::Result<std::optional<ConstrainedFeatureAttributeAlias>> load_alias(
    Key field_id, DatabaseConnection& connection) {
  const sql::SelectQuery query =
      sql::select(sql::all_columns(aliases()))
          .from(sql::table(aliases()))
          .where(sql::eq(sql::column(aliases(), "constrained_feature_attribute_id"), field_id))
          .first();
  const auto rows = WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(read_alias(rows.front()));
}

} // namespace

wuv::Result<std::optional<ConstrainedFeatureAttributeAlias>>
get_by_constrained_feature_attribute_id(Key constrained_feature_attribute_id,
                                        DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_constrained_feature_attribute_id").entered();
  auto alias = load_alias(constrained_feature_attribute_id, connection);
  if (!alias) WUV_ERROR("").field("error", alias.error().display());
  return alias;
}

wuv::Result<ConstrainedFeatureAttributeAlias> get_by_id(Key constrained_feature_attribute_id,
                                                        DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").entered();
  auto alias =
      WUV_TRY(get_by_constrained_feature_attribute_id(constrained_feature_attribute_id, connection));
  if (!alias)
    return std::unexpected(error::report(error::IdNotFound{constrained_feature_attribute_id}));
  return std::move(*alias);
}

} // namespace wuv_database::core::constrained_feature_attribute_alias
