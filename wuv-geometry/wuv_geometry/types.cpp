#include "wuv_geometry/types.hpp"

#include "wuv_geometry/error.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace wuv_geometry::types {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// One two-character group of a colour code, read the way the platform's unsigned parser
// reads base 16: an optional leading '+', then at least one hexadecimal digit.
std::optional<std::uint8_t> parse_hex_group(std::string_view group) {
  if (!group.empty() && group.front() == '+') group.remove_prefix(1);
  if (group.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : group) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint8_t>(value); // two digits at most: never above 255
}

// ---- Writing -------------------------------------------------------------------------

void write_json_number(fmt::memory_buffer& out, auto value) {
  if (!std::isfinite(value)) {
    out.append(std::string_view("null"));
    return;
  }
  wuv::text::write_float(out, value, {});
}

void write_json_string(fmt::memory_buffer& out, std::string_view s) {
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
    case '"': out.append(std::string_view("\\\"")); break;
    case '\\': out.append(std::string_view("\\\\")); break;
    case '\n': out.append(std::string_view("\\n")); break;
    case '\r': out.append(std::string_view("\\r")); break;
    case '\t': out.append(std::string_view("\\t")); break;
    case '\b': out.append(std::string_view("\\b")); break;
    case '\f': out.append(std::string_view("\\f")); break;
    default:
      if (static_cast<unsigned char>(c) < 0x20)
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
      else
        out.push_back(c);
    }
  }
  out.push_back('"');
}

// ---- Reading -------------------------------------------------------------------------

using Json = nlohmann::json;

AttributeJsonError json_error(std::string message) { return AttributeJsonError{std::move(message)}; }

constexpr std::array<std::string_view, 7> kKindNames = {"NotSet", "Integer", "Float", "String",
                                                        "Bool", "Color", "TimeStamp"};

std::string_view json_type_name(const Json& j) {
  switch (j.type()) {
  case Json::value_t::null: return "null";
  case Json::value_t::boolean: return "a boolean";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned: return "an integer";
  case Json::value_t::number_float: return "a floating point number";
  case Json::value_t::string: return "a string";
  case Json::value_t::array: return "an array";
  case Json::value_t::object: return "an object";
  default: return "an unsupported value";
  }
}

wuv::Report invalid_type(const Json& j, std::string_view expected) {
  return json_error(fmt::format("invalid type: {}, expected {}", json_type_name(j), expected));
}

// The first key that repeats inside one JSON object, with the nesting depth of that object
// (1 = the outermost value).
struct DuplicateKey {
  std::string key;
  std::size_t depth = 0;
};

