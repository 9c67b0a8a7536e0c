#include "wuv_database/schema/model.hpp"

#include <algorithm>

namespace wuv_database::schema {

const TableSpec* find_table(const std::vector<TableSpec>& tables, std::string_view name) {
  auto it = std::find_if(tables.begin(), tables.end(), [&](const TableSpec& t) { return t.name == name; });
  return it == tables.end() ? nullptr : &*it;
}

const ColumnSpec* find_column(const TableSpec& table, std::string_view name) {
  auto it = std::find_if(table.columns.begin(), table.columns.end(),
                         [&](const ColumnSpec& c) { return c.name == name; });
  return it == table.columns.end() ? nullptr : &*it;
}

std::vector<std::string> constraint_names(const std::vector<TableSpec>& tables) {
  std::vector<std::string> names;
  for (const TableSpec& t : tables) {
    names.push_back(t.primary_key.name);
    for (const auto& u : t.unique_keys) names.push_back(u.name);
    for (const auto& p : t.partial_uniques) names.push_back(p.name);
    for (const auto& i : t.indexes) names.push_back(i.name);
    for (const auto& c : t.checks) names.push_back(c.name);
    for (const auto& f : t.foreign_keys) names.push_back(f.name);
  }
  return names;
}

} // namespace wuv_database::schema
