#include "wuv_database/statements/constrained_urls.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::constrained_urls {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

sql::Column col(std::string_view table, std::string_view name) { return sql::column(schema::table_def(table), name); }

void add_columns(std::vector<Fragment>& list, std::string_view table, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    list.emplace_back(col(table, name));
}

const sql::TableDef& urls() { return schema::table_def("constrained_urls"); }

} // namespace

Fragment constrained_url_select_list() {
  std::vector<Fragment> list;
  add_columns(list, "constrained_urls", {"id", "url", "database_type"});
  return sql::select_list(std::move(list));
}

SelectQuery all_constrained_urls() { return sql::select(constrained_url_select_list()).from(sql::table(urls())); }

SelectQuery constrained_url_by_text(std::string url) {
  return all_constrained_urls().where(sql::eq(col("constrained_urls", "url"), sv::SqlValue{std::move(url)})).first();
}

wuv_database_core::sql::InsertQuery insert_constrained_url(std::string url, std::int16_t database_type,
                                                           std::string type_label) {
  return sql::insert_into(urls())
      .required("url", sv::Bind{sv::SqlValue{std::move(url)}})
      .required("database_type", sv::labelled(sv::SqlValue{database_type}, std::move(type_label)))
      .returning_row();
}

DeleteQuery delete_feature_attribute(std::int64_t feature_attribute_id) {
  return sql::delete_from(schema::table_def("feature_attributes"))
      .where(sql::eq(col("feature_attributes", "id"), sv::SqlValue{feature_attribute_id}));
}

Fragment geometry_ids_with_attribute_values_select_list() {
  std::vector<Fragment> list;
  list.emplace_back(col("geometries", "id"));
  add_columns(list, "feature_attributes",
              {"id", "name", "property_type", "feature_class", "for_subfeature_kind", "ordering"});
  add_columns(list, "feature_attribute_values", {"feature_attribute", "geometry", "value", "version"});
  return sql::select_list(std::move(list));
}

} // namespace wuv_database::statements::constrained_urls
