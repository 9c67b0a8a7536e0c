#include "wuv_geometry/name_pattern.hpp"

#include "wuv/utf8.hpp"

namespace wuv_geometry::name_pattern {

namespace {

// The bytes of the character at the start of `s` (non-empty).
std::string_view first_char(std::string_view s) noexcept {
  char32_t c = 0;
  const std::size_t n = wuv::utf8::decode(s, c);
  return s.substr(0, n == 0 ? 1 : n);
}

// Greedy and without backtracking on purpose: a star commits to the first occurrence of
// the character after it, which is what stored colour maps were written against.
bool matches_piece(std::string_view piece, std::string_view name) noexcept {
  while (!piece.empty()) {
    const char p = piece.front();
    if (p == '*') {
      piece.remove_prefix(1);
      while (!piece.empty() && (piece.front() == '*' || piece.front() == '?')) {
        if (piece.front() == '?') {
          if (name.empty()) return false;
          name.remove_prefix(first_char(name).size());
        }
        piece.remove_prefix(1);
      }
      if (piece.empty()) return true;
      const std::string_view wanted = first_char(piece);
      piece.remove_prefix(wanted.size());
      while (true) {
        if (name.empty()) return false;
        const std::string_view c = first_char(name);
        name.remove_prefix(c.size());
        if (c == wanted) break;
      }
    } else if (p == '?') {
      if (name.empty()) return false;
      piece.remove_prefix(1);
      name.remove_prefix(first_char(name).size());
    } else {
      const std::string_view wanted = first_char(piece);
      if (!name.starts_with(wanted) || first_char(name).size() != wanted.size()) return false;
      piece.remove_prefix(wanted.size());
      name.remove_prefix(wanted.size());
    }
  }
  return name.empty();
}

} // namespace

bool matches_any_pattern(std::string_view patterns, std::string_view name) noexcept {
  while (true) {
    const std::size_t end = patterns.find(';');
    if (matches_piece(patterns.substr(0, end), name)) return true;
    if (end == std::string_view::npos) return false;
    patterns.remove_prefix(end + 1);
  }
}

} // namespace wuv_geometry::name_pattern
