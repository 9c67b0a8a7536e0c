#include "wuv_geometryhelper/checks.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "wuv/trace.hpp"

namespace wuv_geometryhelper::checks {

using types::bounding_box::Point;

PointLocation locate_point_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept {
  const std::size_t n = polygon.size();
  if (n < 3) return PointLocation::Outside;
  std::size_t right = 0;
  std::size_t left = 0;
  // Walks the ring closed by its first point without copying it.
  for (std::size_t k = 0; k < n; ++k) {
    const Point2 a = polygon[k];
    const Point2 b = polygon[k + 1 == n ? 0 : k + 1];
    if (p.x == a.x && p.y == a.y) return PointLocation::OnVertex;
    const bool right_straddle = (p.y < b.y) != (p.y < a.y);
    const bool left_straddle = (b.y < p.y) != (a.y < p.y);
    if (right_straddle || left_straddle) {
      const double x = (b.x - a.x) * ((p.y - a.y) / (b.y - a.y)) + a.x;
      if (right_straddle && p.x < x) ++right;
      if (left_straddle && x < p.x) ++left;
    }
  }
  if (right % 2 != left % 2) return PointLocation::OnEdge;
  return right % 2 == 1 ? PointLocation::Inside : PointLocation::Outside;
}

bool point_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept {
  auto span = WUV_INFO_SPAN("point_in_polygon").entered();
  return locate_point_in_polygon(p, polygon) != PointLocation::Outside;
}

bool point_strictly_in_polygon(Point2 p, std::span<const Point2> polygon) noexcept {
  auto span = WUV_INFO_SPAN("point_strictly_in_polygon").entered();
  return locate_point_in_polygon(p, polygon) == PointLocation::Inside;
}

namespace {

struct Crossing {
  double den;
  double tn;
  double un;
};

// tn/den and un/den are the crossing parameters along a->b and c->d; no division is made.
Crossing crossing(Point2 a, Point2 b, Point2 c, Point2 d) noexcept {
  return {(b.y - a.y) * (c.x - d.x) - (b.x - a.x) * (c.y - d.y),
          (a.x - c.x) * (c.y - d.y) - (a.y - c.y) * (c.x - d.x),
          (b.x - a.x) * (a.y - c.y) - (b.y - a.y) * (a.x - c.x)};
}

} // namespace

bool edges_intersect_strictly(Point2 a, Point2 b, Point2 c, Point2 d) noexcept {
  auto span = WUV_INFO_SPAN("edges_intersect_strictly").entered();
  const auto [den, tn, un] = crossing(a, b, c, d);
  if (den == 0) return false;
  if (den > 0) return 0 < tn && tn < den && 0 < un && un < den;
  return den < tn && tn < 0 && den < un && un < 0;
}

bool edges_intersect(Point2 a, Point2 b, Point2 c, Point2 d) noexcept {
  auto span = WUV_INFO_SPAN("edges_intersect").entered();
  const auto [den, tn, un] = crossing(a, b, c, d);
  if (den == 0) return false;
  if (den > 0) return 0 <= tn && tn <= den && 0 <= un && un <= den;
  return den <= tn && tn <= 0 && den <= un && un <= 0;
}

std::optional<std::size_t> find_min_y_point_index(std::span<const Point2> points) noexcept {
  auto span = WUV_INFO_SPAN("find_min_y_point_index").entered();
  double min = std::numeric_limits<double>::max();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].y < min) {
      min = points[i].y;
      index = i;
    }
  }
  return index;
}

double angle_between_2d_points(Point2 a, Point2 b) noexcept {
  auto span = WUV_INFO_SPAN("angle_between_2d_points").entered();
  return std::atan2(a.y - b.y, a.x - b.x);
}

namespace {

using Edge = std::pair<Point2, Point2>;

Point2 plan(const Point& p) noexcept { return {p.x, p.y}; }

// c0-c1, c0-c2, c1-c4, c2-c4, then c3-c5, c3-c6, c5-c7, c6-c7.
std::array<Edge, 8> face_edges(const std::array<Point, 8>& c) noexcept {
  return {Edge{plan(c[0]), plan(c[1])}, Edge{plan(c[0]), plan(c[2])},
          Edge{plan(c[1]), plan(c[4])}, Edge{plan(c[2]), plan(c[4])},
          Edge{plan(c[3]), plan(c[5])}, Edge{plan(c[3]), plan(c[6])},
          Edge{plan(c[5]), plan(c[7])}, Edge{plan(c[6]), plan(c[7])}};
}

// An axis-aligned box's top face has the footprint of its bottom face.
bool edge_crosses_faces(Point2 a, Point2 b, const std::array<Edge, 8>& faces,
                        bool axis_aligned) noexcept {
  const std::size_t count = axis_aligned ? 4 : 8;
  for (std::size_t i = 0; i < count; ++i) {
    if (edges_intersect_strictly(a, b, faces[i].first, faces[i].second)) return true;
  }
  return false;
}

} // namespace

bool polygon_intersects_bounding_box(const BoundingBox& box, std::span<const Point2> polygon,
                                     const std::optional<HeightRange>& height) noexcept {
  const auto [lo, hi] = box.min_max();
  if (height && (hi.z < height->first || lo.z > height->second)) return false;
  const auto corners = box.corners();
  for (const Point& c : corners) {
    if (point_in_polygon(plan(c), polygon)) return true;
  }
  for (const Point2& p : polygon) {
    if (box.contains_point(Point{p.x, p.y, lo.z})) return true;
  }
  const auto faces = face_edges(corners);
  const bool axis_aligned = box.is_axis_aligned();
  for (std::size_t i = 1; i < polygon.size(); ++i) {
    if (edge_crosses_faces(polygon[i - 1], polygon[i], faces, axis_aligned)) return true;
  }
  return false;
}

bool polygon_contains_bounding_box(const BoundingBox& box, std::span<const Point2> polygon,
                                   const std::optional<HeightRange>& height) noexcept {
  if (height) {
    const auto [lo, hi] = box.min_max();
    if (lo.z < height->first || height->second < hi.z) return false;
  }
  if (polygon.empty()) return false; // nothing to close the ring with
  const auto corners = box.corners();
  for (const Point& c : corners) {
    if (!point_in_polygon(plan(c), polygon)) return false;
  }
  const auto faces = face_edges(corners);
  const bool axis_aligned = box.is_axis_aligned();
  // The ring closed by its first point.
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point2 next = i + 1 == polygon.size() ? polygon[0] : polygon[i + 1];
    if (edge_crosses_faces(polygon[i], next, faces, axis_aligned)) return false;
  }
  return true;
}

} // namespace wuv_geometryhelper::checks
