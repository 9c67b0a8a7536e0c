// Readable texts: the diagnostic rendering of every record, enumeration and error value,
// naming the type and showing its content, in a plain one-line form and an alternate
// multi-line form. A type opts in with one line next to its declaration (WUV_TEXT_RECORD and
// friends) or with a `write_readable(wuv::text::Formatter&, const T&)` overload found by
// argument-dependent lookup; fmt prints any such value through `wuv::dbg(value)`.
//
// Texts are written piece by piece into an fmt::memory_buffer. Appending to it cannot fail
// (short of std::bad_alloc, which propagates), so the formatter and the builders carry no
// error state. Everything here is reentrant; a Formatter belongs to one thread at a time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace wuv::text {

enum class Hex : std::uint8_t { none, lower, upper };

// What a request asks of a text: the format spec `{:+#.Nx}` maps onto these fields.
struct Options {
  bool alternate = false;       // multi-line form; with `hex`, integers get a "0x" prefix
  Hex hex = Hex::none;          // integers as two's-complement hexadecimal digits
  bool sign = false;            // "+" before non-negative numbers
  std::optional<int> precision; // floats in fixed notation with this many fractional digits
};

// The destination of a text with the options of the request and the indentation state of
// the alternate form: nesting depth plus one "at line start" bit. A single bit suffices for
// all levels because a nested level only ever begins right after a line feed.
class Formatter {
public:
  explicit Formatter(fmt::memory_buffer& out, Options options = {}) noexcept
      : out_(&out), options_(options) {}
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  const Options& options() const noexcept { return options_; }
  bool alternate() const noexcept { return options_.alternate; }

  // Writes text; inside nested content every line starts with four spaces per level.
  void write(std::string_view text) {
    if (depth_ == 0) {
      out_->append(text);
      if (!text.empty()) at_line_start_ = text.back() == '\n';
    } else {
      write_nested(text);
    }
  }

  // The destination, after the indentation a new line needs. What the caller then appends
  // must be non-empty and free of line feeds (numbers, escaped strings).
  fmt::memory_buffer& inline_destination() {
    if (at_line_start_ && depth_ != 0) write_indentation();
    at_line_start_ = false;
    return *out_;
  }

private:
  friend class IndentWriter;
  friend class RecordText;
  friend class TupleText;
  friend class ListText;
  friend class MapText;
  // One part (field, value, entry) of a builder: before the first part the
  // opening of the form, before later ones ", "; in the alternate form the part
  // sits one level deeper and ends with ",\n".
  void begin_part(bool& has_parts, std::string_view plain_open, std::string_view alternate_open);
  void end_part();
  void write_nested(std::string_view text);
  void write_indentation();

  fmt::memory_buffer* out_;
  Options options_;
  std::uint32_t depth_ = 0;
  bool at_line_start_ = true;
};

// One level of nesting in the alternate form for as long as it lives. Create it right after
// a line feed went out (the builders do); everything written meanwhile is indented four
// spaces deeper, empty lines included.
class IndentWriter {
public:
  explicit IndentWriter(Formatter& f) noexcept : f_(f) { ++f_.depth_; }
  ~IndentWriter() { --f_.depth_; }
  IndentWriter(const IndentWriter&) = delete;
  IndentWriter& operator=(const IndentWriter&) = delete;

private:
  Formatter& f_;
};

// ---- Builders --------------------------------------------------------------------------
// Each writes its opening when created, one part per call, and its closing in finish().
// Values are written by their own readable text, in the alternate form one level deeper.

// `Name { a: 1, b: 2 }`; a record without fields prints its name alone.
class RecordText {
public:
  RecordText(Formatter& f, std::string_view name) : f_(&f) { f.write(name); }
  template <class T>
  RecordText& field(std::string_view name, const T& value) {
    begin_field(name);
    write_readable(*f_, value);
    f_->end_part();
    return *this;
  }
  void finish();

private:
  void begin_field(std::string_view name);
  Formatter* f_;
  bool has_fields_ = false;
};

