// Value kinds of SQLite columns. SQLite keeps a column's declared type as free text; it is read
// case-insensitively as a type name with an optional "(precision[, scale])". Every integer of
// SQLite may hold 64 bits, so INTEGER (the row-id type) and INT are Int8; only the narrow
// names keep their width. REAL is an 8-byte float. Names not listed (BLOB, DATE, DATETIME,
// TIMESTAMP with a precision, an empty type) have no kind.
#include "wuv_database/core/constrained_attributes/dictionary.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

namespace wuv_database::core::constrained_attributes::dictionary {

namespace {

struct DeclaredType {
  std::string name; // upper case, single blanks
  bool has_arguments = false;
  std::optional<std::int64_t> precision;
  std::optional<std::int64_t> scale;
};

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> number(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

DeclaredType parse(std::string_view declared) {
  DeclaredType out;
  std::string_view name = declared;
  if (const auto open = declared.find('('); open != std::string_view::npos) {
    name = declared.substr(0, open);
    std::string_view arguments = declared.substr(open + 1);
    if (const auto close = arguments.find(')'); close != std::string_view::npos) {
      out.has_arguments = true;
      arguments = arguments.substr(0, close);
      const auto comma = arguments.find(',');
      out.precision = number(arguments.substr(0, comma));
      if (comma != std::string_view::npos) {
        out.scale = number(arguments.substr(comma + 1));
      } else if (out.precision) {
        out.scale = 0; // NUMERIC(p) declares no fraction
      }
    }
  }
  bool blank = false;
  for (const char c : trimmed(name)) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      blank = true;
      continue;
    }
    if (blank && !out.name.empty()) out.name += ' ';
    blank = false;
    out.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

} // namespace

std::optional<ConstrainedDatatype> sqlite_datatype(
    const statements::constrained::ColumnDescription& row) {
  using T = ConstrainedDatatype;
  if (!row.data_type) return std::nullopt;
  const DeclaredType type = parse(*row.data_type);
  const std::string& n = type.name;
  if (n == "TEXT" || n == "CLOB" || n == "VARCHAR" || n == "VARCHAR2" || n == "NVARCHAR" ||
      n == "CHARACTER VARYING")
    return T::Text;
  if (n == "SMALLINT" || n == "INT2") return T::Int2;
  if (n == "INT4" || n == "MEDIUMINT") return T::Int4;
  if (n == "INTEGER" || n == "INT" || n == "BIGINT" || n == "INT8") return T::Int8;
  if (n == "NUMERIC" || n == "DECIMAL" || n == "NUMBER")
    return exact_number_datatype(type.precision, type.scale);
  if (n == "REAL" || n == "DOUBLE" || n == "DOUBLE PRECISION" || n == "FLOAT") return T::Double;
  if (n == "BOOLEAN" || n == "BOOL") return T::Bool;
  if (n == "TIMESTAMP" && !type.has_arguments) return T::Timestamp;
  return std::nullopt;
}

} // namespace wuv_database::core::constrained_attributes::dictionary
