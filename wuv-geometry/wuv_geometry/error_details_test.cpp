#include "wuv_geometry/error_details.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace wuv_geometry::error_details {
namespace {

std::string object_of(auto write_fields) {
  fmt::memory_buffer out;
  out.push_back('{');
  write_fields(out);
  out.push_back('}');
  return fmt::to_string(out);
}

TEST(ErrorDetailsJson, WritesTheBoxWithFixedKeyOrder) {
  const BoundingBox box{{1, 2, 3}, {4, 0, 0}, {0, 5, 0}, {0, 0, 6}};
  EXPECT_EQ(object_of([&](auto& out) { write_bbox_field(out, true, box); }),
            R"({"bbox":{"o":{"x":1.0,"y":2.0,"z":3.0},"u":{"u":4.0,"v":0.0,"w":0.0},)"
            R"("v":{"u":0.0,"v":5.0,"w":0.0},"w":{"u":0.0,"v":0.0,"w":6.0}}})");
}

TEST(ErrorDetailsJson, WritesVerticesWithNullForNonFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<Point, 3> vertices{{{0.1, nan, 0}, {-inf, 2.5, 1e16}, {0, 0, -0.0}}};
  EXPECT_EQ(object_of([&](auto& out) { write_vertices_field(out, true, vertices); }),
            R"({"vertices":[{"x":0.1,"y":null,"z":0.0},{"x":null,"y":2.5,"z":1e16},)"
            R"({"x":0.0,"y":0.0,"z":-0.0}]})");
}

TEST(ErrorDetailsJson, LaterFieldsStartWithAComma) {
  const std::array<Point, 3> vertices{};
  const BoundingBox box{};
  const std::string json = object_of([&](auto& out) {
    write_vertices_field(out, true, vertices);
    write_bbox_field(out, false, box);
  });
  EXPECT_EQ(json.substr(0, 13), R"({"vertices":[)");
  EXPECT_NE(json.find(R"(}],"bbox":{"o":)"), std::string::npos);
}

} // namespace
} // namespace wuv_geometry::error_details
