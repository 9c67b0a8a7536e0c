#include "wuv_geometryhelper/types/plane.hpp"

#include <cmath>

namespace wuv_geometryhelper::types::plane {

bool is_approx_zero(double value) noexcept { return std::fabs(value) <= kPlaneEpsilon; }

double Plane::signed_distance(const Point& p) const noexcept {
  return n.x * p.x + n.y * p.y + n.z * p.z + d;
}

PlaneSegmentIntersection Plane::intersect_segment(const Point& p0,
                                                  const Point& p1) const noexcept {
  const double d0 = signed_distance(p0);
  const double d1 = signed_distance(p1);
  if ((d0 > 0 && d1 > 0) || (d0 < 0 && d1 < 0)) return Disjoint{};
  if (is_approx_zero(d0)) {
    if (is_approx_zero(d1)) return InPlane{};
    return Crossing{p0};
  }
  if (is_approx_zero(d1)) return Crossing{p1};
  // Written out per coordinate in this grouping: callers compare crossing points exactly.
  const double den = d0 - d1;
  return Crossing{Point{(p1.x - p0.x) * d1 / den + p1.x, (p1.y - p0.y) * d1 / den + p1.y,
                        (p1.z - p0.z) * d1 / den + p1.z}};
}

} // namespace wuv_geometryhelper::types::plane
