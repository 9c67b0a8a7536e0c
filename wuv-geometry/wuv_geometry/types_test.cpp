#include "wuv_geometry/types.hpp"

#include "wuv_geometry/error.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace wuv_geometry::types {
namespace {

TEST(ColorFromHex, ReadsBothCasesAndPlusSigns) {
  struct Case {
    std::string_view hex;
    Color expected;
  };
  const Case cases[] = {
      {"#FF8000", {1.0F, 1.0F, 128 / 255.0F, 0.0F}},
      {"#ff8000", {1.0F, 1.0F, 128 / 255.0F, 0.0F}},
      {"#+f+f+f", {1.0F, 15 / 255.0F, 15 / 255.0F, 15 / 255.0F}},
      {"#000000", {1.0F, 0.0F, 0.0F, 0.0F}},
  };
  for (const auto& c : cases) {
    const auto color = Color::from_hex(c.hex);
    ASSERT_TRUE(color.has_value()) << c.hex;
    EXPECT_EQ(*color, c.expected) << c.hex;
  }
}

TEST(ColorFromHex, RejectsWithTheWholeInput) {
  for (const std::string_view hex :
       {"#f+f+f+", "#12345", "123456", "#1234567", "", "#12g456", "#1\xc3\xa9" "456", "#++1234"}) {
    const auto color = Color::from_hex(hex);
    ASSERT_FALSE(color.has_value()) << hex;
    const auto* error = color.error().root_as<wuv_geometry::error::GeometryError>();
    ASSERT_NE(error, nullptr) << hex;
    ASSERT_TRUE(std::holds_alternative<wuv_geometry::error::InvalidHex>(*error)) << hex;
    EXPECT_EQ(std::get<wuv_geometry::error::InvalidHex>(*error).hex, hex);
    EXPECT_EQ(color.error().display(), fmt::format("Invalid hex code: {}", hex));
  }
}

TEST(TimestampMillis, ConvertsBothWaysAroundTheEpoch) {
  struct Case {
    std::int64_t millis;
    wuv::Timestamp instant;
  };
  const Case cases[] = {
      {0, {0, 0}},
      {-1, {-1, 999'000'000}},
      {1500, {1, 500'000'000}},
      {-86'400'000, {-86'400, 0}},
      {946'684'800'000, {946'684'800, 0}},
  };
  for (const auto& c : cases) {
    const auto t = timestamp_from_millis(c.millis);
    ASSERT_TRUE(t.has_value()) << c.millis;
    EXPECT_EQ(*t, c.instant) << c.millis;
    EXPECT_EQ(timestamp_to_millis(c.instant), c.millis);
  }
  const auto civil = wuv::to_civil(*timestamp_from_millis(-1));
  EXPECT_EQ(civil, (wuv::CivilDateTime{{1969, 12, 31}, 23, 59, 59, 999'000'000}));
}

TEST(TimestampMillis, DropsSubMillisecondParts) {
  EXPECT_EQ(timestamp_to_millis({0, 1'999'900}), 1);
  EXPECT_EQ(timestamp_to_millis({946'684'800, 999'900}), 946'684'800'000);
  EXPECT_EQ(timestamp_to_millis({-1, 999'999'999}), -1);
}

TEST(TimestampMillis, RefusesCountsOutsideTheCivilYears) {
  for (const std::int64_t millis :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const auto t = timestamp_from_millis(millis);
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().root_as<TimestampOutOfRange>(), nullptr);
  }
  const auto last = wuv::from_civil({{wuv::kMaxCivilYear, 12, 31}, 23, 59, 59, 999'000'000});
  ASSERT_TRUE(last.has_value());
  const std::int64_t millis = timestamp_to_millis(*last);
  EXPECT_EQ(timestamp_from_millis(millis).value(), *last);
  EXPECT_FALSE(timestamp_from_millis(millis + 1).has_value());
}

TEST(AttributeJson, WritesCompactForms) {
  struct Case {
    TypedAttributeValue value;
    std::string_view json;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {NotSet{}, R"("NotSet")"},
      {std::int64_t{42}, R"({"Integer":42})"},
      {std::int64_t{-7}, R"({"Integer":-7})"},
      {1.0, R"({"Float":1.0})"},
      {0.1, R"({"Float":0.1})"},
      {nan, R"({"Float":null})"},
      {std::string("a\"b\\\n\x01"), R"({"String":"a\"b\\\n\u0001"})"},
      {false, R"({"Bool":false})"},
      {Color{1.0F, 0.5F, 0.1F, 0.0F}, R"({"Color":{"a":1.0,"r":0.5,"g":0.1,"b":0.0}})"},
      {wuv::Timestamp{-1, 999'000'000},
       R"({"TimeStamp":{"milliseconds_since_unix_epoch":-1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_attribute_json(c.value), c.json);
}

TEST(AttributeJson, RoundTripsEveryKind) {
  const TypedAttributeValue values[] = {
      NotSet{},          std::int64_t{std::numeric_limits<std::int64_t>::min()},
      0.1,               1e300,
      std::string(""),   std::string("h\xc3\xa9llo \t"),
      true,              Color{0.25F, 128 / 255.0F, 0.3F, 1.0F},
      wuv::Timestamp{1'700'000'000, 123'000'000},
  };
  for (const auto& v : values) {
    const auto json = write_attribute_json(v);
    const auto back = read_attribute_json(json);
    ASSERT_TRUE(back.has_value()) << json << ": " << back.error().display();
    EXPECT_EQ(*back, v) << json;
  }
}

TEST(AttributeJson, ReadsTheAcceptedVariants) {
  struct Case {
    std::string_view json;
    TypedAttributeValue expected;
  };
  const Case cases[] = {
      {" \t\r\n\"NotSet\" \n", NotSet{}},
      {R"({"NotSet":null})", NotSet{}},
      {R"({ "Integer" : 42 })", std::int64_t{42}},
      {R"({"Float":3})", 3.0},
      {R"({"Color":[1, 0.5, 0.25, 0]})", Color{1.0F, 0.5F, 0.25F, 0.0F}},
      {R"({"Color":{"b":0,"x":[],"g":0.25,"r":0.5,"a":1}})", Color{1.0F, 0.5F, 0.25F, 0.0F}},
      {R"({"TimeStamp":[0]})", wuv::Timestamp{0, 0}},
      {R"({"TimeStamp":{"other":1,"milliseconds_since_unix_epoch":-1}})",
       wuv::Timestamp{-1, 999'000'000}},
  };
  for (const auto& c : cases) {
    const auto value = read_attribute_json(c.json);
    ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error().display();
    EXPECT_EQ(*value, c.expected) << c.json;
  }
}

TEST(AttributeJson, NullReadsBackAsNaN) {
  const auto f = read_attribute_json(R"({"Float":null})");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(std::isnan(std::get<double>(*f)));
  const auto c = read_attribute_json(R"({"Color":[null,1,1,1]})");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(std::isnan(std::get<Color>(*c).a));
}

TEST(AttributeJson, RefusesMalformedTexts) {
  struct Case {
    std::string_view json;
    std::string_view message_part; // empty: the parser's own wording
  };
  const Case cases[] = {
      {R"("Integer")", "invalid type"},
      {R"("Nothing")", "unknown variant Nothing"},
      {R"({"Nothing":1})", "unknown variant Nothing"},
      {R"({"Integer":1.5})", "invalid type"},
      {R"({"Integer":18446744073709551615})", "invalid type"},
      {R"({"Bool":1})", "invalid type"},
      {R"({"String":5})", "invalid type"},
      {R"({"NotSet":1})", "invalid type"},
      {R"({"Color":[1,0.5,0.25]})", "invalid length"},
      {R"({"Color":{"a":1,"r":1,"g":1}})", "missing field b"},
      {R"({"Color":{"r":1,"g":1,"b":1}})", "missing field a"},
      {R"({"Color":{"a":1,"a":1,"r":1,"g":1,"b":1}})", "duplicate field a"},
      {R"({"TimeStamp":{}})", "missing field milliseconds_since_unix_epoch"},
      {R"({"TimeStamp":[0,1]})", "invalid length"},
      {R"({"TimeStamp":{"milliseconds_since_unix_epoch":1,"milliseconds_since_unix_epoch":1}})",
       "duplicate field milliseconds_since_unix_epoch"},
      {R"({"TimeStamp":[9223372036854775807]})", "Timestamp out of range"},
      {R"({"Integer":1,"Bool":true})", "invalid length"},
      {R"({"Integer":1,"Integer":1})", "invalid length"},
      {R"({})", "invalid length"},
      {R"([1])", "invalid type"},
      {R"({"Integer":1} x)", ""},
      {R"({"Integer":1)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto value = read_attribute_json(c.json);
    ASSERT_FALSE(value.has_value()) << c.json;
    EXPECT_NE(value.error().display().find(c.message_part), std::string::npos)
        << c.json << ": " << value.error().display();
  }
}

TEST(AttributeDisplay, UsesPlainNotation) {
  struct Case {
    TypedAttributeValue value;
    std::string_view text;
  };
  const Case cases[] = {
      {NotSet{}, ""},
      {std::int64_t{-12}, "-12"},
      {1.0, "1"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {2.5e-7, "0.00000025"},
      {std::string("plain \"text\""), "plain \"text\""},
      {true, "true"},
      {Color{1.0F, 0.5F, 0.25F, 0.0F}, "0.5/0.25/0/1"},
      {wuv::Timestamp{0, 0}, "timestamp: 1970-01-01 00:00:00 UTCs"},
      {wuv::Timestamp{1, 500'000'000}, "timestamp: 1970-01-01 00:00:01.500 UTCs"},
      {wuv::Timestamp{-1, 999'999'999}, "timestamp: 1969-12-31 23:59:59.999999999 UTCs"},
      {wuv::Timestamp{0, 1'000}, "timestamp: 1970-01-01 00:00:00.000001 UTCs"},
      {wuv::Timestamp{253'402'300'800, 0}, "timestamp: +10000-01-01 00:00:00 UTCs"},
      {wuv::Timestamp{-62'167'219'201, 0}, "timestamp: -0001-12-31 23:59:59 UTCs"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.value), c.text);
}

} // namespace
} // namespace wuv_geometry::types
