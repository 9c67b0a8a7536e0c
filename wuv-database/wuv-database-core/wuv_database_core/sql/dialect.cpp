#include "wuv_database_core/sql/dialect.hpp"

#include <fmt/format.h>

namespace wuv_database_core::sql {
namespace {

// Upper case of one code point for the ranges upper_case covers; 0 means "write `ß` as SS".
char32_t upper_of(char32_t c) noexcept {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c == 0xDF) return 0;
  if (c == 0xB5) return 0x39C;
  if (c == 0xFF) return 0x178;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return U'I';
    if (c == 0x17F) return U'S';
    const bool odd_lower = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && (c & 1U) != 0) return c - 1;
    if (even_lower && (c & 1U) == 0) return c - 1;
    return c;
  }
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

} // namespace

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(upper_of(b0)));
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters this folds; anything else is copied unchanged.
    if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = (char32_t{b0 & 0x1FU} << 6) |
                         (static_cast<unsigned char>(text[i + 1]) & 0x3FU);
      if (c >= 0x80) {
        const char32_t u = upper_of(c);
        if (u == 0) {
          out.append("SS");
        } else {
          append_utf8(out, u);
        }
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

wuv::Result<void> write_identifier(std::string& out, std::string_view name, Dialect dialect) {
  if (name.find('"') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected(wuv::Report(RenderError{fmt::format(
        "The name {:?} contains a double quote or a NUL character and cannot be written as an "
        "identifier",
        name)}));
  }
  const bool quoted = dialect != Dialect::Notation;
  const bool double_backticks = dialect == Dialect::Oracle || dialect == Dialect::Notation;
  std::string written;
  if (double_backticks) {
    written.reserve(name.size());
    for (char c : name) {
      written.push_back(c);
      if (c == '`') written.push_back('`');
    }
  } else {
    written.assign(name);
  }
  if (dialect == Dialect::Oracle) written = upper_case(written);
  if (quoted) out.push_back('"');
  out.append(written);
  if (quoted) out.push_back('"');
  return {};
}

void write_placeholder(std::string& out, std::uint32_t index, Dialect dialect) {
  switch (dialect) {
  case Dialect::Notation:
    out.push_back('?');
    return;
  case Dialect::Postgres:
    fmt::format_to(std::back_inserter(out), "${}", std::uint64_t{index} + 1);
    return;
  case Dialect::Oracle:
  case Dialect::Sqlite:
    break;
  }
  fmt::format_to(std::back_inserter(out), ":in{}", index);
}

std::string_view row_limit_prefix(Dialect dialect) noexcept {
  return dialect == Dialect::Sqlite ? " LIMIT " : " FETCH FIRST ";
}

std::string_view row_limit_suffix(Dialect dialect) noexcept {
  return dialect == Dialect::Sqlite ? "" : " ROWS ONLY ";
}

std::string_view table_free_source(Dialect dialect) noexcept {
  return dialect == Dialect::Oracle ? " FROM DUAL " : "";
}

} // namespace wuv_database_core::sql
