// Wildcard matching of names against a colour map's pattern list ("por*;perm?"): which
// property a colour map describes. A pure function of its arguments; thread-safe.
#pragma once

#include <string_view>

namespace wuv_geometry::name_pattern {

// True when `name` matches at least one of the ";"-separated pieces of `patterns`
// (pieces are not trimmed; an empty piece matches only the empty name). Within a piece,
// case-sensitively and per UTF-8 character: "?" matches one character, a final "*" the
// rest of the name, "*c" skips to the first c at or after the current position (later c
// are never tried), anything else matches itself. A run of "*" and "?" after a star acts
// as its "?"s followed by one star: "**" is "*", "*?" is "?*". Bytes that are not
// well-formed UTF-8 count as one character each.
bool matches_any_pattern(std::string_view patterns, std::string_view name) noexcept;

} // namespace wuv_geometry::name_pattern
