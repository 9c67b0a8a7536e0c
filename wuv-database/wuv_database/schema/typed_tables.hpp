// The typed table definitions statements are built from, derived from the schema description
// so that both always name the same columns in the same order: NUMBER(1..5) columns bind as
// 16-bit, NUMBER(6..10) as 32-bit and wider ones as 64-bit integers (packed tags as 32-bit),
// binary floats as 32 and 64-bit floats, texts as text, BLOBs as bytes, timestamps as such.
#pragma once

#include <string_view>

#include "wuv_database/schema/model.hpp"
#include "wuv_database_core/sql/table.hpp"

namespace wuv_database::schema {

wuv_database_core::sql_value::SqlType sql_type_of(const ColumnSpec& column);

// The definition of the metadata table `name`; lives for the whole process. Naming a table
// the schema lacks is a program defect (panic).
const wuv_database_core::sql::TableDef& table_def(std::string_view name);

} // namespace wuv_database::schema
