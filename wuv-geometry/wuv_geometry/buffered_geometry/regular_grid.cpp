#include "wuv_geometry/buffered_geometry/regular_grid.hpp"

#include <vector>

#include "wuv_geometry/error.hpp"
#include "wuv_geometry/passes_geometry.hpp"

namespace wuv_geometry::buffered_geometry::regular_grid {

using wuv_geometryhelper::types::polygon::Point2;

wuv::Result<BoundingBox> voxet_bounding_box(const BufferedVoxet& voxet) {
  return passes_geometry::crop_to_index_box(voxet.metadata.origin, voxet.orientation,
                                            voxet.bounds, voxet.elevation);
}

concave_hull::ConcaveHull grid_outline(const BufferedVoxet& voxet) {
  const GridBound& b = voxet.bounds;
  const GridOrientation& o = voxet.orientation;
  const Point& origin = voxet.metadata.origin;
  const auto index = [&](std::size_t axis) { return static_cast<double>(b.lower[axis]); };
  // Summed left to right so that the ring matches the box of the same index range bit for bit.
  const Point2 p0{origin.x + index(0) * o.u_direction.u + index(1) * o.v_direction.u +
                      index(2) * o.w_direction.u,
                  origin.y + index(0) * o.u_direction.v + index(1) * o.v_direction.v +
                      index(2) * o.w_direction.v};
  const double span_u = static_cast<double>(grids::grid_bounds::extent(b, 0));
  const double span_v = static_cast<double>(grids::grid_bounds::extent(b, 1));
  const Point2 p1{p0.x + span_u * o.u_direction.u, p0.y + span_u * o.u_direction.v};
  const Point2 p2{p1.x + span_v * o.v_direction.u, p1.y + span_v * o.v_direction.v};
  const Point2 p3{p0.x + span_v * o.v_direction.u, p0.y + span_v * o.v_direction.v};
  return concave_hull::ConcaveHull{{p0, p1, p2, p3, p0}, kOutlineNeighbourCount};
}

wuv::Result<std::optional<RegionFlagChunks>> region_flag_records(const BufferedVoxet& voxet) {
  if (!voxet.region_flags) return std::optional<RegionFlagChunks>();
  if (voxet.region_flags->flag_esize == 0)
    return std::unexpected(wuv::Report(error::GeometryError{error::InvalidRegionFlags{}}));
  return std::optional<RegionFlagChunks>(
      RegionFlagChunks(voxet.region_flags->flag_data, voxet.region_flags->flag_esize));
}

} // namespace wuv_geometry::buffered_geometry::regular_grid
