#include "wuv/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa4", true},                 // U+00E4
      {"\xe2\x82\xac", true},             // U+20AC
      {"\xf0\x9f\x98\x80", true},         // U+1F600
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
      {"\xc0\xaf", false},                // overlong "/"
      {"\xe0\x80\xaf", false},            // overlong
      {"\xed\xa0\x80", false},            // surrogate U+D800
      {"\xf4\x90\x80\x80", false},        // above U+10FFFF
      {"\xc3", false},                    // cut short
      {"\xe2\x82", false},                // cut short
      {"\x80", false},                    // lone continuation byte
      {"a\xff" "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wuv::utf8::is_valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, DecodeGivesLengthAndCodePoint) {
  char32_t c = 0;
  EXPECT_EQ(wuv::utf8::decode("\xf0\x9f\x98\x80rest", c), 4u);
  EXPECT_EQ(c, U'\U0001F600');
  EXPECT_EQ(wuv::utf8::decode("A", c), 1u);
  EXPECT_EQ(c, U'A');
}

} // namespace
