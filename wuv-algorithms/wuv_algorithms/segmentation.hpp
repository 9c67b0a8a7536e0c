// S-grids as triangle surfaces made of cell faces: the faces the node flags mark (the TIN the
// file export writes), and the hull surface of lowest marked low-k faces per cell column that
// horizontal property sections cut. Pure functions; any thread; the s-grid is only read.
#pragma once

#include <string_view>

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_algorithms::segmentation {

inline constexpr std::string_view kLogTarget = "wuv_algorithms::segmentation";

// Every flag-marked face of every included cell, as a Tin geometry named after the s-grid
// (its attributes, origin and temporal flag; no properties). InvalidSGrid for an s-grid with
// fewer points or flag words than nodes, or unsound bounds.
wuv::Result<wuv_geometry::buffered_geometry::geometry::BufferedGeometryData>
convert_to_mesh(const wuv_geometry::buffered_geometry::BufferedSGrid& sgrid);

// Per cell column (i, j), only the flag-marked low-k face of lowest k, as a Tin geometry made
// as by convert_to_mesh.
wuv::Result<wuv_geometry::buffered_geometry::geometry::BufferedGeometryData>
convert_to_hull_mesh(const wuv_geometry::buffered_geometry::BufferedSGrid& sgrid);

} // namespace wuv_algorithms::segmentation
