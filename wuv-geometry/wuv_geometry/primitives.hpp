// The primitives of line sets, triangulated surfaces and tetrahedral meshes: each names its
// vertices by index into the geometry's point list. Also the centre of a primitive along an
// axis with the stable orders the mesh tiler sorts by when it splits a k-d tree leaf, and the
// fixed five-tetrahedra split of a hexahedral grid cell. Plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::primitives {

using wuv_geometryhelper::types::bounding_box::Point;

struct LineSegment {
  std::array<std::uint64_t, 2> vertices{};
  friend bool operator==(const LineSegment&, const LineSegment&) = default;
};
WUV_TEXT_RECORD(LineSegment, vertices)

struct Triangle {
  std::array<std::uint64_t, 3> vertices{};
  friend bool operator==(const Triangle&, const Triangle&) = default;
};
WUV_TEXT_RECORD(Triangle, vertices)

struct Tetrahedron {
  std::array<std::uint64_t, 4> vertices{};
  friend bool operator==(const Tetrahedron&, const Tetrahedron&) = default;
};
WUV_TEXT_RECORD(Tetrahedron, vertices)

// Stored as one byte; a value other than these three is a programming error where used.
enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };
WUV_TEXT_ENUM(Axis, X, Y, Z)

double coordinate(const Point& p, Axis axis);

// The vertices' coordinates summed in vertex order from +0.0, then divided by the count
// (x 0.5, / 3.0, x 0.25). An index outside `points` is a programming error (panic).
double center(const LineSegment& s, std::span<const Point> points, Axis axis);
double center(const Triangle& t, std::span<const Point> points, Axis axis);
double center(const Tetrahedron& t, std::span<const Point> points, Axis axis);

// A primitive (or point) with the value the tiler keeps beside it; the value plays no part
// in the order.
template <class Primitive>
struct SortEntry {
  Primitive primitive;
  std::uint64_t value = 0;
  friend bool operator==(const SortEntry&, const SortEntry&) = default;
};
struct PointEntry {
  Point point;
  std::uint64_t value = 0;
  friend bool operator==(const PointEntry&, const PointEntry&) = default;
};

// The IEEE 754 total order of doubles as a signed integer key: negative NaN first, then
// -inf, negatives, -0.0, +0.0, positives, +inf, positive NaN.
std::int64_t total_order_key(double x) noexcept;

// Stable sorts, ascending by centre (or coordinate) under the total order, so NaN never
// breaks the sort. Every vertex index is checked before anything moves (panic).
void sort_by_center(std::span<SortEntry<LineSegment>> entries, std::span<const Point> points,
                    Axis axis);
void sort_by_center(std::span<SortEntry<Triangle>> entries, std::span<const Point> points,
                    Axis axis);
void sort_by_center(std::span<SortEntry<Tetrahedron>> entries, std::span<const Point> points,
                    Axis axis);
void sort_by_coordinate(std::span<PointEntry> entries, Axis axis);

// Corner n of the cell lies at the offsets (n mod 2, n/2 mod 2, n/4) along (i, j, k). The
// same pattern for every cell: four corner tetrahedra and the inner one (second).
std::array<Tetrahedron, 5> split_hexahedron(const std::array<std::uint64_t, 8>& corners) noexcept;

} // namespace wuv_geometry::primitives
