// Ordering of the four points where a section plane cuts a tetrahedron, so that they form
// a convex polygon around their centroid. Pure; callable from any thread.
#pragma once

#include <array>

#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/plane.hpp"

namespace wuv_geometryhelper::types::tetrahedron {

using bounding_box::Point;
using plane::Vector3;

// Keeps points[0] first and puts the other three in increasing angle about `normal`, seen
// from the centroid. The keys are rounded to 32-bit floats, as the section code expects.
// Panics with "No NaNs" when two points of one quadrant have an undefined slope (for
// example coinciding points); `points` is then left as it was.
void order_tetrahedron_section(std::array<Point, 4>& points, const Vector3& normal);

} // namespace wuv_geometryhelper::types::tetrahedron
