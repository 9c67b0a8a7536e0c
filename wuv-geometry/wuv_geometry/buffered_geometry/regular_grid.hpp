// Geometric facts of regular grids (voxets, elevation grids, 3D seismic cubes), which hold no
// explicit coordinates: the oriented box of the whole index range, the plan-view outline the
// hull service shows for a grid, and the record-by-record walk over its region flags.
// Pure functions on values; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/concave_hull.hpp"

namespace wuv_geometry::buffered_geometry::regular_grid {

inline constexpr std::string_view kLogTarget = "wuv_geometry::buffered_geometry::regular_grid";

// The neighbour count an outline reports: a grid's outline is a fixed ring, not a hull search.
inline constexpr std::uint64_t kOutlineNeighbourCount = 3;

// passes_geometry::crop_to_index_box over the voxet's own origin, orientation, bounds and
// elevation data; fails with InvalidElevationGrid when the voxet has elevations and a
// tilted u or v.
wuv::Result<BoundingBox> voxet_bounding_box(const BufferedVoxet& voxet);

// The plan-view ring of the voxet's index range at its lowest layer: lower corner, along u,
// then along v, back along u, and closed on the lower corner again. z is ignored throughout.
concave_hull::ConcaveHull grid_outline(const BufferedVoxet& voxet);

// Nothing when the voxet has no region flags; else pieces of flag_esize bytes from the start
// of the data (the last one shorter when the length is not a multiple), sharing the buffer.
// A record size of 0 cannot separate records: InvalidRegionFlags.
wuv::Result<std::optional<RegionFlagChunks>> region_flag_records(const BufferedVoxet& voxet);

} // namespace wuv_geometry::buffered_geometry::regular_grid