// `Name(1, 2)`; an empty name gives a plain tuple `(1, 2)`. Without values a named tuple
// prints its name alone (a unit value) and an unnamed one `()`.
class TupleText {
public:
  TupleText(Formatter& f, std::string_view name) : f_(&f), unnamed_(name.empty()) {
    f.write(name);
  }
  template <class T>
  TupleText& value(const T& v) {
    f_->begin_part(has_values_, "(", "(\n");
    write_readable(*f_, v);
    f_->end_part();
    return *this;
  }
  void finish();

private:
  Formatter* f_;
  bool unnamed_;
  bool has_values_ = false;
};

// `[1, 2]`, empty `[]`.
class ListText {
public:
  explicit ListText(Formatter& f) : f_(&f) { f.write("["); }
  template <class T>
  ListText& entry(const T& v) {
    f_->begin_part(has_entries_, "", "\n");
    write_readable(*f_, v);
    f_->end_part();
    return *this;
  }
  template <class Range>
  ListText& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish();

private:
  Formatter* f_;
  bool has_entries_ = false;
};

// `{k: v, k2: v2}`, empty `{}`.
class MapText {
public:
  explicit MapText(Formatter& f);
  template <class K, class V>
  MapText& entry(const K& key, const V& value) {
    f_->begin_part(has_entries_, "", "\n");
    write_readable(*f_, key);
    f_->write(": ");
    write_readable(*f_, value);
    f_->end_part();
    return *this;
  }
  void finish();

private:
  Formatter* f_;
  bool has_entries_ = false;
};

// The vector-like form: the name, a blank and the list of the values (`Point2 [1.0, 2.0]`).
template <class... T>
void write_named_list(Formatter& f, std::string_view name, const T&... values) {
  f.write(name);
  f.write(" ");
  ListText list(f);
  (list.entry(values), ...);
  list.finish();
}

// ---- Scalars ---------------------------------------------------------------------------

// The float rule, shared with the JSON writers: with a precision, fixed notation; otherwise
// `NaN`, `inf`, `-inf`, exponent form (`1e16`, `2.5e-5`) for a non-zero magnitude >= 1e16 or
// < 1e-4, else the shortest round-trip decimal with at least one fractional digit. A float
// prints its own shortest digits. Only `precision` and `sign` of the options matter.
void write_float(fmt::memory_buffer& out, double value, const Options& options);
void write_float(fmt::memory_buffer& out, float value, const Options& options);

// A string in double quotes with escapes: \" \\ \n \r \t \0, other non-printable
// characters and combining marks as \u{hex}. A byte that is not part of well-formed UTF-8
// prints as \x and two lower-case hex digits, so that the text shows exactly what was there.
void write_string(Formatter& f, std::string_view s);

// False for categories Cc, Cf, Zl, Zp, Zs (except U+0020), Cs, Co, unassigned code points,
// Grapheme_Extend and anything above U+10FFFF.
bool is_printable(char32_t c) noexcept;

namespace detail {
// `bits`: the two's-complement bits, zero-extended; `magnitude`: the absolute value.
void write_integer(Formatter& f, std::uint64_t bits, std::uint64_t magnitude, bool negative);

template <class T>
inline constexpr bool is_char_type =
    std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

template <class T>
void write_enum_number(Formatter& f, T value) {
  using U = std::underlying_type_t<T>;
  if constexpr (is_char_type<U>)
    write_readable(f, static_cast<std::conditional_t<std::is_signed_v<U>, std::int64_t, std::uint64_t>>(value));
  else
    write_readable(f, static_cast<U>(value));
}
} // namespace detail

// ---- Generic overloads -----------------------------------------------------------------

// A type with a member `void write_readable(Formatter&) const` prints through it; an
// interface declares it virtual so that handles to the interface print the object behind.
template <class T>
concept HasMemberText = requires(const T& v, Formatter& f) { v.write_readable(f); };

// Plain `char` and the charN_t types are not accepted: a byte and a character would both be
// plausible readings. 128-bit integers are not accepted either.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !detail::is_char_type<T> &&
                  sizeof(T) <= sizeof(std::uint64_t);

template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view> && !std::is_pointer_v<T> &&
                     !std::is_array_v<T>;

template <class T>
concept MapLike = !HasMemberText<T> && requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
  m.end();
};

