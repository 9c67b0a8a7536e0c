// The plane through which section code cuts cells and meshes, used both as the section
// plane and as a half-space (the side where n·p + d is negative), with the absolute
// tolerance that decides when a point lies on it. Plain values; every function is pure.
#pragma once

#include <variant>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometryhelper::types::plane {

using bounding_box::Point;

// Absolute, never scaled by |n| or by the coordinates: one machine epsilon.
inline constexpr double kPlaneEpsilon = 2.220446049250313e-16;

// |value| <= kPlaneEpsilon; false for NaN.
bool is_approx_zero(double value) noexcept;

// A direction with plain x, y, z components (printed as a bare list, unlike Vec3).
struct Vector3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};
WUV_TEXT_NAMED_LIST(Vector3, x, y, z)

// A position with plain x, y, z components, the vector-like counterpart of Point (printed as
// a bare list: "Point3 [0.0, 0.0, 100.0]").
struct Point3 {
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const Point3&, const Point3&) = default;
};
WUV_TEXT_NAMED_LIST(Point3, x, y, z)

// Exactly one point where the segment meets the plane.
struct Crossing {
  Point point;
  friend bool operator==(const Crossing&, const Crossing&) = default;
};
WUV_TEXT_TUPLE(Crossing, point)

// Both end points lie on the plane within the tolerance.
struct InPlane {
  friend bool operator==(const InPlane&, const InPlane&) = default;
};
WUV_TEXT_TUPLE(InPlane)

struct Disjoint {
  friend bool operator==(const Disjoint&, const Disjoint&) = default;
};
WUV_TEXT_TUPLE(Disjoint)

using PlaneSegmentIntersection = std::variant<Crossing, InPlane, Disjoint>;

struct Plane {
  // Need not be of unit length.
  Vector3 n;
  double d = 0;

  // n.x·p.x + n.y·p.y + n.z·p.z + d, summed in that order.
  double signed_distance(const Point& p) const noexcept;
  // The half-space holds p: its distance is below -kPlaneEpsilon. Points on the plane
  // within the tolerance (and NaN distances) are outside.
  bool contains(const Point& p) const noexcept {
    return signed_distance(p) < -kPlaneEpsilon;
  }
  // End points with the same strict sign are Disjoint before the tolerance is looked at,
  // so two end points both within the tolerance on one side are Disjoint, not InPlane.
  PlaneSegmentIntersection intersect_segment(const Point& p0, const Point& p1) const noexcept;

  friend bool operator==(const Plane&, const Plane&) = default;
};
WUV_TEXT_RECORD(Plane, n, d)

} // namespace wuv_geometryhelper::types::plane
