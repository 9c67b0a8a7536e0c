// Small value types shared across the server: the ARGB colour (with hexadecimal colour
// codes), millisecond conversion of UTC time stamps, and TypedAttributeValue, one attribute
// value of any kind with its compact JSON form (the stored form) and its display text.
// Plain values and pure functions; everything is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"

namespace wuv_geometry::types {

// Channels are fractions, nominally 0..1, never clamped here.
struct Color {
  float a = 0.0F;
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;

  // "#RRGGBB" (hexadecimal digits of either case); alpha is 1. Every rejection is the
  // geometry error InvalidHex carrying the whole input.
  static wuv::Result<Color> from_hex(std::string_view hex);

  friend bool operator==(const Color&, const Color&) = default;
};
WUV_TEXT_RECORD(Color, a, r, g, b)

// A millisecond count whose date lies outside wuv::kMinCivilYear..kMaxCivilYear.
struct TimestampOutOfRange {
  std::int64_t milliseconds = 0;
};
WUV_TEXT_RECORD(TimestampOutOfRange, milliseconds)

// Signed milliseconds since 1970-01-01T00:00:00Z; counts before the epoch give earlier
// instants (-1 is 1969-12-31T23:59:59.999Z).
wuv::Result<wuv::Timestamp> timestamp_from_millis(std::int64_t milliseconds);
// Drops sub-millisecond nanoseconds (rounding towards minus infinity). Instants beyond the
// reach of 64-bit milliseconds saturate; none of the civil range does.
std::int64_t timestamp_to_millis(const wuv::Timestamp& t) noexcept;

// The attribute has no value.
struct NotSet {
  friend bool operator==(const NotSet&, const NotSet&) = default;
};
WUV_TEXT_RECORD(NotSet)

// The alternative index is the kind number: 0 NotSet, 1 Integer, 2 Float, 3 String, 4 Bool,
// 5 Color, 6 TimeStamp.
using TypedAttributeValue =
    std::variant<NotSet, std::int64_t, double, std::string, bool, Color, wuv::Timestamp>;

// Readable text: the kind's name with the value, Integer(-3), String("north"),
// TimeStamp(2024-05-01T12:30:00Z); NotSet alone. Chosen over the plain variant text, which
// would show the bare value.
inline void write_readable(wuv::text::Formatter& f, const TypedAttributeValue& value) {
  static constexpr std::string_view kKindNames[] = {"NotSet", "Integer", "Float",    "String",
                                                    "Bool",   "Color",   "TimeStamp"};
  if (value.valueless_by_exception()) {
    f.write("<valueless>");
    return;
  }
  if (std::holds_alternative<NotSet>(value)) {
    f.write("NotSet");
    return;
  }
  wuv::text::TupleText text(f, kKindNames[value.index()]);
  std::visit([&text](const auto& v) { text.value(v); }, value);
  text.finish();
}

// The JSON text could not be read as a TypedAttributeValue.
struct AttributeJsonError {
  std::string message;
};

// Compact JSON, e.g. {"Integer":42}, "NotSet", {"Color":{"a":1.0,"r":0.5,"g":0.0,"b":0.0}},
// {"TimeStamp":{"milliseconds_since_unix_epoch":-1}}. Non-finite floats and channels are
// written as null; they read back as NaN.
std::string write_attribute_json(const TypedAttributeValue& value);
// Reads the written form and the accepted variants (white space, {"NotSet":null}, colours as
// [a, r, g, b], time stamps as [ms]); anything else is an AttributeJsonError.
wuv::Result<TypedAttributeValue> read_attribute_json(std::string_view json);

// Plain text for display: "" for NotSet, numbers in plain decimal without exponent (1.0 shows
// as 1), colours as r/g/b/a, time stamps as "timestamp: 1970-01-01 00:00:01.500 UTCs".
std::string display_text(const TypedAttributeValue& value);

} // namespace wuv_geometry::types

template <>
struct fmt::formatter<wuv_geometry::types::TimestampOutOfRange>
    : fmt::formatter<std::string_view> {
  auto format(const wuv_geometry::types::TimestampOutOfRange& e,
              fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Timestamp out of range: {} ms since the epoch",
                          e.milliseconds);
  }
};

template <>
struct fmt::formatter<wuv_geometry::types::AttributeJsonError>
    : fmt::formatter<std::string_view> {
  auto format(const wuv_geometry::types::AttributeJsonError& e,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
