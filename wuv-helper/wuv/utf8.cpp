#include "wuv/utf8.hpp"

namespace wuv::utf8 {

std::size_t decode(std::string_view s, char32_t& c) noexcept {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  // The allowed range of the second byte rules out overlong forms, surrogates
  // and values above U+10FFFF.
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
    c = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    c = b0 & 0x0f;
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xbf)) return 0;
    c = (c << 6) | (b & 0x3f);
  }
  return length;
}

bool is_valid(std::string_view s) noexcept {
  while (!s.empty()) {
    char32_t c;
    const std::size_t length = decode(s, c);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

} // namespace wuv::utf8
