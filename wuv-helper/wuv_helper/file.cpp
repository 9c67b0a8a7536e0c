#include "wuv_helper/file.hpp"

#include "wuv/utf8.hpp"

namespace wuv_helper::file {

namespace {

bool is_allowed(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '@' || c == '[' || c == ']' || c == '_';
}

// The length of the character at the start of `s` (non-empty); a malformed
// sequence counts one byte.
std::size_t char_length(std::string_view s) noexcept {
  char32_t c;
  const std::size_t n = wuv::utf8::decode(s, c);
  return n == 0 ? 1 : n;
}

} // namespace

SanitizedName sanitize_file_name(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && is_allowed(static_cast<unsigned char>(name[i]))) ++i;
  if (i == name.size()) return SanitizedName(name);

  std::string out(name.substr(0, i));
  out.reserve(name.size());
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_allowed(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      out.push_back('_');
      i += char_length(name.substr(i));
    }
  }
  return SanitizedName(std::move(out));
}

} // namespace wuv_helper::file
