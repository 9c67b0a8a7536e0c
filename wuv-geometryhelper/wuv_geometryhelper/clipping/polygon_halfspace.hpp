// Turns the loose points that section code gets from cutting cells and meshes with a plane
// into clipped triangles: clipping a polygon by an ordered list of half-spaces, ordering
// coplanar plan-view points counter-clockwise, and fan triangulation. Pure functions,
// callable from any thread; every list returned belongs to the caller.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/plane.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::clipping::polygon_halfspace {

using types::bounding_box::Point;
using types::plane::Plane;
using types::polygon::Point2;

// Closed implicitly (the last point connects to the first); a repeated closing point is an
// ordinary point and adds an edge of length zero.
using Polygon3 = std::vector<Point>;
using Triangle3 = std::array<Point, 3>;

// Applies the half-spaces in order; what remains is kept only while it has at least three
// points, otherwise the result is empty at once. Without half-spaces the input comes back
// unchanged. A vertex on a plane between two inside neighbours may come back twice.
// Panics with "Input needs to be a valid polygon!" on an empty polygon when there is at
// least one half-space.
Polygon3 clip_polygon_by_halfspaces(Polygon3 polygon, std::span<const Plane> halfspaces);

// Counter-clockwise around the lowest point (the first one with the smallest y), ties on
// the angle broken by ascending x, then consecutive exact duplicates removed. Panics with
// "we have at least one point here" when there is no lowest point (no points), and with
// "no NaNs here" when an angle or x to be compared is NaN.
std::vector<Point2> order_points_counterclockwise(std::vector<Point2> points);

// The fan (p0, p(i+1), p(i+2)); no triangle for one or two points. Panics on an empty
// polygon, which callers never pass.
std::vector<Triangle3> triangulate_convex_polygon(std::span<const Point> polygon);

} // namespace wuv_geometryhelper::clipping::polygon_halfspace
