#include "wuv/text.hpp"

#include "wuv/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace wuv::text {

namespace detail {
// Generated at build time from the Unicode character database (cmake/tools/gen_printable.cpp).
extern const std::uint32_t non_printable_ranges[][2];
extern const std::size_t non_printable_range_count;
} // namespace detail

// ---- Formatter -------------------------------------------------------------------------

void Formatter::write_indentation() {
  static constexpr std::string_view spaces = "                                ";
  for (std::size_t n = std::size_t{depth_} * 4; n != 0;) {
    const std::size_t chunk = std::min(n, spaces.size());
    out_->append(spaces.substr(0, chunk));
    n -= chunk;
  }
}

void Formatter::write_nested(std::string_view text) {
  while (!text.empty()) {
    if (at_line_start_) write_indentation();
    const std::size_t feed = text.find('\n');
    const std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    out_->append(text.substr(0, length));
    at_line_start_ = feed != std::string_view::npos;
    text.remove_prefix(length);
  }
}

// ---- Builders --------------------------------------------------------------------------
// In the alternate form a part opens a nesting level after the line feed that precedes it
// and closes it after its own ",\n", so a part whose text ends in a line feed still gets its
// comma indented and the next part starts at the right column.

void Formatter::begin_part(bool& has_parts, std::string_view plain_open,
                           std::string_view alternate_open) {
  if (alternate()) {
    if (!has_parts) write(alternate_open);
    ++depth_;
  } else {
    write(has_parts ? ", " : plain_open);
  }
  has_parts = true;
}

void Formatter::end_part() {
  if (alternate()) {
    write(",\n");
    --depth_;
  }
}

void RecordText::begin_field(std::string_view name) {
  f_->begin_part(has_fields_, " { ", " {\n");
  f_->write(name);
  f_->write(": ");
}

void RecordText::finish() {
  if (has_fields_) f_->write(f_->alternate() ? "}" : " }");
}

void TupleText::finish() {
  if (has_values_)
    f_->write(")");
  else if (unnamed_)
    f_->write("()");
}

void ListText::finish() { f_->write("]"); }

MapText::MapText(Formatter& f) : f_(&f) { f.write("{"); }

void MapText::finish() { f_->write("}"); }

// ---- Numbers ---------------------------------------------------------------------------

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// Appends `value` in hexadecimal without leading zeros.
void append_hex(fmt::memory_buffer& out, std::uint64_t value, const char* digits) {
  char buffer[16];
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  out.append(p, end);
}

template <class F>
void write_float_impl(fmt::memory_buffer& out, F value, const Options& options) {
  if (std::isnan(value)) {
    out.append(std::string_view("NaN"));
    return;
  }
  const bool negative = std::signbit(value);
  if (options.sign && !negative) out.push_back('+');
  if (std::isinf(value)) {
    out.append(std::string_view(negative ? "-inf" : "inf"));
    return;
  }

  if (options.precision && *options.precision >= 0) {
    // Room for the sign, every integer digit of the largest double, the point and the digits.
    const int precision = *options.precision;
    const std::size_t start = out.size();
    out.resize(start + 2 + std::numeric_limits<double>::max_exponent10 + 2 +
               static_cast<std::size_t>(precision));
    const auto result = std::to_chars(out.data() + start, out.data() + out.size(), value,
                                      std::chars_format::fixed, precision);
    out.resize(static_cast<std::size_t>(result.ptr - out.data()));
    return;
  }

  // Shortest round-trip digits as "[-]d[.ddd]e(+|-)dd[d]", laid out again below.
  char buffer[48];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (negative) {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digits[24];
  std::size_t count = 0;
  for (char c : text.substr(0, e))
    if (c != '.') digits[count++] = c;
  int exponent = 0;
  for (char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (text[e + 1] == '-') exponent = -exponent;

  if (value != 0 && (exponent < -4 || exponent >= 16)) {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, digits + count);
    }
    out.push_back('e');
    if (exponent < 0) out.push_back('-');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    char exp_buffer[8];
    const auto exp_end = std::to_chars(exp_buffer, exp_buffer + sizeof exp_buffer, magnitude).ptr;
    out.append(exp_buffer, exp_end);
  } else if (exponent >= 0) {
    // Here exponent < 16, so at most 15 zeros follow the digits.
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (count <= integer_digits) {
      out.append(digits, digits + count);
      for (std::size_t i = count; i < integer_digits; ++i) out.push_back('0');
      out.append(std::string_view(".0"));
    } else {
      out.append(digits, digits + integer_digits);
      out.push_back('.');
      out.append(digits + integer_digits, digits + count);
    }
  } else {
    out.append(std::string_view("0."));
    for (int i = -1; i > exponent; --i) out.push_back('0');
    out.append(digits, digits + count);
  }
}

} // namespace

void write_float(fmt::memory_buffer& out, double value, const Options& options) {
  write_float_impl(out, value, options);
}

void write_float(fmt::memory_buffer& out, float value, const Options& options) {
  write_float_impl(out, value, options);
}

void detail::write_integer(Formatter& f, std::uint64_t bits, std::uint64_t magnitude,
                           bool negative) {
  const Options& options = f.options();
  fmt::memory_buffer& out = f.inline_destination();
  if (options.hex != Hex::none) {
    if (options.alternate) out.append(std::string_view("0x"));
    append_hex(out, bits, options.hex == Hex::upper ? upper_digits : lower_digits);
    return;
  }
  if (negative)
    out.push_back('-');
  else if (options.sign)
    out.push_back('+');
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  out.append(buffer, end);
}

// ---- Strings ---------------------------------------------------------------------------

bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  if (c > 0x10ffff) return false;
  const auto* begin = detail::non_printable_ranges;
  const auto* end = begin + detail::non_printable_range_count;
  // The first range whose start lies beyond c; the one before it may hold c.
  const auto* after = std::upper_bound(begin, end, static_cast<std::uint32_t>(c),
                                       [](std::uint32_t v, const std::uint32_t(&range)[2]) {
                                         return v < range[0];
                                       });
  return after == begin || c > after[-1][1];
}

namespace {

void append_code_point_escape(fmt::memory_buffer& out, char32_t c) {
  out.append(std::string_view("\\u{"));
  append_hex(out, c, lower_digits);
  out.push_back('}');
}

} // namespace

void write_string(Formatter& f, std::string_view s) {
  fmt::memory_buffer& out = f.inline_destination();
  out.push_back('"');
  std::size_t run = 0; // start of the bytes that stand as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, s.data() + i);
    if (b < 0x80) {
      switch (b) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      case '\0': out.append(std::string_view("\\0")); break;
      default: append_code_point_escape(out, b); break;
      }
      ++i;
    } else {
      char32_t c = 0;
      const std::size_t length = utf8::decode(s.substr(i), c);
      if (length == 0) {
        const char escape[] = {'\\', 'x', lower_digits[b >> 4], lower_digits[b & 0xf]};
        out.append(escape, escape + sizeof escape);
        ++i;
      } else {
        if (is_printable(c))
          out.append(s.data() + i, s.data() + i + length);
        else
          append_code_point_escape(out, c);
        i += length;
      }
    }
    run = i;
  }
  out.append(s.data() + run, s.data() + s.size());
  out.push_back('"');
}

} // namespace wuv::text
