// INSERT of one row of a typed table from an ordered list of (column, value) pairs, where an
// optional value may be absent (the column then takes its default), optionally handing back
// the stored row with every column of the table. Rendering follows the dialect: Oracle and
// Notation keep every column and write DEFAULT plus RETURNING … INTO :out0…; PostgreSQL keeps
// DEFAULT and returns a row; SQLite leaves absent columns out (DEFAULT VALUES when none is
// left) and returns a row. Plain values; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database_core/sql/dialect.hpp"
#include "wuv_database_core/sql/table.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::sql {

// One place of the VALUES list. `value` absent: the database's default. An optional place
// makes the statement unsafe to cache whether its value is present or not, since the text
// of some dialects varies with it.
struct InsertValue {
  Column column;
  std::optional<sql_value::Bind> value;
  bool optional = true;
};

struct InsertQuery {
  const TableDef* table = nullptr;
  std::vector<InsertValue> values;
  bool returning = false; // hand back every column of the table, in definition order

  // A value the row always carries.
  InsertQuery required(std::string_view column_name, sql_value::Bind value) const;
  // A value the row may leave to the database.
  InsertQuery optional(std::string_view column_name, std::optional<sql_value::Bind> value) const;
  InsertQuery returning_row() const;
};

InsertQuery insert_into(const TableDef& table);

// Text, binds (present values in VALUES order, bound with their column's type) and cache
// decision for `dialect`. Fails on a column of another table, an unwritable name, a value
// that does not fit its column, or (Oracle, Notation) an insert without any column.
wuv::Result<sql_value::Statement> render(const InsertQuery& insert, Dialect dialect);

} // namespace wuv_database_core::sql
