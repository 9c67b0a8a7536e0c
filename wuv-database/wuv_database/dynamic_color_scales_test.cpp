#include "wuv_database/dynamic_color_scales.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::dynamic_color_scales {
namespace {

namespace sv = wuv_database_core::sql_value;

TEST(DynamicColorScaleType, StoredCodesDecodeStrictly) {
  struct Case {
    sv::SqlValue stored;
    std::optional<DynamicColorScaleType> expected;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {std::int64_t{0}, DynamicColorScaleType::Continuous, {}},
      {std::int64_t{1}, DynamicColorScaleType::Discrete, {}},
      {std::int64_t{2}, DynamicColorScaleType::ConstraintContinuous, {}},
      {std::int64_t{3}, DynamicColorScaleType::ConstraintDiscrete, {}},
      {std::int64_t{4}, std::nullopt,
       {"ERROR wuv_database::dynamic_color_scales: Invalid value for colour scale type found: 4 "
        "value=4"}},
      {std::int64_t{-1}, std::nullopt,
       {"ERROR wuv_database::dynamic_color_scales: Invalid value for colour scale type found: -1 "
        "value=-1"}},
      // NULL and a number beyond 16 bits fail as column reads, without the event.
      {sv::Null{sv::SqlType::SmallInt}, std::nullopt, {}},
      {std::int64_t{65536}, std::nullopt, {}},
  };
  for (const Case& k : cases) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    const sv::Row row{{std::string("label"), k.stored}};
    const auto decoded = read_scale_type(row, 1);
    if (k.expected) {
      ASSERT_TRUE(decoded) << decoded.error().full();
      EXPECT_EQ(*decoded, *k.expected);
    } else {
      ASSERT_FALSE(decoded);
    }
    EXPECT_EQ(recorder.lines(), k.events);
  }
  const auto four = scale_type_from_code(4);
  ASSERT_FALSE(four);
  const auto* root = four.error().root_as<wuv_geometry::enums::InvalidEnumValueError>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->value, 4);
  EXPECT_EQ(four.error().display(), "Invalid enum value 4");
  // A missing column fails too.
  EXPECT_FALSE(read_scale_type(sv::Row{{std::int64_t{1}}}, 1));
}

} // namespace
} // namespace wuv_database::dynamic_color_scales
