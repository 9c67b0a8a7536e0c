// Moving polygon filters (query filters, lock areas) with a PassManager: every ring point in
// plan view and the optional height range at the mean plan position of the rings. Free
// functions on values; any thread.
#pragma once

#include "wuv/report.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometry::passes_polygons {

using passes::PassManager;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

// Each ring in order, as points (x, y, 0) through passes::apply_to_points; z is dropped
// afterwards, and a non-empty ring whose last point differs from its first (a NaN differs)
// is closed with a copy of the first. Then the height range: (mean x, mean y, lower) and
// (mean x, mean y, upper) of all input ring points are moved and their z values taken over;
// without ring points the height stays as it is. Stops at the first failure: rings already
// done stay moved, the rest and the height are unchanged. polygon_types is not touched.
wuv::Result<void> apply_to_polygons(const PassManager& manager, ExtensiblePolygons& polygons);

} // namespace wuv_geometry::passes_polygons
