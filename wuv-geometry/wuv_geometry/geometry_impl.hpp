// Turns a geometry into its in-memory buffered form. For a geometry already buffered this is
// a pass-through (same kind, payloads and shared buffers); collections go part by part
// through the same conversion, so the result of a nested collection keeps its shape.
// Plain function on the caller's thread.
#pragma once

#include "wuv/report.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::geometry_impl {

using buffered_geometry::geometry::BufferedGeometryData;

// The geometry of the same kind, or the first part's failure.
wuv::Result<BufferedGeometryData> buffer(BufferedGeometryData geometry);

} // namespace wuv_geometry::geometry_impl
