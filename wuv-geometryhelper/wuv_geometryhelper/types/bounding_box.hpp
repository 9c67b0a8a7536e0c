// The spatial extent the whole server passes around: an origin corner plus three edge
// vectors that may point anywhere, be zero (flat boxes, segments, points) and need not be
// orthogonal; with containment, intersection, union and ordering under one float tolerance.
// All values are plain and immutable in use; every function is pure and thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/text.hpp"

namespace wuv_geometryhelper::types::polygon {
struct Point2;
struct Polygon;
struct AreaShape;
} // namespace wuv_geometryhelper::types::polygon

namespace wuv_geometryhelper::types::bounding_box {

inline constexpr std::string_view kLogTarget = "wuv_geometryhelper::types::bounding_box";

// Below this magnitude in every component a vector counts as zero (one machine epsilon,
// much finer than the comparison tolerance).
inline constexpr double kZeroEpsilon = 2.220446049250313e-16;

struct Vec3 {
  double u = 0;
  double v = 0;
  double w = 0;

  double dot(const Vec3& o) const noexcept { return u * o.u + v * o.v + w * o.w; }
  Vec3 cross(const Vec3& o) const noexcept {
    return {v * o.w - w * o.v, w * o.u - u * o.w, u * o.v - v * o.u};
  }
  double length() const noexcept;
  // A NaN component makes a vector non-zero.
  bool is_zero() const noexcept;
  std::optional<Vec3> normalized() const noexcept;

  friend Vec3 operator+(const Vec3& a, const Vec3& b) noexcept {
    return {a.u + b.u, a.v + b.v, a.w + b.w};
  }
  friend Vec3 operator-(const Vec3& a, const Vec3& b) noexcept {
    return {a.u - b.u, a.v - b.v, a.w - b.w};
  }
  friend Vec3 operator*(double s, const Vec3& a) noexcept { return {s * a.u, s * a.v, s * a.w}; }
  friend bool operator==(const Vec3&, const Vec3&) = default;
};
WUV_TEXT_RECORD(Vec3, u, v, w)

struct Point {
  double x = 0;
  double y = 0;
  double z = 0;

  friend Point operator+(const Point& p, const Vec3& d) noexcept {
    return {p.x + d.u, p.y + d.v, p.z + d.w};
  }
  friend Point operator-(const Point& p, const Vec3& d) noexcept {
    return {p.x - d.u, p.y - d.v, p.z - d.w};
  }
  friend Vec3 operator-(const Point& a, const Point& b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend bool operator==(const Point&, const Point&) = default;
};
WUV_TEXT_RECORD(Point, x, y, z)

// A point's position along one edge direction of a box: `Value` is the fraction of a
// proper edge; `ZeroAxis` the coordinate along the completion vector that stands in for a
// zero edge (its offset from the box's plane or line).
struct AxisCoordinate {
  enum class Kind : std::uint8_t { Value, ZeroAxis };
  Kind kind = Kind::Value;
  double t = 0;

  friend bool operator==(const AxisCoordinate&, const AxisCoordinate&) = default;
};
// "Value(0.5)", "ZeroAxis(42.0)".
void write_readable(wuv::text::Formatter& f, const AxisCoordinate& c);

struct NonParallelBoundingBoxError {
  friend bool operator==(const NonParallelBoundingBoxError&,
                         const NonParallelBoundingBoxError&) = default;
};
WUV_TEXT_RECORD(NonParallelBoundingBoxError)

struct BoundingBoxComparisonError {
  std::string msg;
  friend bool operator==(const BoundingBoxComparisonError&,
                         const BoundingBoxComparisonError&) = default;
};
WUV_TEXT_RECORD(BoundingBoxComparisonError, msg)

// The error kinds of box operations, as carried in a wuv::Report. The intersection itself
// fails only with the empty non-parallel kind, which is free to make and drop.
using BoundingBoxError = std::variant<NonParallelBoundingBoxError, BoundingBoxComparisonError>;

struct BoundingBox {
  Point o;
  Vec3 u;
  Vec3 v;
  Vec3 w;

  // o, o+u, o+v, o+w, o+u+v, o+u+w, o+v+w, o+u+v+w: callers rely on this order.
  std::array<Point, 8> corners() const noexcept;
  std::vector<Point> corner_points() const;
  Point far_corner() const noexcept;
  // Component-wise minimum and maximum over the corners.
  std::pair<Point, Point> min_max() const noexcept;

