// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF), shared by everything that checks or walks texts from outside.
#pragma once

#include <cstddef>
#include <string_view>

namespace wuv::utf8 {

// Decodes the one sequence at the start of `s` (non-empty). Returns its length
// in bytes and sets `c`, or returns 0 when the first bytes are not well-formed
// UTF-8.
std::size_t decode(std::string_view s, char32_t& c) noexcept;

bool is_valid(std::string_view s) noexcept;

} // namespace wuv::utf8
