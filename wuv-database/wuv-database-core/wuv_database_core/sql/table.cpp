#include "wuv_database_core/sql/table.hpp"

#include <fmt/format.h>

#include "wuv/report.hpp"

namespace wuv_database_core::sql {

Column column(const TableDef& table, std::string_view name) {
  return column(table, {}, name);
}

Column column(const TableDef& table, std::string_view alias, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) {
      return Column{&table, static_cast<std::uint32_t>(i), std::string(alias)};
    }
  }
  wuv::panic(fmt::format("The table definition {} has no column {}", table.name, name));
}

} // namespace wuv_database_core::sql
