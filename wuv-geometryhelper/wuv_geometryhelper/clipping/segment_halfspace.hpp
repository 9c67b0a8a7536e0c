// Segment operations of the section and intersection code: cutting a 3D segment back to a
// region bounded by half-spaces, the crossing of a segment with a triangle, and the
// plan-view section-line segment with the axis-aligned box it sweeps. Pure functions,
// callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/plane.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::clipping::segment_halfspace {

using types::bounding_box::BoundingBox;
using types::bounding_box::Point;
using types::plane::Plane;
using types::polygon::Point2;

// A 3D segment; the order of its end points is kept through clipping.
struct Segment3 {
  Point first;
  Point second;
  friend bool operator==(const Segment3&, const Segment3&) = default;
};
WUV_TEXT_RECORD(Segment3, first, second)

using Triangle3 = std::array<Point, 3>;

struct Segment2 {
  Point2 origin;
  Point2 destination;
  friend bool operator==(const Segment2&, const Segment2&) = default;
};
WUV_TEXT_RECORD(Segment2, origin, destination)

// One segment of a section line with the axis-aligned box it sweeps over the full height
// of a reference box; the box has zero width when the segment runs along an axis.
struct BoxedSegment {
  Segment2 segment;
  BoundingBox bbox;
  // The corner of `bbox` opposite its origin.
  Point apex;

  // `new` is a keyword. The box is axis-aligned even when the reference box is not.
  static BoxedSegment make(Point2 origin, Point2 destination, const BoundingBox& reference);

  friend bool operator==(const BoxedSegment&, const BoxedSegment&) = default;
};
WUV_TEXT_RECORD(BoxedSegment, segment, bbox, apex)

// Cuts the segment back to each half-space in turn. End points within the tolerance of a
// plane count as kept, but a segment that would shrink to one point is dropped (nothing),
// and so is a segment wholly on the outer side. Without half-spaces the segment comes back
// unchanged.
std::optional<Segment3> clip_segment_by_halfspaces(Segment3 segment,
                                                   std::span<const Plane> halfspaces);

// Where the segment (P, Q) crosses the triangle; both faces count and every bound is
// inclusive. Nothing for a segment parallel to the triangle or a degenerate triangle.
std::optional<Point> segment_triangle_intersection(const Segment3& segment,
                                                   const Triangle3& triangle) noexcept;

} // namespace wuv_geometryhelper::clipping::segment_halfspace
