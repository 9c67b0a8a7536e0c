// Making object-name parts from client text (texture names, geometry names): the result is
// always a valid ObjectPath part that leaves room for a numeric suffix and an extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wuv_storage::object_store {

// Longest result of sanitize_path_part: a sanitised name plus "_999999.bin" still fits the
// 255-byte part limit.
inline constexpr std::size_t kMaxSanitizedPartLength = 255 - 11;

// Keeps ASCII letters, digits and "+-.@[]_"; every other character becomes "_" (a well-formed
// multi-byte UTF-8 character gives one "_", each byte of a malformed sequence one "_").
// "", "." and ".." become "_". A result longer than kMaxSanitizedPartLength is cut and ends
// in "_" plus 16 hex digits of a hash of the whole input: the same input always gives the
// same name, and distinct long inputs stay distinct with high probability.
std::string sanitize_path_part(std::string_view text);

} // namespace wuv_storage::object_store
