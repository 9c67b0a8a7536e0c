// Typed table definitions: a table's name and its columns in declared order, each with its
// SQL type and whether it holds NULLs. Statements name tables and columns only through these
// definitions (or through run-time names, see fragment.hpp). A definition is declared once,
// as a constant, and must outlive every fragment built from it:
//   inline const TableDef kLocks{"locks", {{"id", BigInt}, {"comment", Text, kNullable}}};
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::sql {

using sql_value::SqlType;

inline constexpr bool kNullable = true;

struct ColumnDef {
  std::string name;
  SqlType type = SqlType::Text;
  bool nullable = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
};

// A column of a table definition, optionally reached through a table alias (then written
// qualified by the alias). Cheap to copy; points into its definition.
struct Column {
  const TableDef* table = nullptr;
  std::uint32_t index = 0;
  std::string alias; // empty: qualified by the table's own name

  // False for a handle that names no column of a definition (a default-made one); rendering
  // such a handle fails instead of reading outside the definition.
  bool valid() const noexcept { return table != nullptr && index < table->columns.size(); }
  // REQUIRES: valid()
  const ColumnDef& def() const { return table->columns[index]; }
};

// The column `name` of `table`. Naming a column the definition lacks is a program defect
// (definitions and statements are both fixed in the code): it panics.
Column column(const TableDef& table, std::string_view name);
// The same column of `table` reached through the alias `alias`.
Column column(const TableDef& table, std::string_view alias, std::string_view name);

} // namespace wuv_database_core::sql
