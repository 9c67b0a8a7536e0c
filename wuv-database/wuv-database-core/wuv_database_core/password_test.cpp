#include "wuv_database_core/password.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <argon2.h>

#include <string>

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

// A PHC string made by the reference library for a 16-byte salt and a 32-byte digest, with
// the version field as the library writes it ("v=16" or "v=19").
std::string reference_hash(argon2_type type, std::uint32_t version, std::uint32_t m,
                           std::uint32_t t, std::string_view password) {
  const std::string salt = "0123456789abcdef";
  std::string encoded(200, '\0');
  const int rc = argon2_hash(t, m, 1, password.data(), password.size(), salt.data(), salt.size(),
                             nullptr, 32, encoded.data(), encoded.size(), type, version);
  if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

std::string without_version(std::string encoded) {
  const std::size_t at = encoded.find("$v=");
  encoded.erase(at, encoded.find('$', at + 1) - at);
  return encoded;
}

TEST(VerifyPassword, OlderStringsWithoutVersionAndTheirOddities) {
  const std::string v16 = without_version(reference_hash(Argon2_i, ARGON2_VERSION_10, 32, 1, "pw"));
  const std::string v19 = without_version(reference_hash(Argon2_i, ARGON2_VERSION_13, 32, 1, "pw"));
  ASSERT_EQ(v16.size(), 88u);
  ASSERT_TRUE(v16.starts_with("$argon2i$m=32,t=1,p=1$"));
  struct Case {
    std::string name;
    std::string encoded;
    std::string_view password;
    bool verifies;
  };
  std::string with_unknown = reference_hash(Argon2_i, ARGON2_VERSION_13, 32, 1, "pw");
  with_unknown.insert(with_unknown.find("p=1") + 3, ",x=1");
  std::string version_18 = reference_hash(Argon2_i, ARGON2_VERSION_13, 32, 1, "pw");
  version_18.replace(version_18.find("v=19"), 4, "v=18");
  std::string scrypt = v16;
  scrypt.replace(1, 7, "scrypt");
  const std::vector<Case> cases{
      {"missing version read as 0x10 by the older reading", v16, "pw", true},
      {"missing version read as 0x13 by the standard reading", v19, "pw", true},
      {"wrong password", v16, "pW", false},
      {"extra bytes: only the cut parses, and the older reading sees them", v16 + " x", "pw", false},
      {"extra bytes: the standard reading of the cut still matches", v19 + " x", "pw", true},
      {"unknown parameter: only the older reading accepts it", with_unknown, "pw", true},
      {"version 18", version_18, "pw", false},
      {"another scheme", scrypt, "pw", false},
      {"not UTF-8", v16.substr(0, 87) + "\xff", "pw", false},
      {"no digest: the last two fields are no salt and digest", "$argon2i$v=19$m=32,t=1,p=1$c2FsdHNhbHQ", "pw",
       false},
      {"cost above the limit", "$argon2i$v=19$m=2000000,t=1,p=1$" + v16.substr(22), "pw", false},
  };
  for (const Case& k : cases) EXPECT_EQ(verify_password(k.encoded, k.password), k.verifies) << k.name;
}

TEST(VerifyPassword, TheEmptyPasswordIsAPasswordLikeAnyOther) {
  const wuv::Result<std::string> hash = hash_password("");
  ASSERT_TRUE(hash) << hash.error().display();
  EXPECT_TRUE(verify_password(*hash, ""));
  EXPECT_FALSE(verify_password(*hash, " "));
}

} // namespace
} // namespace wuv_database_core::password