// Sequences; sets (a key_type without mapped_type) are left out: the grammar has no set form.
template <class T>
concept ListLike = !HasMemberText<T> && !StringLike<T> && !requires { typename T::key_type; } &&
                   !(std::is_array_v<T> && detail::is_char_type<std::remove_extent_t<T>>) &&
                   requires(const T& r) {
                     std::begin(r);
                     std::end(r);
                   };

template <class T>
concept TupleLike = !HasMemberText<T> && !ListLike<T> && !MapLike<T> &&
                    requires { std::tuple_size<T>::value; };

template <class W>
concept ReferenceWrapperLike = requires(const W& w) {
  typename W::type;
  { w.get() } -> std::same_as<typename W::type&>;
};

template <class T>
  requires std::same_as<T, bool>
void write_readable(Formatter& f, T value) {
  f.write(value ? "true" : "false");
}

template <Integer I>
void write_readable(Formatter& f, I value) {
  using U = std::make_unsigned_t<I>;
  const auto bits = static_cast<U>(value);
  if constexpr (std::is_signed_v<I>) {
    if (value < 0) {
      detail::write_integer(f, bits, static_cast<U>(U{0} - bits), true);
      return;
    }
  }
  detail::write_integer(f, bits, bits, false);
}

template <class F>
  requires std::same_as<F, double> || std::same_as<F, float>
void write_readable(Formatter& f, F value) {
  write_float(f.inline_destination(), value, f.options());
}

template <StringLike S>
void write_readable(Formatter& f, const S& s) {
  write_string(f, std::string_view(s));
}

// A null C string prints `None`, like an empty pointer.
template <class P>
  requires std::same_as<P, const char*> || std::same_as<P, char*>
void write_readable(Formatter& f, P s) {
  if (s == nullptr)
    f.write("None");
  else
    write_string(f, std::string_view(s));
}

// A character array (a fixed field) ends at its first NUL, or at its end without one.
template <std::size_t N>
void write_readable(Formatter& f, const char (&s)[N]) {
  std::size_t size = 0;
  while (size < N && s[size] != '\0') ++size;
  write_string(f, std::string_view(s, size));
}

template <HasMemberText T>
void write_readable(Formatter& f, const T& value) {
  value.write_readable(f);
}

template <class T>
void write_readable(Formatter& f, const std::optional<T>& value) {
  if (!value) {
    f.write("None");
    return;
  }
  TupleText some(f, "Some");
  some.value(*value);
  some.finish();
}

// Handles print the value they lead to; an empty handle prints `None`.
template <class T>
void write_readable(Formatter& f, const std::shared_ptr<T>& p) {
  if (p)
    write_readable(f, *p);
  else
    f.write("None");
}

template <class T, class D>
void write_readable(Formatter& f, const std::unique_ptr<T, D>& p) {
  if (p)
    write_readable(f, *p);
  else
    f.write("None");
}

template <ReferenceWrapperLike W>
void write_readable(Formatter& f, const W& ref) {
  write_readable(f, ref.get());
}

template <ListLike R>
void write_readable(Formatter& f, const R& range) {
  ListText list(f);
  list.entries(range);
  list.finish();
}

// Entries in iteration order: key order for sorted maps, unspecified for hash maps.
template <MapLike M>
void write_readable(Formatter& f, const M& map) {
  MapText text(f);
  for (const auto& entry : map) text.entry(entry.first, entry.second);
  text.finish();
}

template <TupleLike T>
void write_readable(Formatter& f, const T& tuple) {
  TupleText text(f, "");
  std::apply([&text](const auto&... values) { (text.value(values), ...); }, tuple);
  text.finish();
}

// The active alternative prints itself (tagged unions are variants of small named structs).
template <class... T>
void write_readable(Formatter& f, const std::variant<T...>& v) {
  if (v.valueless_by_exception()) {
    f.write("<valueless>");
    return;
  }
  std::visit([&f](const auto& alternative) { write_readable(f, alternative); }, v);
}

// ---- Entry points ----------------------------------------------------------------------

template <class T>
void write(fmt::memory_buffer& out, const T& value, const Options& options = {}) {
  Formatter f(out, options);
  write_readable(f, value);
}

