#include "wuv_database_core/sql_value.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

namespace wuv_database_core::sql_value {

SqlType type_of(const SqlValue& value) noexcept {
  if (const auto* null = std::get_if<Null>(&value)) return null->type;
  // The alternatives after Null follow SqlType's order.
  return static_cast<SqlType>(value.index() - 1);
}

bool is_null(const SqlValue& value) noexcept { return std::holds_alternative<Null>(value); }

namespace {

void write_value(fmt::memory_buffer& out, const SqlValue& value) {
  auto it = std::back_inserter(out);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) {
          fmt::format_to(it, "None");
        } else if constexpr (std::is_same_v<V, bool>) {
          fmt::format_to(it, "{}", v);
        } else {
          fmt::format_to(it, "{}", wuv::dbg(v));
        }
      },
      value);
}

wuv::Report column_error(std::string message) {
  return wuv::Report(DbError{DbErrorKind::Other, "", std::move(message), std::nullopt});
}

// The value at `column`, or the report that it is missing or null.
wuv::Result<const SqlValue*> value_at(const Row& row, std::size_t column, bool allow_null) {
  if (column >= row.values.size())
    return std::unexpected(column_error(fmt::format(
        "Column {} is beyond the row's {} values", column, row.values.size())));
  const SqlValue& v = row.values[column];
  if (!allow_null && is_null(v))
    return std::unexpected(column_error(fmt::format("Column {} is null", column)));
  return &v;
}

wuv::Report wrong_type(std::size_t column, std::string_view expected, const SqlValue& v) {
  return column_error(
      fmt::format("Column {} holds {}, expected {}", column, wuv::dbg(type_of(v)), expected));
}

wuv::Result<std::int64_t> as_int(const SqlValue& v, std::size_t column) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* i = std::get_if<std::int16_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::unexpected(wrong_type(column, "an integer", v));
}

wuv::Result<double> as_double(const SqlValue& v, std::size_t column) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return *f;
  // SQLite hands back whole REAL values computed by SQL as integers.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* i = std::get_if<std::int16_t>(&v)) return *i;
  return std::unexpected(wrong_type(column, "a floating-point number", v));
}

wuv::Result<std::string> as_text(const SqlValue& v, std::size_t column) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::unexpected(wrong_type(column, "a text", v));
}

wuv::Result<wuv::Timestamp> as_timestamp(const SqlValue& v, std::size_t column) {
  if (const auto* t = std::get_if<wuv::Timestamp>(&v)) return *t;
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (auto t = parse_timestamp_text(*s)) return *t;
    return std::unexpected(
        column_error(fmt::format("Column {} holds a text that is not a timestamp", column)));
  }
  return std::unexpected(wrong_type(column, "a timestamp", v));
}

template <class T, class Conv>
wuv::Result<T> required(const Row& row, std::size_t column, Conv conv) {
  const SqlValue* v = WUV_TRY(value_at(row, column, false));
  return conv(*v, column);
}

template <class T, class Conv>
wuv::Result<std::optional<T>> optional(const Row& row, std::size_t column, Conv conv) {
  const SqlValue* v = WUV_TRY(value_at(row, column, true));
  if (is_null(*v)) return std::optional<T>{};
  T value = WUV_TRY(conv(*v, column));
  return std::optional<T>(std::move(value));
}

bool parse_digits(std::string_view s, std::uint32_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// A secret never reaches a log, not even by its label; a null shows as null whatever it stands for.
void write_bind(fmt::memory_buffer& out, const Bind& bind) {
  if (bind.sensitive)
    fmt::format_to(std::back_inserter(out), "\"***\"");
  else if (!bind.label.empty() && !is_null(bind.value))
    out.append(bind.label);
  else
    write_value(out, bind.value);
}

} // namespace

Bind labelled(SqlValue value, std::string label) {
  Bind bind{std::move(value)};
  bind.label = std::move(label);
  return bind;
}

std::string binds_text(const std::vector<Bind>& binds) {
  fmt::memory_buffer out;
  out.push_back('[');
  for (std::size_t i = 0; i < binds.size(); ++i) {
    if (i > 0) fmt::format_to(std::back_inserter(out), ", ");
    write_bind(out, binds[i]);
  }
  out.push_back(']');
  return fmt::to_string(out);
}