std::optional<std::int64_t> as_int64(const Json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Numbers of every JSON form; null stands for a value that was not finite when written.
std::optional<double> as_double(const Json& j) {
  if (j.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (j.is_number()) return j.get<double>();
  return std::nullopt;
}

float narrow_channel(double d) {
  constexpr double max = std::numeric_limits<float>::max();
  if (d > max) return std::numeric_limits<float>::infinity();
  if (d < -max) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

wuv::Result<Color> read_color(const Json& j, const std::optional<DuplicateKey>& duplicate) {
  if (j.is_array()) {
    if (j.size() != 4)
      return std::unexpected(json_error(
          fmt::format("invalid length {}, expected struct Color with 4 elements", j.size())));
    std::array<float, 4> channels{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto d = as_double(j[i]);
      if (!d) return std::unexpected(invalid_type(j[i], "a number"));
      channels[i] = narrow_channel(*d);
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
  }
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a colour object or array"));
  static constexpr std::array<std::string_view, 4> keys = {"a", "r", "g", "b"};
  if (duplicate && duplicate->depth == 2) {
    for (const auto key : keys)
      if (duplicate->key == key)
        return std::unexpected(json_error(fmt::format("duplicate field {}", key)));
  }
  std::array<float, 4> channels{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto it = j.find(keys[i]);
    if (it == j.end())
      return std::unexpected(json_error(fmt::format("missing field {}", keys[i])));
    const auto d = as_double(*it);
    if (!d) return std::unexpected(invalid_type(*it, "a number"));
    channels[i] = narrow_channel(*d);
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

wuv::Result<wuv::Timestamp> read_timestamp(const Json& j,
                                           const std::optional<DuplicateKey>& duplicate) {
  static constexpr std::string_view field = "milliseconds_since_unix_epoch";
  const Json* millis = nullptr;
  if (j.is_array()) {
    if (j.size() != 1)
      return std::unexpected(json_error(
          fmt::format("invalid length {}, expected struct DateTime with 1 element", j.size())));
    millis = &j[0];
  } else if (j.is_object()) {
    if (duplicate && duplicate->depth == 2 && duplicate->key == field)
      return std::unexpected(json_error(fmt::format("duplicate field {}", field)));
    const auto it = j.find(field);
    if (it == j.end()) return std::unexpected(json_error(fmt::format("missing field {}", field)));
    millis = &*it;
  } else {
    return std::unexpected(invalid_type(j, "a time stamp object or array"));
  }
  const auto count = as_int64(*millis);
  if (!count) return std::unexpected(invalid_type(*millis, "a 64-bit integer"));
  return timestamp_from_millis(*count);
}

wuv::Result<TypedAttributeValue> read_payload(std::size_t kind, const Json& j,
                                              const std::optional<DuplicateKey>& duplicate) {
  switch (kind) {
  case 0:
    if (!j.is_null()) return std::unexpected(invalid_type(j, "null"));
    return NotSet{};
  case 1: {
    const auto v = as_int64(j);
    if (!v) return std::unexpected(invalid_type(j, "a 64-bit integer"));
    return *v;
  }
  case 2: {
    const auto v = as_double(j);
    if (!v) return std::unexpected(invalid_type(j, "a number"));
    return *v;
  }
  case 3:
    if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
    return j.get<std::string>();
  case 4:
    if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
    return j.get<bool>();
  case 5: return WUV_TRY(read_color(j, duplicate));
  default: return WUV_TRY(read_timestamp(j, duplicate));
  }
}

std::optional<std::size_t> kind_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return i;
  return std::nullopt;
}

wuv::Report unknown_variant(std::string_view name) {
  return json_error(fmt::format(
      "unknown variant {}, expected one of NotSet, Integer, Float, String, Bool, Color, TimeStamp",
      name));
}

// ---- Display -------------------------------------------------------------------------

// Shortest round-trip digits in positional notation, never an exponent: 1.0 gives "1".
void write_plain_number(std::string& out, auto value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The longest fixed form of a double: sign, 309 integer digits or "0." and 1074 digits.
  std::array<char, 1100> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  out.append(buffer.data(), result.ptr);
}

void write_display_timestamp(std::string& out, const wuv::Timestamp& t) {
  const wuv::CivilDateTime c = wuv::to_civil(t);
  const std::int64_t year = c.date.year;
  if (year < 0)
    fmt::format_to(std::back_inserter(out), "-{:04}", -year);
  else if (year > 9999)
    fmt::format_to(std::back_inserter(out), "+{}", year);
  else
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02} {:02}:{:02}:{:02}", c.date.month, c.date.day,
                 c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    if (c.nanos % 1'000'000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:03}", c.nanos / 1'000'000);
    else if (c.nanos % 1'000 == 0)
      fmt::format_to(std::back_inserter(out), ".{:06}", c.nanos / 1'000);
    else
      fmt::format_to(std::back_inserter(out), ".{:09}", c.nanos);
  }
  out += " UTC";
}

} // namespace

wuv::Result<Color> Color::from_hex(std::string_view hex) {
  const auto invalid = [&] { return std::unexpected(wuv::Report(error::GeometryError{error::InvalidHex{std::string(hex)}})); };
  if (hex.size() != 7 || hex.front() != '#') return invalid();
  for (const char c : hex.substr(1))
    if (static_cast<unsigned char>(c) >= 0x80) return invalid();
  std::array<float, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = parse_hex_group(hex.substr(1 + 2 * i, 2));
    if (!value) return invalid();
    rgb[i] = static_cast<float>(*value) / 255.0F;
  }
  return Color{1.0F, rgb[0], rgb[1], rgb[2]};
}

wuv::Result<wuv::Timestamp> timestamp_from_millis(std::int64_t milliseconds) {
  // Days from 1970-01-01 to the first and the last representable day.
  static const std::int64_t min_days = wuv::days_from_civil({wuv::kMinCivilYear, 1, 1});
  static const std::int64_t max_days = wuv::days_from_civil({wuv::kMaxCivilYear, 12, 31});
  const std::int64_t seconds = floor_div(milliseconds, kMillisPerSecond);
  const std::int64_t sub_millis = milliseconds - seconds * kMillisPerSecond;
  const std::int64_t days = floor_div(seconds, 86'400);
  if (days < min_days || days > max_days)
    return std::unexpected(wuv::Report(TimestampOutOfRange{milliseconds}));
  return wuv::Timestamp{seconds, static_cast<std::uint32_t>(sub_millis * kNanosPerMilli)};
}

std::int64_t timestamp_to_millis(const wuv::Timestamp& t) noexcept {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(t.seconds, kMillisPerSecond, &millis)) return t.seconds < 0 ? min : max;
  const auto sub = static_cast<std::int64_t>(t.nanos / kNanosPerMilli);
  if (__builtin_add_overflow(millis, sub, &millis)) return max;
  return millis;
}

std::string write_attribute_json(const TypedAttributeValue& value) {
  fmt::memory_buffer out;
  const auto open = [&out](std::string_view kind) {
    fmt::format_to(std::back_inserter(out), "{{\"{}\":", kind);
  };
  switch (value.index()) {
  case 0: out.append(std::string_view("\"NotSet\"")); return fmt::to_string(out);
  case 1: open("Integer"); fmt::format_to(std::back_inserter(out), "{}", std::get<1>(value)); break;
  case 2: open("Float"); write_json_number(out, std::get<2>(value)); break;
  case 3: open("String"); write_json_string(out, std::get<3>(value)); break;
  case 4: open("Bool"); out.append(std::string_view(std::get<4>(value) ? "true" : "false")); break;
  case 5: {
    const Color& c = std::get<5>(value);
    open("Color");
    out.append(std::string_view("{\"a\":"));
    write_json_number(out, c.a);
    out.append(std::string_view(",\"r\":"));
    write_json_number(out, c.r);
    out.append(std::string_view(",\"g\":"));
    write_json_number(out, c.g);
    out.append(std::string_view(",\"b\":"));
    write_json_number(out, c.b);
    out.push_back('}');
    break;
  }
  default:
    open("TimeStamp");
    fmt::format_to(std::back_inserter(out), "{{\"milliseconds_since_unix_epoch\":{}}}",
                   timestamp_to_millis(std::get<6>(value)));
  }
  out.push_back('}');
  return fmt::to_string(out);
}

wuv::Result<TypedAttributeValue> read_attribute_json(std::string_view json) {
  // The parser keeps only one of two equal keys, so repeats are caught while parsing.
  std::vector<std::set<std::string>> open_keys;
  std::optional<DuplicateKey> duplicate;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
    case Json::parse_event_t::object_start:
    case Json::parse_event_t::array_start: open_keys.emplace_back(); break;
    case Json::parse_event_t::object_end:
    case Json::parse_event_t::array_end:
      if (!open_keys.empty()) open_keys.pop_back();
      break;
    case Json::parse_event_t::key:
      if (!open_keys.empty() && !open_keys.back().insert(parsed.get<std::string>()).second &&
          !duplicate)
        duplicate = DuplicateKey{parsed.get<std::string>(), open_keys.size()};
      break;
    default: break;
    }
    return true;
  };
  Json root;
  try {
    root = Json::parse(json.begin(), json.end(), watch);
  } catch (const Json::exception& e) {
    return std::unexpected(json_error(e.what()));
  }

  if (root.is_string()) {
    const auto& name = root.get_ref<const std::string&>();
    const auto kind = kind_by_name(name);
    if (!kind) return std::unexpected(unknown_variant(name));
    if (*kind != 0)
      return std::unexpected(
          json_error(fmt::format("invalid type: a bare kind name, expected {} with its value", name)));
    return NotSet{};
  }
  if (!root.is_object()) return std::unexpected(invalid_type(root, "an attribute value"));
  if (root.size() != 1 || (duplicate && duplicate->depth == 1))
    return std::unexpected(json_error("invalid length, expected an object with a single kind"));
  const auto entry = root.cbegin();
  const auto kind = kind_by_name(entry.key());
  if (!kind) return std::unexpected(unknown_variant(entry.key()));
  return read_payload(*kind, entry.value(), duplicate);
}

std::string display_text(const TypedAttributeValue& value) {
  std::string out;
  switch (value.index()) {
  case 0: break;
  case 1: out = fmt::format("{}", std::get<1>(value)); break;
  case 2: write_plain_number(out, std::get<2>(value)); break;
  case 3: out = std::get<3>(value); break;
  case 4: out = std::get<4>(value) ? "true" : "false"; break;
  case 5: {
    const Color& c = std::get<5>(value);
    write_plain_number(out, c.r);
    out += '/';
    write_plain_number(out, c.g);
    out += '/';
    write_plain_number(out, c.b);
    out += '/';
    write_plain_number(out, c.a);
    break;
  }
  default:
    out = "timestamp: ";
    write_display_timestamp(out, std::get<6>(value));
    out += 's';
  }
  return out;
}

} // namespace wuv_geometry::types