template <class T>
std::string to_readable(const T& value, bool alternate = false) {
  fmt::memory_buffer out;
  Options options;
  options.alternate = alternate;
  text::write(out, value, options);
  return fmt::to_string(out);
}

// Reads the format spec of a readable text: [+][#][.N][x|X|?], up to the closing brace or the
// end. Returns the position after it; sets `valid` to false when something else is there.
constexpr const char* parse_options(const char* it, const char* end, Options& options,
                                    bool& valid) {
  valid = true;
  if (it != end && *it == '+') {
    options.sign = true;
    ++it;
  }
  if (it != end && *it == '#') {
    options.alternate = true;
    ++it;
  }
  if (it != end && *it == '.') {
    ++it;
    if (it == end || *it < '0' || *it > '9') {
      valid = false;
      return it;
    }
    int precision = 0;
    for (; it != end && *it >= '0' && *it <= '9'; ++it) {
      precision = precision * 10 + (*it - '0');
      if (precision > 10000) {
        valid = false;
        return it;
      }
    }
    options.precision = precision;
  }
  if (it != end && (*it == 'x' || *it == 'X')) {
    options.hex = *it == 'x' ? Hex::lower : Hex::upper;
    ++it;
  } else if (it != end && *it == '?') {
    ++it;
  }
  if (it != end && *it != '}') valid = false;
  return it;
}

} // namespace wuv::text

namespace wuv {

// Wraps a value for fmt: `fmt::format("{}", dbg(v))` plain, `"{:#}"` alternate. Holds a
// reference, so use it within the formatting call only.
template <class T>
struct Dbg {
  const T& value;
};

template <class T>
Dbg<T> dbg(const T& value) {
  return Dbg<T>{value};
}

} // namespace wuv

template <class T>
struct fmt::formatter<wuv::Dbg<T>> {
  wuv::text::Options options;

  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
    bool valid = true;
    const char* it = wuv::text::parse_options(ctx.begin(), ctx.end(), options, valid);
    if (!valid) ctx.on_error("invalid readable-text format: expected [+][#][.N][x|X]");
    return it;
  }

  template <class FormatContext>
  auto format(const wuv::Dbg<T>& d, FormatContext& ctx) const -> decltype(ctx.out()) {
    fmt::memory_buffer buffer;
    wuv::text::write(buffer, d.value, options);
    return std::copy(buffer.begin(), buffer.end(), ctx.out());
  }
};

// ---- One-line declarations -------------------------------------------------------------
// Used next to the type, in its namespace:
//   WUV_TEXT_RECORD(Segment2, origin, destination)   Segment2 { origin: ..., destination: ... }
//   WUV_TEXT_TUPLE(Existing, value)                  Existing(42)
//   WUV_TEXT_NAMED_LIST(Point2, x, y)                Point2 [1.0, 2.0]
//   WUV_TEXT_ENUM(PolygonType, Outer, Inner)         Outer; a value outside the list prints its number
// The _AS variants print another name than the C++ type's.

#define WUV_TEXT_RECORD(Type, ...) WUV_TEXT_RECORD_AS(Type, #Type __VA_OPT__(, ) __VA_ARGS__)
#define WUV_TEXT_RECORD_AS(Type, name, ...)                                                     \
  inline void write_readable(::wuv::text::Formatter& wuv_text_f,                                \
                             [[maybe_unused]] const Type& wuv_text_v) {                         \
    ::wuv::text::RecordText wuv_text_r(wuv_text_f, name);                                       \
    WUV_TEXT_FOR_EACH(WUV_TEXT_DETAIL_FIELD, ~, __VA_ARGS__)                                    \
    wuv_text_r.finish();                                                                        \
  }
#define WUV_TEXT_DETAIL_FIELD(unused, member) wuv_text_r.field(#member, wuv_text_v.member);

