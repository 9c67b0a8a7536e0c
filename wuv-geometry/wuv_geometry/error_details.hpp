// The JSON fields of the geometric details that some wire error codes carry to clients
// (the corners of a degenerated triangle, an oriented box). Each writer appends its key, a
// colon and the value, with a leading comma unless it is the first field of the enclosing
// object, so that the error-code serialiser can compose them. Compact; numbers in their
// shortest round-trip form, non-finite numbers as null. Thread-safe.
#pragma once

#include <array>

#include <fmt/format.h>

#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::error_details {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

// "vertices":[{"x":..,"y":..,"z":..}, x3] in corner order.
void write_vertices_field(fmt::memory_buffer& out, bool first,
                          const std::array<Point, 3>& vertices);
// "bbox":{"o":{"x","y","z"},"u":{"u","v","w"},"v":{..},"w":{..}}.
void write_bbox_field(fmt::memory_buffer& out, bool first, const BoundingBox& box);

} // namespace wuv_geometry::error_details
