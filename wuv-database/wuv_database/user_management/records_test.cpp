#include "wuv_database/user_management/records.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"

namespace wuv_database::user_management {
namespace {

using L = AccessLevel;

TEST(AccessLevels, StoredNumbersDecodeStrictly) {
  const std::vector<std::pair<std::int16_t, L>> levels{
      {1, L::BlackList}, {2, L::Reader}, {4, L::Modeler}, {8, L::Admin}};
  for (const auto& [stored, level] : levels) {
    auto decoded = decode_access_level(stored);
    ASSERT_TRUE(decoded) << stored;
    EXPECT_EQ(*decoded, level);
    EXPECT_EQ(to_stored(level), stored);
  }
  for (const std::int16_t stored : {0, 3, 5, 16, -1}) {
    wuv::testing::TraceRecorder recorder("error");
    auto refused = decode_access_level(stored);
    ASSERT_FALSE(refused) << stored;
    EXPECT_EQ(refused.error().display(), fmt::format("Invalid enum value {}", stored));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "wuv_database::user_management");
    EXPECT_EQ(events[0].message, fmt::format("Invalid value for access level found: {}", stored));
  }
}

TEST(AccessLevels, ALevelIncludesEveryLowerOne) {
  for (const L held : wuv_geometry::enums::kAccessLevels)
    for (const L required : wuv_geometry::enums::kAccessLevels)
      EXPECT_EQ(at_least(held, required), to_stored(held) >= to_stored(required));
  EXPECT_TRUE(at_least(L::Admin, L::BlackList));
  EXPECT_FALSE(at_least(L::BlackList, L::Reader));
}

TEST(AccessLevels, RefusalTexts) {
  const std::vector<std::pair<error::DatabaseError, std::string>> cases{
      {AccessDenied{"", NoLevel{}, L::Reader},
       "Access denied . You need Read access, but have no access."},
      {AccessDenied{"x", UserLevel{L::Reader}, L::Modeler},
       "Access denied x. You need Read/Write access, but have Read (user-based) access."},
      {AccessDenied{"x", GroupLevel{L::Modeler}, L::Admin},
       "Access denied x. You need Admin access, but have Read/Write (group-based) access."},
      {ProtectedFCAccessDenied{}, "Write access denied to write-protected feature class."},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(error::display_text(e), text);
}

TEST(UserRecords, TextsNeverShowAHash) {
  const NewUser user{"ann", "$argon2id$v=19$secret", L::Modeler};
  const std::string text = fmt::format("{}", wuv::dbg(user));
  EXPECT_EQ(text, R"(NewUser { username: "ann", password: "xxx", access_level: Modeler })");
  const UserLibraryRemote stored{3, "ann", "$argon2id$v=19$secret", L::BlackList};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(stored)),
            R"(UserLibraryRemote { id: 3, username: "ann", password: "xxx", access_level: BlackList })");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(GrantedRight{grantee::Group{3}, L::Reader})),
            "GrantedRight { grantee: Group(3), access_level: Reader }");
}

} // namespace
} // namespace wuv_database::user_management
