// The extent of one stored geometry of any kind: its bounding box, and its plan-view concave
// hull (the points that describe its footprint run through the k-nearest-neighbours hull;
// grids answer with their index-box outline). Collections answer from their parts: the union
// of the parts' boxes, the hull of the parts' hulls. Pure; any thread.
#pragma once

#include <cstdint>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/concave_hull.hpp"

namespace wuv_geometry::geometry_hull {

using buffered_geometry::geometry::BufferedGeometryData;
using buffered_geometry::geometry::ReadableSubdividedGeometry;
using concave_hull::ConcaveHull;
using wuv_geometryhelper::types::bounding_box::BoundingBox;

// Point sets, meshes and 2D sections: the axis-aligned box of their points (all zero without
// points); s-grids: the box of their visible vertices; voxets, elevation grids and 3D cubes:
// the box of their grid. Only an elevation grid with a tilted u or v fails
// (InvalidElevationGrid), also when it is a part of a collection.
wuv::Result<BoundingBox> geometry_bounding_box(const BufferedGeometryData& geometry);

// All zero without parts, the part's box unchanged for one, else the left fold of union_with
// over the parts' boxes in part order. Fails only as a part's box fails.
wuv::Result<BoundingBox> collection_bounding_box(const ReadableSubdividedGeometry& collection);

// Point sets and meshes use every point (z dropped, used by a primitive or not), s-grids
// their visible vertices; voxets, elevation grids and 3D cubes give their outline with k 3
// whatever k and step say. Failures are those of compute_concave_hull, handed back as is.
wuv::Result<ConcaveHull> geometry_concave_hull(const BufferedGeometryData& geometry,
                                               std::uint64_t k, std::uint64_t step);

// The hull of the closed rings of every part whose own hull succeeds (others are skipped,
// their errors dropped). BrokenConcaveHull when no part has a hull, also without parts.
wuv::Result<ConcaveHull> collection_concave_hull(const ReadableSubdividedGeometry& collection,
                                                 std::uint64_t k, std::uint64_t step);

} // namespace wuv_geometry::geometry_hull
