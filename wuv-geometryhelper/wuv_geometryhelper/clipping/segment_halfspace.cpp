#include "wuv_geometryhelper/clipping/segment_halfspace.hpp"

#include <cmath>
#include <cstdint>
#include <variant>

#include "wuv/report.hpp"

namespace wuv_geometryhelper::clipping::segment_halfspace {

namespace {

using types::bounding_box::Vec3;
using types::plane::kPlaneEpsilon;

enum class Side : std::uint8_t { Negative, Zero, Positive };

// A NaN distance counts as positive: such an end point is never kept.
Side classify(const Plane& h, const Point& p) noexcept {
  const double s = h.signed_distance(p);
  if (std::fabs(s) <= kPlaneEpsilon) return Side::Zero;
  if (s < -kPlaneEpsilon) return Side::Negative;
  return Side::Positive;
}

Point crossing_point(const Plane& h, const Point& p0, const Point& p1) {
  const auto cut = h.intersect_segment(p0, p1);
  const auto* crossing = std::get_if<types::plane::Crossing>(&cut);
  if (!crossing) wuv::panic("We should have exactly an intersection point, checked above");
  return crossing->point;
}

} // namespace

std::optional<Segment3> clip_segment_by_halfspaces(Segment3 segment,
                                                   std::span<const Plane> halfspaces) {
  for (const Plane& h : halfspaces) {
    const Side s0 = classify(h, segment.first);
    const Side s1 = classify(h, segment.second);
    if (s0 == Side::Positive) {
      if (s1 != Side::Negative) return std::nullopt;
      segment.first = crossing_point(h, segment.first, segment.second);
    } else if (s1 == Side::Positive) {
      if (s0 != Side::Negative) return std::nullopt;
      segment.second = crossing_point(h, segment.first, segment.second);
    }
  }
  return segment;
}

std::optional<Point> segment_triangle_intersection(const Segment3& segment,
                                                   const Triangle3& triangle) noexcept {
  const Point& a = triangle[0];
  const Vec3 ab = triangle[1] - a;
  const Vec3 ac = triangle[2] - a;
  Vec3 qp = segment.first - segment.second;
  const Vec3 m = ab.cross(ac);

  double den = qp.dot(m);
  if (std::fabs(den) < kPlaneEpsilon) return std::nullopt;
  Point start = segment.first;
  Point end = segment.second;
  if (!(den >= 0)) {
    start = segment.second;
    end = segment.first;
    qp = Vec3{-qp.u, -qp.v, -qp.w};
    den = -den;
  }

  const Vec3 ap = start - a;
  double t = ap.dot(m);
  if (t < 0 || t > den) return std::nullopt;
  const Vec3 e = qp.cross(ap);
  const double v = ac.dot(e);
  if (v < 0 || v > den) return std::nullopt;
  const double w = -ab.dot(e);
  if (w < 0 || v + w > den) return std::nullopt;

  t = t / den;
  return Point{t * (end.x - start.x) + start.x, t * (end.y - start.y) + start.y,
               t * (end.z - start.z) + start.z};
}

BoxedSegment BoxedSegment::make(Point2 origin, Point2 destination,
                                const BoundingBox& reference) {
  const auto corners = reference.corners();
  // fmin and fmax pass over a NaN height rather than spreading it.
  double z_min = corners[0].z;
  double z_max = corners[0].z;
  for (const Point& c : corners) {
    z_min = std::fmin(z_min, c.z);
    z_max = std::fmax(z_max, c.z);
  }
  const double x_min = std::fmin(origin.x, destination.x);
  const double x_max = std::fmax(origin.x, destination.x);
  const double y_min = std::fmin(origin.y, destination.y);
  const double y_max = std::fmax(origin.y, destination.y);
  return BoxedSegment{
      .segment = {origin, destination},
      .bbox = {.o = {x_min, y_min, z_min},
               .u = {x_max - x_min, 0, 0},
               .v = {0, y_max - y_min, 0},
               .w = {0, 0, z_max - z_min}},
      .apex = {x_max, y_max, z_max},
  };
}

} // namespace wuv_geometryhelper::clipping::segment_halfspace
