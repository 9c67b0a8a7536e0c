// Restricting a locked or selected area to the oriented box of one geometry: a box area is
// intersected with the box, a polygon set is cut to the plan view of the box's origin face
// and its height range to the box's z extent. Pure; callable from any thread.
#pragma once

#include <optional>

#include "wuv/report.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::clipping::polygons {

using types::bounding_box::BoundingBox;
using types::polygon::AreaShape;

// Nothing when no part of the area lies in the box; otherwise a Box for a box area and a
// Polygons set (always with a height range) for a polygon area. Fails with the box
// intersection's NonParallelBoundingBoxError, or with "Can't clip polygons with less than 3
// points." for a ring of fewer than three stored points that has to be clipped.
//
// The window is the plan view of o, o+u, o+u+v, o+v; only points strictly to the left of
// each of its edges are inside, so a window traversed clockwise keeps nothing.
wuv::Result<std::optional<AreaShape>> clip_area_to_box(const AreaShape& area,
                                                        const BoundingBox& clip_box);

} // namespace wuv_geometryhelper::clipping::polygons
