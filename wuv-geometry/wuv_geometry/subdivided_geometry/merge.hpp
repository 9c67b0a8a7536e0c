// Turns a collection of parts into one geometry of its parts' kind, for the callers that need
// a single geometry from something stored or built in parts (loads, exports, intersections,
// hulls). Plain function on the caller's thread; the collection is consumed.
#pragma once

#include <string_view>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::subdivided_geometry {

inline constexpr std::string_view kLogTarget = "wuv_geometry::subdivided_geometry";

inline constexpr std::string_view kGridPartsNotJoined =
    "Grid parts cannot be joined: only a collection of one grid is supported";
inline constexpr std::string_view kNestedCollectionsNotJoined =
    "Nested collections cannot be joined";

// A collection of one part gives that part unchanged (the collection's own metadata is
// dropped). Otherwise the kind of the first part decides: point sets, TINs, multi-lines,
// tetrahedral meshes and 2D SEG-Y sections are joined into one geometry of that kind with
// the first part's name, origin, flag and set attributes, all points in part order, the
// primitives renumbered onto them and the properties joined by merge_properties (so sorted
// by name). Parts of another kind than the first are skipped.
// Failures: EmptyCollection for no parts; the failure of merge_properties when the parts'
// properties differ; kGridPartsNotJoined or kNestedCollectionsNotJoined when the first of
// two or more parts is a grid or a collection.
wuv::Result<buffered_geometry::geometry::BufferedGeometryData> merge_parts(
    buffered_geometry::geometry::ReadableSubdividedGeometry collection);

} // namespace wuv_geometry::subdivided_geometry
