#include "wuv_geometryhelper/clipping/polygon_halfspace.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <variant>

#include "wuv/report.hpp"
#include "wuv_geometryhelper/checks.hpp"

namespace wuv_geometryhelper::clipping::polygon_halfspace {

namespace {

inline constexpr double kTwoPi = 6.283185307179586;

void append_crossing(Polygon3& out, const Plane& h, const Point& from, const Point& to) {
  const auto cut = h.intersect_segment(from, to);
  if (const auto* crossing = std::get_if<types::plane::Crossing>(&cut)) {
    out.push_back(crossing->point);
  }
}

} // namespace

Polygon3 clip_polygon_by_halfspaces(Polygon3 polygon, std::span<const Plane> halfspaces) {
  for (const Plane& h : halfspaces) {
    if (polygon.empty()) wuv::panic("Input needs to be a valid polygon!");
    Polygon3 out;
    out.reserve(polygon.size() + 1);
    Point prev = polygon.back();
    bool prev_inside = h.contains(prev);
    for (const Point& cur : polygon) {
      const bool cur_inside = h.contains(cur);
      if (cur_inside) {
        if (!prev_inside) append_crossing(out, h, prev, cur);
        out.push_back(cur);
      } else if (prev_inside) {
        append_crossing(out, h, prev, cur);
      }
      prev = cur;
      prev_inside = cur_inside;
    }
    if (out.size() < 3) return {};
    polygon = std::move(out);
  }
  return polygon;
}

std::vector<Point2> order_points_counterclockwise(std::vector<Point2> points) {
  const auto pivot_index = checks::find_min_y_point_index(points);
  if (!pivot_index) wuv::panic("we have at least one point here");
  const Point2 pivot = points[*pivot_index];

  struct Keyed {
    Point2 p;
    double angle;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    double angle = 0;
    if (i != *pivot_index) {
      angle = checks::angle_between_2d_points(points[i], pivot);
      if (angle < 0) angle += kTwoPi;
    }
    keyed.push_back({points[i], angle});
  }
  // With two or more points every key takes part in some comparison, so a NaN anywhere
  // would meet the comparator; refuse it before sorting, never inside the sort.
  if (keyed.size() >= 2) {
    for (const Keyed& k : keyed) {
      if (std::isnan(k.angle) || std::isnan(k.p.x)) wuv::panic("no NaNs here");
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.angle != b.angle) return a.angle < b.angle;
    return a.p.x < b.p.x;
  });

  std::vector<Point2> ordered;
  ordered.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    if (ordered.empty() || !(ordered.back() == k.p)) ordered.push_back(k.p);
  }
  return ordered;
}

std::vector<Triangle3> triangulate_convex_polygon(std::span<const Point> polygon) {
  if (polygon.empty()) wuv::panic("index out of bounds: the len is 0 but the index is 0");
  std::vector<Triangle3> triangles;
  if (polygon.size() < 3) return triangles;
  triangles.reserve(polygon.size() - 2);
  for (std::size_t i = 0; i + 2 < polygon.size(); ++i) {
    triangles.push_back({polygon[0], polygon[i + 1], polygon[i + 2]});
  }
  return triangles;
}

} // namespace wuv_geometryhelper::clipping::polygon_halfspace
