// Offsetting plan-view rings by a signed distance with round joins, and the safe area that an
// edit lock keeps around a polygon set: outer rings grow, holes shrink. Pure functions on
// values; any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::types::polygon_buffer {

using polygon::ExtensiblePolygons;
using polygon::Point2;

// Largest angle, in radians, that one segment of a round join spans.
inline constexpr float kRoundJoinStep = 0.2f;

// The closed ring taken as a polygon without holes, offset by `distance` (positive grows)
// with round joins. Only a counter-clockwise ring counts as a polygon: a clockwise,
// degenerate or non-finite ring gives no polygon, as does a ring that shrinks away. The
// resulting polygons' outer rings, closed, in the order the offset produced them.
std::vector<std::vector<Point2>> offset_ring(std::span<const Point2> closed_ring,
                                             double distance);

// The ring closed: the first point appended unless the last one equals it (NaN is unequal).
std::vector<Point2> closed(std::span<const Point2> ring);

// The safe-area ring of one ring: closed, offset by `distance`; when that gives no polygon the
// ring is taken the other way round and the result turned back. Nothing when neither
// orientation gives a polygon.
std::optional<std::vector<Point2>> safe_area_ring(std::span<const Point2> ring, double distance);

// One safe-area ring per ring that has a ring kind (Outer by +width, Inner by -width), built
// into a set with the input's height range (ring kinds assigned anew by nesting). Fails with
// "Cannot build the safe area of ring {i}: it vanishes when offset by {distance}" when a ring
// cannot be offset.
wuv::Result<ExtensiblePolygons> safe_area_polygons(const ExtensiblePolygons& polygons,
                                                   double width);

} // namespace wuv_geometryhelper::types::polygon_buffer
