// Plan-view concave hull of one stored geometry of any kind: picks the points that describe
// its footprint (grids answer with their index-box outline, collections with the hull of
// their parts' hulls) and runs the k-nearest-neighbours hull over them. Pure; any thread.
#pragma once

#include <cstdint>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/concave_hull.hpp"

namespace wuv_geometry::geometry_hull {

using buffered_geometry::geometry::BufferedGeometryData;
using buffered_geometry::geometry::ReadableSubdividedGeometry;
using concave_hull::ConcaveHull;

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