#define WUV_TEXT_TUPLE(Type, ...) WUV_TEXT_TUPLE_AS(Type, #Type __VA_OPT__(, ) __VA_ARGS__)
#define WUV_TEXT_TUPLE_AS(Type, name, ...)                                                      \
  inline void write_readable(::wuv::text::Formatter& wuv_text_f,                                \
                             [[maybe_unused]] const Type& wuv_text_v) {                         \
    ::wuv::text::TupleText wuv_text_t(wuv_text_f, name);                                        \
    WUV_TEXT_FOR_EACH(WUV_TEXT_DETAIL_VALUE, ~, __VA_ARGS__)                                    \
    wuv_text_t.finish();                                                                        \
  }
#define WUV_TEXT_DETAIL_VALUE(unused, member) wuv_text_t.value(wuv_text_v.member);

#define WUV_TEXT_NAMED_LIST(Type, ...) WUV_TEXT_NAMED_LIST_AS(Type, #Type, __VA_ARGS__)
#define WUV_TEXT_NAMED_LIST_AS(Type, name, ...)                                                 \
  inline void write_readable(::wuv::text::Formatter& wuv_text_f, const Type& wuv_text_v) {      \
    ::wuv::text::write_named_list(wuv_text_f, name WUV_TEXT_FOR_EACH(WUV_TEXT_DETAIL_MEMBER, ~, \
                                                                     __VA_ARGS__));             \
  }
#define WUV_TEXT_DETAIL_MEMBER(unused, member) , wuv_text_v.member

// Without a `default:` label, -Wswitch reports an enumerator missing from the list.
#define WUV_TEXT_ENUM(Type, ...)                                                                \
  inline void write_readable(::wuv::text::Formatter& wuv_text_f, Type wuv_text_v) {             \
    switch (wuv_text_v) { WUV_TEXT_FOR_EACH(WUV_TEXT_DETAIL_ENUM_CASE, Type, __VA_ARGS__) }     \
    ::wuv::text::detail::write_enum_number(wuv_text_f, wuv_text_v);                             \
  }
#define WUV_TEXT_DETAIL_ENUM_CASE(Type, name)                                                   \
  case Type::name:                                                                              \
    wuv_text_f.write(#name);                                                                    \
    return;

// WUV_TEXT_FOR_EACH(m, d, a, b, ...) expands to m(d, a) m(d, b) ...; up to 256 arguments.
#define WUV_TEXT_FOR_EACH(m, d, ...)                                                            \
  __VA_OPT__(WUV_TEXT_DETAIL_EXPAND(WUV_TEXT_DETAIL_STEP(m, d, __VA_ARGS__)))
#define WUV_TEXT_DETAIL_STEP(m, d, a, ...)                                                      \
  m(d, a) __VA_OPT__(WUV_TEXT_DETAIL_AGAIN WUV_TEXT_DETAIL_PARENS(m, d, __VA_ARGS__))
#define WUV_TEXT_DETAIL_AGAIN() WUV_TEXT_DETAIL_STEP
#define WUV_TEXT_DETAIL_PARENS ()
#define WUV_TEXT_DETAIL_EXPAND(...) WUV_TEXT_DETAIL_EXPAND4(WUV_TEXT_DETAIL_EXPAND4(WUV_TEXT_DETAIL_EXPAND4(WUV_TEXT_DETAIL_EXPAND4(__VA_ARGS__))))
#define WUV_TEXT_DETAIL_EXPAND4(...) WUV_TEXT_DETAIL_EXPAND3(WUV_TEXT_DETAIL_EXPAND3(WUV_TEXT_DETAIL_EXPAND3(WUV_TEXT_DETAIL_EXPAND3(__VA_ARGS__))))
#define WUV_TEXT_DETAIL_EXPAND3(...) WUV_TEXT_DETAIL_EXPAND2(WUV_TEXT_DETAIL_EXPAND2(WUV_TEXT_DETAIL_EXPAND2(WUV_TEXT_DETAIL_EXPAND2(__VA_ARGS__))))
#define WUV_TEXT_DETAIL_EXPAND2(...) WUV_TEXT_DETAIL_EXPAND1(WUV_TEXT_DETAIL_EXPAND1(WUV_TEXT_DETAIL_EXPAND1(WUV_TEXT_DETAIL_EXPAND1(__VA_ARGS__))))
#define WUV_TEXT_DETAIL_EXPAND1(...) __VA_ARGS__
