#include "wuv_geometry/attribute_conversion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wuv_geometry::attribute_conversion {
namespace {

using Json = nlohmann::json;
using types::Color;
using types::NotSet;
using types::TypedAttributeValue;

std::optional<ClassAttributes> under_key(std::string_view key, std::string_view json) {
  ClassAttributes attributes;
  attributes.emplace(std::string(key), Json::parse(json));
  return attributes;
}

TEST(JsonToObjectAttributeValues, ConvertsByJsonTypeInNameOrder) {
  struct Case {
    std::string_view json;
    std::vector<NamedAttributeValue> expected;
  };
  const Case cases[] = {
      {R"({"b": 1, "a": 2.5, "c": "x", "d": null, "e": true})",
       {{"a", 2.5},
        {"b", std::int64_t{1}},
        {"c", std::string("x")},
        {"d", NotSet{}},
        {"e", true}}},
      {R"({"min": -9223372036854775808, "max": 9223372036854775807})",
       {{"max", std::int64_t{9223372036854775807}},
        {"min", std::numeric_limits<std::int64_t>::min()}}},
      // A fraction or an exponent makes a float, even when the value is integral.
      {R"({"f": 1e2, "g": 3.0, "h": false})", {{"f", 100.0}, {"g", 3.0}, {"h", false}}},
      {R"({"Z": 0, "a": 0, "\u00e4": 0})",
       {{"Z", std::int64_t{0}}, {"a", std::int64_t{0}}, {"\xC3\xA4", std::int64_t{0}}}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    const auto result = json_to_object_attribute_values(under_key("class 1", c.json), "class 1");
    ASSERT_TRUE(result) << c.json << ": " << result.error().display();
    EXPECT_EQ(*result, c.expected) << c.json;
  }
}

TEST(JsonToObjectAttributeValues, RefusesValuesWithoutATypedForm) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"a": [1, 2]})", "Unsupported JSON -> ObjectAttributeValue conversion: [1,2]"},
      {R"({"a": 18446744073709551615})",
       "Unsupported JSON -> ObjectAttributeValue conversion: 18446744073709551615"},
      {R"({"a": 9223372036854775808})",
       "Unsupported JSON -> ObjectAttributeValue conversion: 9223372036854775808"},
      {R"({"a": {"x": "y"}})",
       R"(Unsupported JSON -> ObjectAttributeValue conversion: {"x":"y"})"},
      // The entries before the refused one are dropped; the first refusal is reported.
      {R"({"a": 1, "b": [], "c": {}})",
       "Unsupported JSON -> ObjectAttributeValue conversion: []"},
      // The class entry itself must be an object.
      {R"([1, 2])", "Unsupported JSON -> ObjectAttributeValue conversion: [1,2]"},
      {R"("text")", R"(Unsupported JSON -> ObjectAttributeValue conversion: "text")"},
  };
  for (const Case& c : cases) {
    const auto result = json_to_object_attribute_values(under_key("k", c.json), "k");
    ASSERT_FALSE(result) << c.json;
    EXPECT_TRUE(result.error().root_is<wuv::MessageError>()) << c.json;
    EXPECT_EQ(result.error().display(), c.message);
  }
}

TEST(JsonToObjectAttributeValues, GivesNothingWithoutAnEntry) {
  EXPECT_EQ(json_to_object_attribute_values(std::nullopt, "k"),
            std::vector<NamedAttributeValue>{});
  EXPECT_EQ(json_to_object_attribute_values(under_key("k", R"({"a": [1]})"), "other"),
            std::vector<NamedAttributeValue>{});
  EXPECT_EQ(json_to_object_attribute_values(ClassAttributes{}, ""),
            std::vector<NamedAttributeValue>{});
}

// The stored form lives in types.cpp; these are its exact texts for the decisions made there.
TEST(StoredAttributeJson, NamesTheExpectedRecordOnAWrongLength) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"Color":[1,2,3]})", "invalid length 3, expected struct Color with 4 elements"},
      {R"({"Color":[1,2,3,4,5]})", "invalid length 5, expected struct Color with 4 elements"},
      {R"({"TimeStamp":[]})", "invalid length 0, expected struct DateTime with 1 element"},
      {R"({"TimeStamp":[1,2]})", "invalid length 2, expected struct DateTime with 1 element"},
  };
  for (const Case& c : cases) {
    const auto value = types::read_attribute_json(c.json);
    ASSERT_FALSE(value) << c.json;
    EXPECT_EQ(value.error().display(), c.message);
  }
}

TEST(StoredAttributeJson, KeepsMillisecondsAcrossTheEpoch) {
  struct Case {
    wuv::Timestamp written;
    std::string_view json;
    wuv::Timestamp read;
  };
  const Case cases[] = {
      {{2, 0}, R"({"TimeStamp":{"milliseconds_since_unix_epoch":2000}})", {2, 0}},
      // Half a millisecond before the epoch is stored as -1 and reads back at 23:59:59.999.
      {{-1, 999'500'000}, R"({"TimeStamp":{"milliseconds_since_unix_epoch":-1}})",
       {-1, 999'000'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(types::write_attribute_json(c.written), c.json);
    EXPECT_EQ(types::read_attribute_json(c.json), TypedAttributeValue(c.read)) << c.json;
  }
  EXPECT_EQ(types::write_attribute_json(Color{1.0F, 0.5F, 0.25F, 0.0F}),
            R"({"Color":{"a":1.0,"r":0.5,"g":0.25,"b":0.0}})");
}

} // namespace
} // namespace wuv_geometry::attribute_conversion
