#include "wuv_database_core/password.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_database_core::password {
namespace {

using ::testing::MatchesRegex;

TEST(HashPassword, WritesArgon2idWithTheConfiguredCostAndAFreshSalt) {
  const wuv::Result<std::string> first = hash_password("correct horse");
  const wuv::Result<std::string> second = hash_password("correct horse");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  // 16 salt bytes and 32 hash bytes in unpadded base64.
  EXPECT_THAT(*first, MatchesRegex(R"(\$argon2id\$v=19\$m=65536,t=3,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})"));
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(verify_password(*first, "correct horse"));
  EXPECT_FALSE(verify_password(*first, "correct horse "));
  EXPECT_FALSE(verify_password(*first, ""));
}

TEST(VerifyPassword, AcceptsStoredArgon2iAndArgon2idStrings) {
  struct Case {
    std::string_view encoded;
    std::string_view password;
    bool verifies;
  };
  const Case cases[] = {
      {"$argon2i$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$SQ6ndumU3d5y/sEVpz4vr9xLZk48HUB6hs4xoygl+8U", "hunter2", true},
      {"$argon2i$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$SQ6ndumU3d5y/sEVpz4vr9xLZk48HUB6hs4xoygl+8U", "hunter3", false},
      // The older form without a version field.
      {"$argon2i$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$Lrt99YmUZmZ2FIoX8BieIu1K2cqlVE5dmeKy4hYe1Dg", "hunter2", true},
      {"$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$Ek1XFUJIq7zJiCj/acVOe7TSdCgZmC56MYH/Bra05pw", "hunter2", true},
      {"$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$Ek1XFUJIq7zJiCj/acVOe7TSdCgZmC56MYH/Bra05pw", "Hunter2", false},
      // An Argon2i hash presented as Argon2id.
      {"$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$SQ6ndumU3d5y/sEVpz4vr9xLZk48HUB6hs4xoygl+8U", "hunter2", false},
      // The unusable hash of seeded accounts, other schemes and damaged strings.
      {"!", "", false},
      {"", "", false},
      {"$argon2d$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$SQ6ndumU3d5y/sEVpz4vr9xLZk48HUB6hs4xoygl+8U", "hunter2", false},
      {"$argon2i$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$", "hunter2", false},
      {"$argon2i$v=19$m=4294967295,t=2,p=1$c2FsdHNhbHRzYWx0MTZiIQ$SQ6ndumU3d5y/sEVpz4vr9xLZk48HUB6hs4xoygl+8U", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_password(c.encoded, c.password), c.verifies) << c.encoded;
}

} // namespace
} // namespace wuv_database_core::password
