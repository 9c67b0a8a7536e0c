#include "wuv_geometry/primitives.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include <fmt/format.h>

#include "wuv/report.hpp"

namespace wuv_geometry::primitives {

namespace {

const Point& vertex(std::span<const Point> points, std::uint64_t index) {
  if (index >= points.size())
    wuv::panic(fmt::format("index out of bounds: the len is {} but the index is {}",
                           points.size(), index));
  return points[index];
}

template <std::size_t N>
double coordinate_sum(const std::array<std::uint64_t, N>& vertices, std::span<const Point> points,
                      Axis axis) {
  double sum = +0.0;
  for (const auto index : vertices) sum += coordinate(vertex(points, index), axis);
  return sum;
}

template <class Primitive>
void sort_entries(std::span<SortEntry<Primitive>> entries, std::span<const Point> points,
                  Axis axis) {
  // Checked up front: a panic inside the comparator would leave the sort half done.
  for (const auto& entry : entries)
    for (const auto index : entry.primitive.vertices) (void)vertex(points, index);
  (void)coordinate(Point{}, axis);
  std::stable_sort(entries.begin(), entries.end(),
                   [points, axis](const SortEntry<Primitive>& a, const SortEntry<Primitive>& b) {
                     return total_order_key(center(a.primitive, points, axis)) <
                            total_order_key(center(b.primitive, points, axis));
                   });
}

} // namespace

double coordinate(const Point& p, Axis axis) {
  switch (axis) {
  case Axis::X: return p.x;
  case Axis::Y: return p.y;
  case Axis::Z: return p.z;
  }
  wuv::panic(fmt::format("invalid axis {}", static_cast<unsigned>(axis)));
}

double center(const LineSegment& s, std::span<const Point> points, Axis axis) {
  return coordinate_sum(s.vertices, points, axis) * 0.5;
}

double center(const Triangle& t, std::span<const Point> points, Axis axis) {
  return coordinate_sum(t.vertices, points, axis) / 3.0;
}

double center(const Tetrahedron& t, std::span<const Point> points, Axis axis) {
  return coordinate_sum(t.vertices, points, axis) * 0.25;
}

std::int64_t total_order_key(double x) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative values have their magnitude bits flipped so that larger magnitudes sort lower.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void sort_by_center(std::span<SortEntry<LineSegment>> entries, std::span<const Point> points,
                    Axis axis) {
  sort_entries(entries, points, axis);
}

void sort_by_center(std::span<SortEntry<Triangle>> entries, std::span<const Point> points,
                    Axis axis) {
  sort_entries(entries, points, axis);
}

void sort_by_center(std::span<SortEntry<Tetrahedron>> entries, std::span<const Point> points,
                    Axis axis) {
  sort_entries(entries, points, axis);
}

void sort_by_coordinate(std::span<PointEntry> entries, Axis axis) {
  (void)coordinate(Point{}, axis);
  std::stable_sort(entries.begin(), entries.end(),
                   [axis](const PointEntry& a, const PointEntry& b) {
                     return total_order_key(coordinate(a.point, axis)) <
                            total_order_key(coordinate(b.point, axis));
                   });
}

std::array<Tetrahedron, 5> split_hexahedron(const std::array<std::uint64_t, 8>& c) noexcept {
  return {{
      {{c[0], c[2], c[3], c[6]}},
      {{c[3], c[6], c[5], c[0]}},
      {{c[0], c[4], c[6], c[5]}},
      {{c[6], c[5], c[7], c[3]}},
      {{c[0], c[3], c[1], c[5]}},
  }};
}

} // namespace wuv_geometry::primitives
