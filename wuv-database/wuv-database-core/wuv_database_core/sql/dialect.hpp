// The few places where statement text differs between the dialects a statement is rendered
// for: identifiers, placeholders, row limits and the source of a select without a table.
// Everything else of a statement's text is the same for every dialect. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::sql {

using sql_value::Dialect;

// Why a statement could not be rendered (a name that no dialect can write, a value that does
// not fit its column). Nothing is sent for such a statement.
using RenderError = wuv::TextError<struct RenderErrorTag>;

// Appends a table, schema, alias or column name. Oracle: in double quotes, backticks doubled,
// upper-cased; Notation: bare, backticks doubled, as written; Postgres and Sqlite: in double
// quotes, as written (names are created in lower case there). A name holding a double quote
// or a NUL is refused in every dialect, so that one name never renders in one dialect and
// fails in another.
wuv::Result<void> write_identifier(std::string& out, std::string_view name, Dialect dialect);

// Appends the placeholder of the bind with 0-based number `index`: Oracle and Sqlite
// ":in<index>", Postgres "$<index+1>", Notation "?".
void write_placeholder(std::string& out, std::uint32_t index, Dialect dialect);

// The text around a row limit's bound value: " FETCH FIRST " … " ROWS ONLY " (the blank
// after ONLY is part of the text) or, for Sqlite, " LIMIT " … "".
std::string_view row_limit_prefix(Dialect dialect) noexcept;
std::string_view row_limit_suffix(Dialect dialect) noexcept;

// What a select without a table writes in place of " FROM " and its source: " FROM DUAL "
// for Oracle, nothing elsewhere.
std::string_view table_free_source(Dialect dialect) noexcept;

// Upper-cases UTF-8 text the way Oracle folds quoted names: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters, and ß as "SS". Other characters and malformed
// bytes are kept as they are.
std::string upper_case(std::string_view text);

} // namespace wuv_database_core::sql
