// Moving a whole buffered geometry of any kind with a PassManager: the dispatch over the
// geometry kinds onto the per-kind steps of passes_geometry. Kept apart from geometry.hpp so
// that holders of geometries need not see the pass interfaces. Any thread.
#pragma once

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/passes.hpp"

namespace wuv_geometry::buffered_geometry::geometry_passes {

// Point sets and meshes: their point list (copied first when shared). Voxets, elevation grids
// and 3D seismic cubes: origin and cell vectors. S-grids: split nodes, then points.
// Collections: each part in order, nested ones depth first. Stops at the first failing pass
// and returns its error; what was moved before stays moved, later parts are untouched.
wuv::Result<void> apply_to_geometry(const passes::PassManager& manager,
                                    geometry::BufferedGeometryData& geometry);

} // namespace wuv_geometry::buffered_geometry::geometry_passes
