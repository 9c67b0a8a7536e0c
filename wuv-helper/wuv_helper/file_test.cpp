#include "wuv_helper/file.hpp"

#include <string>

#include <gtest/gtest.h>

namespace wuv_helper::file {
namespace {

TEST(SanitizeFileName, MapsEveryDisallowedCharacterToOneUnderscore) {
  struct Case {
    std::string input;
    std::string expected;
    bool borrowed;
  };
  const Case cases[] = {
      {"", "", true},
      {"Grid-1.part[3]_x+y", "Grid-1.part[3]_x+y", true},
      {"user@example", "user@example", true},
      {".", ".", true},
      {"..", "..", true},
      {"a b/c", "a_b_c", false},
      {"\xC3\xA4", "_", false},              // ä, two bytes
      {"\xF0\x9F\x98\x80", "_", false},      // four bytes
      {"x\xE2\x82\xACy", "x_y", false},      // € in the middle
      {"\\:*?\"'<>|#%&=()", "_______________", false},
      {"tail!", "tail_", false},
      {"\xFF\xFEok", "__ok", false},         // malformed bytes count one each
      {std::string("a\0b", 3), "a_b", false},
  };
  for (const Case& c : cases) {
    const SanitizedName result = sanitize_file_name(c.input);
    EXPECT_EQ(result.view(), c.expected) << c.input;
    EXPECT_EQ(result.is_borrowed(), c.borrowed) << c.input;
  }
}

TEST(SanitizeFileName, UnchangedNameIsTheInputItself) {
  const std::string name = "Tile_0001.bin";
  SanitizedName result = sanitize_file_name(name);
  EXPECT_EQ(result.view().data(), name.data());
  EXPECT_EQ(std::move(result).into_string(), name);
}

} // namespace
} // namespace wuv_helper::file
