// The DDL of the metadata schema per executed dialect (SQLite, PostgreSQL), generated from the
// schema description: one SQL text per statement, tables in creation order, each followed by
// its indexes. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "wuv_database/schema/model.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::schema {

using wuv_database_core::sql_value::Dialect;

// `dialect` must be Sqlite or Postgres; any other dialect is a programming error (panic).
std::vector<std::string> create_statements(const std::vector<TableSpec>& tables, Dialect dialect);

// The statements for `metadata_tables()`.
std::vector<std::string> create_statements(Dialect dialect);

// The column's type as the dialect declares it, e.g. "bigint" or "text COLLATE \"C\"".
std::string column_type_sql(const TableSpec& table, const ColumnSpec& column, Dialect dialect);

// `name` in double quotes, inner quotes doubled.
std::string quoted_identifier(std::string_view name);

} // namespace wuv_database::schema
