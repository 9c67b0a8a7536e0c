// The values that cross the boundary between statements and a database backend: the SQL
// dialect a statement is written in, typed bound values (a null keeps its SQL type), rendered
// statements with their binds and cache decision, loaded rows, and the backend-neutral error
// of a failed statement. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"

namespace wuv_database_core::sql_value {

// Who reads a rendered statement. Oracle and Notation are only rendered (Notation is the
// compact form the statement tables of the documentation use: bare lower-case names and `?`
// binds); Sqlite and Postgres are executed.
enum class Dialect : std::uint8_t { Oracle, Notation, Postgres, Sqlite };
WUV_TEXT_ENUM(Dialect, Oracle, Notation, Postgres, Sqlite)

enum class SqlType : std::uint8_t {
  Bool,
  SmallInt, // 16-bit
  Integer,  // 32-bit
  BigInt,   // 64-bit
  Float,    // 32-bit
  Double,
  Text,
  Binary,
  Timestamp, // UTC, microsecond precision when stored
};
WUV_TEXT_ENUM(SqlType, Bool, SmallInt, Integer, BigInt, Float, Double, Text, Binary, Timestamp)

struct Null {
  SqlType type = SqlType::Text;
  friend bool operator==(const Null&, const Null&) = default;
};
WUV_TEXT_TUPLE(Null, type)

using Bytes = std::vector<std::uint8_t>;

// The alternatives follow SqlType's order after Null.
using SqlValue = std::variant<Null, bool, std::int16_t, std::int32_t, std::int64_t, float, double,
                              std::string, Bytes, wuv::Timestamp>;

SqlType type_of(const SqlValue& value) noexcept;
bool is_null(const SqlValue& value) noexcept;

// One bound value. `sensitive` values (passwords, hashes, lock secrets) print as "***" in
// every log form. An empty text binds as a null of type Text unless `keep_empty` is set:
// callers rely on empty names being refused as missing.
struct Bind {
  SqlValue value;
  bool sensitive = false;
  bool keep_empty = false;
  // The value of a column that may hold NULL: the record form shows it as Some(…) or None.
  bool optional = false;
  // How the log forms show a present value that stands for an enumeration: its variant name
  // (e.g. "Reader") instead of the stored number. Empty: the value itself.
  std::string label = {};
};

// A bind of an enumeration's stored number that logs show by the variant name.
Bind labelled(SqlValue value, std::string label);

// A statement rendered for one dialect: its text with placeholders, its binds in placeholder
// order, and whether a backend may keep it prepared under its text.
struct Statement {
  std::string sql;
  std::vector<Bind> binds;
  bool cacheable = true;
};

// The debug form of the bound values, e.g. [1, "a", None, Reader]; sensitive values as "***",
// labelled values by their label.
std::string binds_text(const std::vector<Bind>& binds);
// sql + " -- binds: " + binds_text(binds): how logs show a statement.
std::string statement_text(const Statement& statement);
// The record form the query log writes: Query { sql: "<text>", binds: [<values>] }, the text
// quoted with escapes; values as in binds_text, except that a value bound as optional reads
// Some(<value>) when present and None when absent.
std::string query_record(const Statement& statement);

// One loaded row, values in select-list order. Integers of any width come back as int64,
// floats as double, SQLite timestamps as text unless read with `timestamp_at`.
struct Row {
  std::vector<SqlValue> values;
};

// Backend-neutral kinds of statement failures.
enum class DbErrorKind : std::uint8_t {
  UniqueViolation,
  ForeignKeyViolation,
  CheckViolation,
  NotNullViolation,
  ValueTooLong,
  Busy,
  TransactionAborted,
  ConnectionLost,
  NotFound, // a one-row query found no row
  Broken,   // the connection's transaction state is broken (a failed outermost commit)
  NotInTransaction,
  Other,
};
WUV_TEXT_ENUM(DbErrorKind, UniqueViolation, ForeignKeyViolation, CheckViolation,
              NotNullViolation, ValueTooLong, Busy, TransactionAborted, ConnectionLost, NotFound,
              Broken, NotInTransaction, Other)

// The error kind of statement and transaction failures (the statement layer's own error, never
// wrapped into the metadata layer's DatabaseError). `code` is the backend's code (SQLite
// extended result code, PostgreSQL SQLSTATE).
struct DbError {
  DbErrorKind kind = DbErrorKind::Other;
  std::string code;
  std::string message;
  std::optional<std::string> constraint;
  friend bool operator==(const DbError&, const DbError&) = default;
};
WUV_TEXT_RECORD(DbError, kind, code, message, constraint)

// The stored text form of a timestamp where a backend has no timestamp type (SQLite):
// fixed-width UTC "YYYY-MM-DD HH:MM:SS.ffffff", truncated to microseconds, so that text order
// is time order. Empty for a year outside 0..9999, which this form cannot hold.
std::optional<std::string> timestamp_text(wuv::Timestamp t);
// Reads "YYYY-MM-DD HH:MM:SS[.f…]" (a 'T' instead of the blank, up to nine fraction digits,
// and a trailing "Z", "+00" or "+00:00" are accepted): the forms the backends and SQL
// defaults produce.
std::optional<wuv::Timestamp> parse_timestamp_text(std::string_view text);

// A value of a row that failed to decode (an unknown stored code, an unreadable document),
// named as the row layer names it: "error deserializing field `<column>`: <cause>". The root
// stays the cause, so callers still ask for its kind.
wuv::Report field_error(wuv::Report cause, std::string_view column);
// The failure of a read that needs a row and finds none: "Record not found", kind NotFound.
wuv::Report record_not_found();
template <class T>
wuv::Result<T> in_field(wuv::Result<T> decoded, std::string_view column) {
  if (!decoded) return std::unexpected(field_error(std::move(decoded).error(), column));
  return decoded;
}

// Typed reads of a loaded row; a wrong type, a null where a value is needed or a column
// beyond the row is an error report of kind Other naming the column position.
wuv::Result<std::int64_t> int_at(const Row& row, std::size_t column);
wuv::Result<std::optional<std::int64_t>> opt_int_at(const Row& row, std::size_t column);
wuv::Result<double> double_at(const Row& row, std::size_t column);
wuv::Result<std::optional<double>> opt_double_at(const Row& row, std::size_t column);
wuv::Result<std::string> text_at(const Row& row, std::size_t column);
wuv::Result<std::optional<std::string>> opt_text_at(const Row& row, std::size_t column);
wuv::Result<Bytes> bytes_at(const Row& row, std::size_t column);
wuv::Result<wuv::Timestamp> timestamp_at(const Row& row, std::size_t column);
wuv::Result<std::optional<wuv::Timestamp>> opt_timestamp_at(const Row& row, std::size_t column);

} // namespace wuv_database_core::sql_value

// A report whose root is a DbError displays its message.
template <>
struct fmt::formatter<wuv_database_core::sql_value::DbError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_database_core::sql_value::DbError& e,
                                       fmt::format_context& ctx) const;
};