std::string statement_text(const Statement& statement) {
  return statement.sql + " -- binds: " + binds_text(statement.binds);
}

std::string query_record(const Statement& statement) {
  fmt::memory_buffer out;
  auto it = std::back_inserter(out);
  fmt::format_to(it, "Query {{ sql: {}, binds: [", wuv::dbg(statement.sql));
  for (std::size_t i = 0; i < statement.binds.size(); ++i) {
    const Bind& b = statement.binds[i];
    if (i > 0) fmt::format_to(it, ", ");
    const bool some = b.optional && !is_null(b.value);
    if (some) fmt::format_to(it, "Some(");
    write_bind(out, b);
    if (some) out.push_back(')');
  }
  fmt::format_to(it, "] }}");
  return fmt::to_string(out);
}

std::optional<std::string> timestamp_text(wuv::Timestamp t) {
  const wuv::CivilDateTime c = wuv::to_civil(t);
  if (c.date.year < 0 || c.date.year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", c.date.year, c.date.month,
                     c.date.day, c.hour, c.minute, c.second, c.nanos / 1000);
}

std::optional<wuv::Timestamp> parse_timestamp_text(std::string_view s) {
  // YYYY-MM-DD HH:MM:SS is 19 characters.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  if (!parse_digits(s.substr(0, 4), year) || !parse_digits(s.substr(5, 2), month) ||
      !parse_digits(s.substr(8, 2), day) || !parse_digits(s.substr(11, 2), hour) ||
      !parse_digits(s.substr(14, 2), minute) || !parse_digits(s.substr(17, 2), second))
    return std::nullopt;
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    std::string_view digits = rest.substr(1, n - 1);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::uint32_t fraction = 0;
    if (!parse_digits(digits, fraction)) return std::nullopt;
    for (std::size_t k = digits.size(); k < 9; ++k) fraction *= 10;
    nanos = fraction;
    rest = rest.substr(n);
  }
  if (!(rest.empty() || rest == "Z" || rest == "+00" || rest == "+00:00")) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return wuv::from_civil(wuv::CivilDateTime{{year, month, day}, hour, minute, second, nanos});
}

wuv::Report record_not_found() {
  return wuv::Report(DbError{DbErrorKind::NotFound, "", "Record not found", {}});
}

wuv::Report field_error(wuv::Report cause, std::string_view column) {
  std::string text = fmt::format("error deserializing field `{}`: {}", column, cause.display());
  return std::move(cause).context(std::move(text));
}

wuv::Result<std::int64_t> int_at(const Row& row, std::size_t column) {
  return required<std::int64_t>(row, column, as_int);
}
wuv::Result<std::optional<std::int64_t>> opt_int_at(const Row& row, std::size_t column) {
  return optional<std::int64_t>(row, column, as_int);
}
wuv::Result<double> double_at(const Row& row, std::size_t column) {
  return required<double>(row, column, as_double);
}
wuv::Result<std::optional<double>> opt_double_at(const Row& row, std::size_t column) {
  return optional<double>(row, column, as_double);
}
wuv::Result<std::string> text_at(const Row& row, std::size_t column) {
  return required<std::string>(row, column, as_text);
}
wuv::Result<std::optional<std::string>> opt_text_at(const Row& row, std::size_t column) {
  return optional<std::string>(row, column, as_text);
}
wuv::Result<Bytes> bytes_at(const Row& row, std::size_t column) {
  return required<Bytes>(row, column, [](const SqlValue& v, std::size_t c) -> wuv::Result<Bytes> {
    if (const auto* b = std::get_if<Bytes>(&v)) return *b;
    return std::unexpected(wrong_type(c, "a binary", v));
  });
}
wuv::Result<wuv::Timestamp> timestamp_at(const Row& row, std::size_t column) {
  return required<wuv::Timestamp>(row, column, as_timestamp);
}
wuv::Result<std::optional<wuv::Timestamp>> opt_timestamp_at(const Row& row, std::size_t column) {
  return optional<wuv::Timestamp>(row, column, as_timestamp);
}

} // namespace wuv_database_core::sql_value

fmt::format_context::iterator fmt::formatter<wuv_database_core::sql_value::DbError>::format(
    const wuv_database_core::sql_value::DbError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(e.message, ctx);
}