  // Each edge lies along its own axis (u along x, v along y, w along z) within the tolerance.
  bool is_axis_aligned() const noexcept;
  // Edge pairs (u,u), (v,v), (w,w) point the same way; pairs with a zero edge are skipped,
  // and when all are skipped the answer is false.
  bool is_parallel(const BoundingBox& other) const noexcept;
  // Infinite or NaN for a singular frame, which then fails every containment test.
  std::array<AxisCoordinate, 3> local_coordinates(const Point& p) const noexcept;

  // Boundary included, with tolerance.
  bool contains_point(const Point& p) const noexcept;
  // Interior only; a flat box still has an interior in its own plane.
  bool contains_point_strictly(const Point& p) const noexcept;
  // Fast path, meaningful only when `is_axis_aligned()` holds; negative edges allowed.
  bool contains_point_axis_aligned(const Point& p) const noexcept;
  bool contains(const BoundingBox& other) const noexcept;
  // Defined with the polygon sets.
  bool contains_area(const polygon::AreaShape& area) const;

  // Nothing when the point is inside, else (distance, closest point). Exact for orthogonal
  // edges, an approximation for skewed boxes.
  std::optional<std::pair<double, Point>> distance_to_point(const Point& p) const noexcept;
  // Every proper direction grows by `margin` on both sides; zero edges stay zero.
  BoundingBox expanded(double margin) const noexcept;

  // Nothing when the boxes have no common part. Fails with NonParallelBoundingBoxError for
  // boxes that are neither both axis-aligned nor parallel and do not contain each other.
  std::expected<std::optional<BoundingBox>, NonParallelBoundingBoxError> intersection(
      const BoundingBox& other) const;
  // Never fails: boxes the intersection cannot handle go to a separating-axis test.
  bool intersects(const BoundingBox& other) const;
  // The enclosing box (`union` is a keyword).
  BoundingBox union_with(const BoundingBox& other) const noexcept;
  // Left fold of `union_with`; nothing for an empty list.
  static std::optional<BoundingBox> union_all(std::vector<BoundingBox>&& boxes) noexcept;

  // Lexicographic over o, u, v, w. A vector whose first unequal components involve a NaN
  // counts as equal, so with NaNs this is no strict weak order: keep NaN boxes out of sorts.
  std::weak_ordering cmp(const BoundingBox& other) const noexcept;

  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};
WUV_TEXT_RECORD(BoundingBox, o, u, v, w)

// The flat axis-aligned plan-view extent of all points at height 0; the all-zero box
// when there is no point.
BoundingBox min_max_of_points(std::span<const std::vector<polygon::Point2>> rings) noexcept;
BoundingBox min_max_of_points(std::span<const polygon::Polygon> rings) noexcept;

// (minimum, maximum) component by component; nothing for no points.
std::optional<std::pair<Point, Point>> from_chained_points(std::span<const Point> points) noexcept;

// Boxes tagged with their reference system, combined in a reduction: an absent side
// yields the other; both present must share the system.
[[noreturn]] void panic_on_mixed_reference_systems();

template <class Srs>
std::optional<std::pair<BoundingBox, Srs>> union_tagged(
    const std::optional<std::pair<BoundingBox, Srs>>& a,
    const std::optional<std::pair<BoundingBox, Srs>>& b) {
  if (!a) return b;
  if (!b) return a;
  if (!(a->second == b->second)) panic_on_mixed_reference_systems();
  return std::pair<BoundingBox, Srs>{a->first.union_with(b->first), a->second};
}

} // namespace wuv_geometryhelper::types::bounding_box

// Display texts.
template <>
struct fmt::formatter<wuv_geometryhelper::types::bounding_box::NonParallelBoundingBoxError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(
      const wuv_geometryhelper::types::bounding_box::NonParallelBoundingBoxError& e,
      fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<wuv_geometryhelper::types::bounding_box::BoundingBoxComparisonError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(
      const wuv_geometryhelper::types::bounding_box::BoundingBoxComparisonError& e,
      fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<wuv_geometryhelper::types::bounding_box::BoundingBoxError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(
      const wuv_geometryhelper::types::bounding_box::BoundingBoxError& e,
      fmt::format_context& ctx) const;
};
