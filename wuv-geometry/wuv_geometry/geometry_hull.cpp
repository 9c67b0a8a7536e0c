#include "wuv_geometry/geometry_hull.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "wuv_geometry/buffered_geometry/regular_grid.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::geometry_hull {
namespace {

using buffered_geometry::Point;
using buffered_geometry::geometry::GeometryKind;
using buffered_geometry::geometry::payload_if;
using concave_hull::Point2;

std::vector<Point2> plan_points(const std::vector<Point>& points) {
  std::vector<Point2> out;
  out.reserve(points.size());
  for (const Point& p : points) out.push_back(Point2{p.x, p.y});
  return out;
}

BoundingBox points_box(const std::vector<Point>& points) {
  if (points.empty()) return BoundingBox{};
  Point lo = points.front();
  Point hi = points.front();
  for (const Point& p : points) {
    lo = Point{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = Point{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return BoundingBox{lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}};
}

std::vector<Point2> sgrid_points(const buffered_geometry::BufferedSGrid& sgrid) {
  std::vector<Point2> out;
  buffered_geometry::VisibleVertices vertices = buffered_geometry::visible_vertices(sgrid);
  while (std::optional<Point> p = vertices.next()) out.push_back(Point2{p->x, p->y});
  return out;
}

} // namespace

wuv::Result<BoundingBox> geometry_bounding_box(const BufferedGeometryData& geometry) {
  switch (geometry.kind()) {
  case GeometryKind::PointSet:
    return points_box(*payload_if<GeometryKind::PointSet>(geometry)->points);
  case GeometryKind::Tin:
    return points_box(*payload_if<GeometryKind::Tin>(geometry)->points);
  case GeometryKind::MultiLine:
    return points_box(*payload_if<GeometryKind::MultiLine>(geometry)->points);
  case GeometryKind::Tetrahedral:
    return points_box(*payload_if<GeometryKind::Tetrahedral>(geometry)->points);
  case GeometryKind::Segy2D:
    return points_box(*payload_if<GeometryKind::Segy2D>(geometry)->points);
  case GeometryKind::SGrid:
    return buffered_geometry::sgrid_bounding_box(*payload_if<GeometryKind::SGrid>(geometry));
  case GeometryKind::Voxet:
    return buffered_geometry::regular_grid::voxet_bounding_box(
        *payload_if<GeometryKind::Voxet>(geometry));
  case GeometryKind::ElevationGrid:
    return buffered_geometry::regular_grid::voxet_bounding_box(
        *payload_if<GeometryKind::ElevationGrid>(geometry));
  case GeometryKind::Segy3D:
    return buffered_geometry::regular_grid::voxet_bounding_box(
        *payload_if<GeometryKind::Segy3D>(geometry));
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry:
    return collection_bounding_box(*buffered_geometry::geometry::as_collection(geometry));
  }
  wuv::panic("unknown geometry kind");
}

wuv::Result<BoundingBox> collection_bounding_box(const ReadableSubdividedGeometry& collection) {
  std::vector<BoundingBox> boxes;
  boxes.reserve(collection.parts.size());
  for (const BufferedGeometryData& part : collection.parts)
    boxes.push_back(WUV_TRY(geometry_bounding_box(part)));
  return BoundingBox::union_all(std::move(boxes)).value_or(BoundingBox{});
}

wuv::Result<ConcaveHull> geometry_concave_hull(const BufferedGeometryData& geometry,
                                               std::uint64_t k, std::uint64_t step) {
  std::vector<Point2> points;
  switch (geometry.kind()) {
  case GeometryKind::PointSet:
    points = plan_points(*payload_if<GeometryKind::PointSet>(geometry)->points);
    break;
  case GeometryKind::Tin:
    points = plan_points(*payload_if<GeometryKind::Tin>(geometry)->points);
    break;
  case GeometryKind::MultiLine:
    points = plan_points(*payload_if<GeometryKind::MultiLine>(geometry)->points);
    break;
  case GeometryKind::Tetrahedral:
    points = plan_points(*payload_if<GeometryKind::Tetrahedral>(geometry)->points);
    break;
  case GeometryKind::Segy2D:
    points = plan_points(*payload_if<GeometryKind::Segy2D>(geometry)->points);
    break;
  case GeometryKind::SGrid:
    points = sgrid_points(*payload_if<GeometryKind::SGrid>(geometry));
    break;
  case GeometryKind::Voxet:
    return buffered_geometry::regular_grid::grid_outline(
        *payload_if<GeometryKind::Voxet>(geometry));
  case GeometryKind::ElevationGrid:
    return buffered_geometry::regular_grid::grid_outline(
        *payload_if<GeometryKind::ElevationGrid>(geometry));
  case GeometryKind::Segy3D:
    return buffered_geometry::regular_grid::grid_outline(
        *payload_if<GeometryKind::Segy3D>(geometry));
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry:
    return collection_concave_hull(*buffered_geometry::geometry::as_collection(geometry), k,
                                   step);
  }
  return concave_hull::compute_concave_hull(std::move(points), k, step);
}

wuv::Result<ConcaveHull> collection_concave_hull(const ReadableSubdividedGeometry& collection,
                                                 std::uint64_t k, std::uint64_t step) {
  std::vector<Point2> rings;
  bool any = false;
  for (const BufferedGeometryData& part : collection.parts) {
    wuv::Result<ConcaveHull> hull = geometry_concave_hull(part, k, step);
    if (!hull) continue; // a part without a footprint does not spoil the others
    any = true;
    rings.insert(rings.end(), hull->ring.begin(), hull->ring.end());
  }
  if (!any) return std::unexpected(wuv::Report(error::GeometryError{error::BrokenConcaveHull{}}));
  return concave_hull::compute_concave_hull(std::move(rings), k, step);
}

} // namespace wuv_geometry::geometry_hull
