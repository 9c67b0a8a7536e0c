#include "wuv_storage/object_store/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wuv_storage/object_store.hpp"

namespace wuv_storage::object_store {
namespace {

TEST(SanitizePathPartTest, KeepsAllowedCharactersAndReplacesOthers) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Points_2024-01.v2", "Points_2024-01.v2"},
      {"a+b@c[d]e", "a+b@c[d]e"},
      {"a/b", "a_b"},
      {"../etc/passwd", ".._etc_passwd"},
      {"name with spaces", "name_with_spaces"},
      {std::string("nul\0here", 8), "nul_here"},
      {"tab\there\\", "tab_here_"},
      {"Gr\xc3\xb6\xc3\x9fx", "Gr__x"}, // two 2-byte characters
      {"\xe2\x82\xacz", "_z"},          // one 3-byte character
      {"\xf0\x9f\x98\x80", "_"},        // one 4-byte character
      {"\xff\xfeq", "__q"},            // malformed bytes, one each
      {"\xc3", "_"},                    // truncated sequence
      {"\xe2\x82q", "__q"},            // truncated 3-byte sequence
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {"/", "_"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_path_part(c.in), c.out) << c.in;
}

TEST(SanitizePathPartTest, ShortensLongNamesDeterministicallyAndDistinctly) {
  const std::string a(1000, 'a');
  std::string b = a;
  b.back() = 'b';
  const std::string exact(kMaxSanitizedPartLength, 'k');

  EXPECT_EQ(sanitize_path_part(exact), exact);
  const std::string short_a = sanitize_path_part(a);
  EXPECT_EQ(short_a.size(), kMaxSanitizedPartLength);
  EXPECT_EQ(short_a, sanitize_path_part(a));
  EXPECT_NE(short_a, sanitize_path_part(b));
  EXPECT_EQ(short_a.substr(0, kMaxSanitizedPartLength - 17),
            std::string(kMaxSanitizedPartLength - 17, 'a'));
  EXPECT_EQ(short_a[kMaxSanitizedPartLength - 17], '_');
  EXPECT_EQ(short_a.find_first_not_of("0123456789abcdef", kMaxSanitizedPartLength - 16),
            std::string::npos);
  // One byte over the limit is shortened too.
  EXPECT_EQ(sanitize_path_part(exact + "k").size(), kMaxSanitizedPartLength);
}

TEST(SanitizePathPartTest, ResultPlusLargestTileSuffixIsAValidPathPart) {
  for (const std::string& in :
       {std::string(5000, '\xe2'), std::string(300, '.'), std::string("x")}) {
    const std::string part = sanitize_path_part(in) + "_999999.bin";
    EXPECT_TRUE(ObjectPath::from_parts({part}).has_value()) << part.size();
  }
}

} // namespace
} // namespace wuv_storage::object_store
