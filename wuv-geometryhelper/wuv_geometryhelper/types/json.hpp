// The stored JSON forms of points, vectors, boxes and polygon sets, written compactly with
// fixed key order and read back from either the object or the array form. Text written by
// earlier runs must read back unchanged, so the shapes here never change. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::types::json {

using bounding_box::BoundingBox;
using bounding_box::Point;
using bounding_box::Vec3;
using polygon::ExtensiblePolygons;
using polygon::Point2;
using polygon::Polygon;
using polygon::PolygonType;

// The root of a failed read: the reason, such as "missing field `z`" or
// "invalid length 2, expected struct Point with 3 elements".
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};
WUV_TEXT_RECORD(JsonError, message)

// Writers append; numbers use the shortest round-trip form, non-finite numbers are null.
void write_json(fmt::memory_buffer& out, const Point& p);
void write_json(fmt::memory_buffer& out, const Vec3& v);
void write_json(fmt::memory_buffer& out, const BoundingBox& box);
void write_json(fmt::memory_buffer& out, const Point2& p);
void write_json(fmt::memory_buffer& out, const Polygon& polygon);
void write_json(fmt::memory_buffer& out, PolygonType type);
void write_json(fmt::memory_buffer& out, const ExtensiblePolygons& set);

template <class T>
std::string to_json(const T& value) {
  fmt::memory_buffer out;
  write_json(out, value);
  return fmt::to_string(out);
}

// Readers take one whole JSON text; a failed read yields no partial value.
wuv::Result<Point> read_point(std::string_view text);
wuv::Result<Vec3> read_vec3(std::string_view text);
wuv::Result<BoundingBox> read_bounding_box(std::string_view text);
wuv::Result<Point2> read_point2(std::string_view text);
wuv::Result<Polygon> read_polygon(std::string_view text);
wuv::Result<PolygonType> read_polygon_type(std::string_view text);
wuv::Result<ExtensiblePolygons> read_extensible_polygons(std::string_view text);

} // namespace wuv_geometryhelper::types::json

template <>
struct fmt::formatter<wuv_geometryhelper::types::json::JsonError> : fmt::formatter<std::string_view> {
  auto format(const wuv_geometryhelper::types::json::JsonError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
