// Plan-view predicates (x and y only, exact comparisons) on rings, edges and point sets:
// point location, segment crossing, lowest point and angle, and one ring against the
// footprint of an oriented box. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::checks {

inline constexpr std::string_view kLogTarget = "wuv_geometryhelper::checks";

using types::bounding_box::BoundingBox;
using types::polygon::HeightRange;
using types::polygon::Point2;

enum class PointLocation : std::uint8_t { OnVertex = 0, OnEdge = 1, Inside = 2, Outside = 3 };
WUV_TEXT_ENUM(PointLocation, OnVertex, OnEdge, Inside, Outside)

// The ring is closed implicitly, so open rings and rings repeating their first point at the
// end give the same answers. Fewer than three points: always Outside.
PointLocation locate_point_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept;
// The boundary counts as inside.
bool point_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept;
bool point_strictly_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept;

// The edges a-b and c-d cross at a point inside both; parallel and collinear edges never do.
bool edges_intersect_strictly(Point2 a, Point2 b, Point2 c, Point2 d) noexcept;
// The same with end points included.
bool edges_intersect(Point2 a, Point2 b, Point2 c, Point2 d) noexcept;

// The first point with the smallest y; nothing when no y lies below the largest double.
std::optional<std::size_t> find_min_y_point_index(std::span<const Point2> points) noexcept;
// Direction from b to a, in [-pi, pi].
double angle_between_2d_points(Point2 a, Point2 b) noexcept;

// The ring (stored closed) meets the box's footprint within the height range.
bool polygon_intersects_bounding_box(const BoundingBox& box, std::span<const Point2> polygon,
                                     const std::optional<HeightRange>& height) noexcept;
// The ring holds the box's footprint and the range its height. Callers ask only after
// `polygon_intersects_bounding_box` holds; an empty ring contains nothing.
bool polygon_contains_bounding_box(const BoundingBox& box, std::span<const Point2> polygon,
                                   const std::optional<HeightRange>& height) noexcept;

} // namespace wuv_geometryhelper::checks
