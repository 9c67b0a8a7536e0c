#include "wuv_database/schema/typed_tables.hpp"

#include <map>
#include <string>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv_database/schema/tables.hpp"

namespace wuv_database::schema {
namespace {

using wuv_database_core::sql::ColumnDef;
using wuv_database_core::sql::TableDef;
using wuv_database_core::sql_value::SqlType;

std::map<std::string, TableDef, std::less<>> build_definitions() {
  std::map<std::string, TableDef, std::less<>> definitions;
  for (const TableSpec& table : metadata_tables()) {
    TableDef def{table.name, {}};
    for (const ColumnSpec& column : table.columns)
      def.columns.push_back(ColumnDef{column.name, sql_type_of(column), column.nullable});
    definitions.emplace(table.name, std::move(def));
  }
  return definitions;
}

} // namespace

SqlType sql_type_of(const ColumnSpec& column) {
  switch (column.type.kind) {
  case TypeKind::Number:
    // Packed tags exceed 16 bits although the column counts five digits.
    if (column.name == "tags") return SqlType::Integer;
    // NUMBER(5) binds 16-bit, NUMBER(10) 32-bit and NUMBER(19) 64-bit integers.
    if (column.type.size == 0) return SqlType::BigInt;
    if (column.type.size <= 5) return SqlType::SmallInt;
    if (column.type.size <= 10) return SqlType::Integer;
    return SqlType::BigInt;
  case TypeKind::BinaryDouble:
    return SqlType::Double;
  case TypeKind::BinaryFloat:
    return SqlType::Float;
  case TypeKind::Varchar:
  case TypeKind::Clob:
  case TypeKind::Char:
    return SqlType::Text;
  case TypeKind::Blob:
    return SqlType::Binary;
  case TypeKind::Timestamp:
    return SqlType::Timestamp;
  }
  return SqlType::Text;
}

const TableDef& table_def(std::string_view name) {
  static const std::map<std::string, TableDef, std::less<>> definitions = build_definitions();
  const auto found = definitions.find(name);
  if (found == definitions.end()) wuv::panic(fmt::format("No typed definition of table {}", name));
  return found->second;
}

} // namespace wuv_database::schema
