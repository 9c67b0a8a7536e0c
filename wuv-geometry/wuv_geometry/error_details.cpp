#include "wuv_geometry/error_details.hpp"

#include <string_view>

#include "wuv_geometryhelper/types/json.hpp"

namespace wuv_geometry::error_details {

namespace json = wuv_geometryhelper::types::json;

namespace {
void write_key(fmt::memory_buffer& out, bool first, std::string_view key) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append(std::string_view("\":"));
}
} // namespace

void write_vertices_field(fmt::memory_buffer& out, bool first,
                          const std::array<Point, 3>& vertices) {
  write_key(out, first, "vertices");
  out.push_back('[');
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    if (i != 0) out.push_back(',');
    json::write_json(out, vertices[i]);
  }
  out.push_back(']');
}

void write_bbox_field(fmt::memory_buffer& out, bool first, const BoundingBox& box) {
  write_key(out, first, "bbox");
  json::write_json(out, box);
}

} // namespace wuv_geometry::error_details
