#include "wuv_geometry/name_pattern.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace wuv_geometry::name_pattern {
namespace {

struct Case {
  std::string_view patterns;
  std::string_view name;
  bool matches;
};

TEST(MatchesAnyPattern, FollowsTheWildcardRules) {
  static constexpr Case cases[] = {
      {"por*;perm?", "porosity", true},
      {"por*;perm?", "perm1", true},
      {"por*;perm?", "Porosity", false},
      {"por*;perm?", "perm12", false},
      {"por*;perm?", "perm", false},
      {"a*b*c", "axxbyybzc", true},
      // A star commits to the first occurrence of the next character.
      {"*ab", "xab", true},
      {"*ab", "aab", false},
      {"*b", "abab", false},
      {"a*b", "abb", false},
      {"a*b", "ab", true},
      {"*", "", true},
      {"*", "anything at all", true},
      {"", "", true},
      {"", "x", false},
      {"x;", "x", true},
      {"x;", "", true},
      {"x;", "y", false},
      {";;", "", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"?", "", false},
      {"a*", "a", true},
      {"*x", "", false},
      // A question mark takes one character, not one byte.
      {"?", "\xC3\xA4", true},
      {"??", "\xC3\xA4", false},
      {"p?rm", "p\xE2\x82\xACrm", true},
      {"*\xC3\xA4z", "x\xC3\xA4z", true},
      {"\xC3\xA4", "\xC3\xA5", false},
      // Runs after a star: "**" is "*", "*?" is "?*".
      {"a**c", "abc", true},
      {"*?", "", false},
      {"*?", "q", true},
      {"*?b", "ab", true},
      {"*?b", "b", false},
      // Malformed UTF-8 bytes are single characters and never crash.
      {"?", "\xFF", true},
      {"?\xC3", "\xFF\xC3", true},
      {"*\xE2", "ab\xE2", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matches_any_pattern(c.patterns, c.name), c.matches)
        << "patterns '" << c.patterns << "', name '" << c.name << "'";
}

} // namespace
} // namespace wuv_geometry::name_pattern
