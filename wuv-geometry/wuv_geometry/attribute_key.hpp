// Reserved attribute keys: the key texts of feature attributes that the server itself reads or
// writes (colours, ids, SEG-Y header blocks, subfeature metadata, download links, ...), parsed
// into the attribute kind of a geometry and written back. Parsing never fails: any other text
// is a custom key. Plain functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wuv_geometry/buffered_geometry.hpp"

namespace wuv_geometry::attribute_key {

// The parsed key is the attribute kind that buffered geometries already carry.
using AttributeKey = buffered_geometry::AttributePurpose;

AttributeKey parse(std::string_view key);

// For every key written here, parse gives back the same value.
void write_key_text(fmt::memory_buffer& out, const AttributeKey& key);
std::string key_text(const AttributeKey& key);

// The download keys: the bare prefix gives AdditionalDownload without suffix, the prefix and
// an underscore give it with the rest as suffix; any other key is Custom with the whole key.
AttributeKey split_key_suffix(std::string_view key, std::string_view prefix, bool replace);

} // namespace wuv_geometry::attribute_key
