#include "wuv_geometry/value_kinds.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_geometry::value_kinds {
namespace {

TEST(PropertyType, DisplayNamesAndWireCodesFollowTheHeaderTable) {
  struct Case {
    PropertyType type;
    const char* display;
    std::int32_t wire_code;
  };
  const Case cases[] = {
      {PropertyType::Integer, "Integer", 0},
      {PropertyType::Float64, "Float (64-bit)", 1},
      {PropertyType::Float32, "Float (32-bit)", 4},
      {PropertyType::Bool, "Boolean", 2},
      {PropertyType::String, "String", 3},
      {PropertyType::VecInt, "List of Integer", 5},
      {PropertyType::VecFloat64, "List of Float (64-bit)", 6},
      {PropertyType::VecFloat32, "List of Float (32-bit)", 8},
      {PropertyType::VecBool, "List of Boolean", 7},
      {PropertyType::Timestamp, "Timestamp", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.type), c.display);
    EXPECT_EQ(properties::wire_code(c.type), c.wire_code) << c.display;
  }
}

TEST(PropertyType, ReadableTextIsTheEnumeratorName) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(PropertyType::VecFloat32)), "VecFloat32");
}

TEST(PropertyType, NumberThatIsNoKindHasNoNameAndNoCode) {
  const auto odd = static_cast<PropertyType>(200);
  EXPECT_EQ(fmt::format("{}", odd), "200");
  EXPECT_EQ(properties::display_name(odd), "");
  EXPECT_EQ(properties::wire_code(odd), -1);
}

TEST(PropertyHeaders, OnlyPropertiesOfFeaturePropertiesGetAHeaderInOrder) {
  const std::array properties = {
      SentProperty{"depth", 3, PropertyType::Float32, 11},
      SentProperty{"scratch", 1, PropertyType::Integer, std::nullopt},
      SentProperty{"flags", -2, PropertyType::VecBool, 12},
      SentProperty{"when", 0, PropertyType::Timestamp, 0},
  };
  const std::vector<PropertyHeader> expected = {
      {.kind = 3, .feature_property_id = 11, .tpe = 4, .name = "depth"},
      {.kind = -2, .feature_property_id = 12, .tpe = 7, .name = "flags"},
      {.kind = 0, .feature_property_id = 0, .tpe = 9, .name = "when"},
  };
  EXPECT_EQ(property_headers(properties), expected);
  EXPECT_FALSE(property_header(properties[1]).has_value());
}

TEST(PropertyHeaders, ReadableText) {
  const PropertyHeader header{.kind = 3, .feature_property_id = 11, .tpe = 4, .name = "depth"};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(header)),
            R"(PropertyHeader { kind: 3, feature_property_id: 11, tpe: 4, name: "depth" })");
}

TEST(TypedAttributeValue, ReadableTextNamesTheKind) {
  using namespace wuv_geometry::types;
  struct Case {
    TypedAttributeValue value;
    const char* text;
  };
  const Case cases[] = {
      {NotSet{}, "NotSet"},
      {std::int64_t{-3}, "Integer(-3)"},
      {2.5, "Float(2.5)"},
      {std::string("north"), R"(String("north"))"},
      {true, "Bool(true)"},
      {Color{1.0F, 0.5F, 0.25F, 0.0F}, "Color(Color { a: 1.0, r: 0.5, g: 0.25, b: 0.0 })"},
      {*timestamp_from_millis(1714566600000), "TimeStamp(2024-05-01T12:30:00Z)"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt::format("{}", wuv::dbg(c.value)), c.text);
}

TEST(TypedAttributeValue, ReadableTextInsideOtherValuesAndAlternateForm) {
  using namespace wuv_geometry::types;
  const std::optional<TypedAttributeValue> some = TypedAttributeValue{std::int64_t{7}};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(some)), "Some(Integer(7))");
  const TypedAttributeValue text = std::string("a");
  EXPECT_EQ(fmt::format("{:#}", wuv::dbg(text)), "String(\n    \"a\",\n)");
}

} // namespace
} // namespace wuv_geometry::value_kinds
