#include "wuv_database/web/webaccesslvl.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::web::webaccesslvl {
namespace {

namespace sv = wuv_database_core::sql_value;

struct Case {
  std::int64_t stored;
  std::optional<WebAccessLevel> level; // none: refused
};

TEST(WebAccessLevelDecoding, StoredNumbersDecodeStrictly) {
  const std::vector<Case> cases{
      {0, WebAccessLevel::Public}, {1, WebAccessLevel::Partner}, {2, WebAccessLevel::Private},
      {3, std::nullopt},           {-1, std::nullopt},           {32767, std::nullopt},
  };
  for (const Case& k : cases) {
    wuv::testing::TraceRecorder recorder("error");
    const auto decoded = from_stored(k.stored);
    if (k.level) {
      ASSERT_TRUE(decoded) << k.stored;
      EXPECT_EQ(*decoded, *k.level);
      EXPECT_TRUE(recorder.events().empty());
      EXPECT_EQ(to_stored(*k.level), k.stored);
      continue;
    }
    ASSERT_FALSE(decoded) << k.stored;
    EXPECT_EQ(decoded.error().display(), "Invalid enum value " + std::to_string(k.stored));
    const auto* e = decoded.error().root_as<wuv_geometry::enums::InvalidEnumValueError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, k.stored);
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{"ERROR wuv_database::web::webaccesslvl: Invalid value for "
                                       "access level found: " +
                                       std::to_string(k.stored)});
  }
}

TEST(WebAccessLevelDecoding, ColumnReads) {
  const sv::Row row{{sv::SqlValue(std::int64_t{1}), sv::SqlValue(sv::Null{}),
                     sv::SqlValue(std::int64_t{9})}};
  EXPECT_EQ(read(row, 0).value(), WebAccessLevel::Partner);
  EXPECT_FALSE(read(row, 1)); // NULL: no level
  EXPECT_FALSE(read(row, 2));
  EXPECT_FALSE(read(row, 3)); // beyond the row
}

} // namespace
} // namespace wuv_database::web::webaccesslvl
