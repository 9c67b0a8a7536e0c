#include "wuv_database/schema/runtime_statements.hpp"

#include <utility>

namespace wuv_database::schema::runtime_statements {

namespace sql = wuv_database_core::sql;

Fragment runtime_select_list(const RuntimeTable& table, const std::vector<std::string>& columns) {
  std::vector<Fragment> items;
  items.reserve(columns.size());
  for (const std::string& name : columns) items.push_back(sql::runtime_column(table, name));
  return sql::select_list(std::move(items));
}

SelectQuery constraint_color_rows(const RuntimeTable& table,
                                  const std::vector<std::string>& columns,
                                  const std::optional<std::string>& order_column) {
  SelectQuery query = sql::select(runtime_select_list(table, columns)).from(sql::table(table));
  if (order_column) query = query.order_by(sql::runtime_column(table, *order_column));
  return query;
}

Fragment key_filter(const RuntimeTable& table, const std::string& key_column, SqlValue key) {
  return sql::eq(sql::runtime_column(table, key_column),
                 sql::value(sql::Bind{std::move(key)}));
}

SelectQuery constrained_rows_by_key(const RuntimeTable& table, std::vector<Fragment> select_items,
                                    Fragment key_filter, std::int64_t limit) {
  return constrained_rows(table, std::move(select_items))
      .where(std::move(key_filter))
      .limit(limit);
}

SelectQuery constrained_rows(const RuntimeTable& table, std::vector<Fragment> select_items) {
  return sql::select(sql::select_list(std::move(select_items))).from(sql::table(table));
}

} // namespace wuv_database::schema::runtime_statements
