#include "wuv_geometry/passes_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::passes_geometry {

using wuv_geometryhelper::types::bounding_box::Vec3;

namespace {

struct ElevationRange {
  double lowest;
  double highest;
};

std::optional<ElevationRange> elevation_range(const ElevationStore& elevation) {
  auto values = grids::elevation_values::values(elevation);
  if (!values) return std::nullopt;
  std::optional<ElevationRange> range;
  while (auto value = values->next()) {
    if (!*value || std::isnan(**value)) continue;
    const double z = **value;
    if (!range) {
      range = ElevationRange{z, z};
    } else {
      range->lowest = std::min(range->lowest, z);
      range->highest = std::max(range->highest, z);
    }
  }
  return range;
}

} // namespace

wuv::Result<BoundingBox> crop_to_index_box(const Point& origin, const GridOrientation& orientation,
                                           const GridBound& bound,
                                           const ElevationStore& elevation) {
  using grids::grid_bounds::extent;
  const Vec3& u = orientation.u_direction;
  const Vec3& v = orientation.v_direction;
  const Vec3& w = orientation.w_direction;

  const auto index = [](auto i) { return static_cast<double>(i); };
  BoundingBox box{origin + index(bound.lower[0]) * u + index(bound.lower[1]) * v +
                      index(bound.lower[2]) * w,
                  index(extent(bound, 0)) * u, index(extent(bound, 1)) * v,
                  index(extent(bound, 2)) * w};
  if (!grids::elevation_values::is_present(elevation)) return box;

  // Heights replace the z span only when the plan-view axes are horizontal; anything else
  // would mix the heights into x and y.
  if (u.w != 0 || v.w != 0) {
    return std::unexpected(wuv::Report(error::GeometryError{
        error::InvalidElevationGrid{"the u and v cell vectors must have no z component"}}));
  }
  if (const auto range = elevation_range(elevation)) {
    box.o.z = range->lowest;
    box.w.w = range->highest - range->lowest;
  }
  return box;
}

wuv::Result<void> apply_to_shared_points(const PassManager& manager,
                                         wuv::Cow<std::vector<Point>>& points) {
  return passes::apply_to_points(manager, points.make_mut());
}

wuv::Result<void> apply_to_regular_grid(const PassManager& manager, Point& origin,
                                        GridOrientation& orientation, const GridBound& bound,
                                        const ElevationStore& elevation) {
  // Going through the box would not leave the grid as it is: edge / extent need not give the
  // cell vector back bit for bit, and elevation data replaces the z span of w.
  if (manager.single_point_pass && manager.batch_point_pass &&
      manager.single_point_pass->is_identity() && manager.batch_point_pass->is_identity()) {
    return {};
  }
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (grids::grid_bounds::extent(bound, axis) == 0) {
      return std::unexpected(wuv::Report(error::GeometryError{error::InvalidGridOrientation{
          {orientation.u_direction, orientation.v_direction, orientation.w_direction}}}));
    }
  }
  BoundingBox box = WUV_TRY(crop_to_index_box(origin, orientation, bound, elevation));
  // The origin alone is a list of one point: the single pass, then one batch call.
  WUV_TRY(passes::apply_to_points(manager, std::span<Point>(&origin, 1)));
  WUV_TRY(passes::apply_to_bounding_box(manager, box));
  orientation = passes::cell_vectors_from_box(box, bound);
  return {};
}

wuv::Result<void> apply_to_voxet(const PassManager& manager,
                                 buffered_geometry::BufferedVoxet& voxet) {
  return apply_to_regular_grid(manager, voxet.metadata.origin, voxet.orientation, voxet.bounds,
                               voxet.elevation);
}

wuv::Result<void> apply_to_split_nodes(const PassManager& manager,
                                       s_grids::split_nodes::BufferedSplitNodes& nodes) {
  if (nodes.vec->empty()) return {}; // no pass sees an empty list, not even the batch pass
  std::vector<s_grids::split_nodes::FullSplitNode>& list = nodes.vec.make_mut();
  std::vector<Point> destinations(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) destinations[i] = list[i].destination;
  // Written back also on failure, so that what the passes moved before it stays moved.
  wuv::Result<void> moved = passes::apply_to_points(manager, destinations);
  for (std::size_t i = 0; i < list.size(); ++i) list[i].destination = destinations[i];
  if (!moved) return std::unexpected(std::move(moved).error());
  return {};
}

wuv::Result<void> apply_to_sgrid(const PassManager& manager,
                                 buffered_geometry::BufferedSGrid& sgrid) {
  WUV_TRY(apply_to_split_nodes(manager, sgrid.split_nodes));
  return apply_to_shared_points(manager, sgrid.points);
}

} // namespace wuv_geometry::passes_geometry
