#include "wuv_geometry/passes_polygons.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace wuv_geometry::passes_polygons {

using passes::Point;
using wuv_geometryhelper::types::polygon::Point2;

wuv::Result<void> apply_to_polygons(const PassManager& manager, ExtensiblePolygons& polygons) {
  double sum_x = 0.0;
  double sum_y = 0.0;
  std::size_t count = 0;
  std::vector<Point> points;
  for (auto& ring : polygons.polygons) {
    points.clear();
    points.reserve(ring.points.size());
    for (const Point2& p : ring.points) {
      points.push_back(Point{p.x, p.y, 0.0});
      sum_x += p.x;
      sum_y += p.y;
    }
    count += ring.points.size();
    WUV_TRY(passes::apply_to_points(manager, points));

    std::vector<Point2> moved;
    moved.reserve(points.size() + 1);
    for (const Point& p : points) moved.push_back(Point2{p.x, p.y});
    if (!moved.empty()) {
      const Point2 first = moved.front();
      const Point2 last = moved.back();
      // Written as == so that a NaN coordinate counts as different and closes the ring.
      if (!(last.x == first.x && last.y == first.y)) moved.push_back(first);
    }
    ring.points = std::move(moved);
  }

  // Without ring points there is no mean position to move the range at.
  if (polygons.height && count > 0) {
    const double cx = sum_x / static_cast<double>(count);
    const double cy = sum_y / static_cast<double>(count);
    std::array<Point, 2> ends = {Point{cx, cy, polygons.height->first},
                                 Point{cx, cy, polygons.height->second}};
    WUV_TRY(passes::apply_to_points(manager, ends));
    polygons.height = {ends[0].z, ends[1].z};
  }
  return {};
}

} // namespace wuv_geometry::passes_polygons
