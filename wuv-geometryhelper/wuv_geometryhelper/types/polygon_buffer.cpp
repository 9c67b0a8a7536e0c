#include "wuv_geometryhelper/types/polygon_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string_view>
#include <utility>

// The library's envelope code starts from a default box it fills later; GCC cannot see that
// and reports it inside the library's headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry.hpp>
#pragma GCC diagnostic pop
#include <fmt/format.h>

#include "wuv/trace.hpp"

namespace wuv_geometryhelper::types::polygon_buffer {

// The safe-area events belong to the polygon types' log target.
inline constexpr std::string_view kLogTarget = "wuv_geometryhelper::types::polygon";

namespace {

namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<BgPoint, /*clockwise=*/false, /*closed=*/true>;
using BgPolygons = bg::model::multi_polygon<BgPolygon>;

// Round joins whose segments span at most kRoundJoinStep radians.
int points_per_circle() {
  return static_cast<int>(
      std::ceil(2.0 * std::numbers::pi / static_cast<double>(kRoundJoinStep)));
}

bool same_point(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Twice the signed area; positive for a counter-clockwise ring, NaN for non-finite points.
double twice_signed_area(std::span<const Point2> ring) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return sum;
}

} // namespace

std::vector<Point2> closed(std::span<const Point2> ring) {
  std::vector<Point2> points(ring.begin(), ring.end());
  if (!points.empty() && !same_point(points.front(), points.back()))
    points.push_back(points.front());
  return points;
}

std::vector<std::vector<Point2>> offset_ring(std::span<const Point2> closed_ring,
                                             double distance) {
  // The library expects a valid counter-clockwise polygon; anything else gets no polygon
  // instead of an unspecified result.
  if (closed_ring.size() < 4 || !std::isfinite(distance)) return {};
  if (!(twice_signed_area(closed_ring) > 0.0)) return {};

  BgPolygon polygon;
  polygon.outer().reserve(closed_ring.size());
  for (const Point2& p : closed_ring) polygon.outer().emplace_back(p.x, p.y);

  const int points = points_per_circle();
  BgPolygons result;
  try {
    bg::buffer(polygon, result, bg::strategy::buffer::distance_symmetric<double>(distance),
               bg::strategy::buffer::side_straight(), bg::strategy::buffer::join_round(points),
               bg::strategy::buffer::end_round(points),
               bg::strategy::buffer::point_circle(points));
  } catch (const std::exception&) {
    // The library signals unusable input (e.g. overlaying a degenerate ring) by exceptions.
    return {};
  }

  std::vector<std::vector<Point2>> rings;
  rings.reserve(result.size());
  for (const BgPolygon& p : result) {
    std::vector<Point2> ring;
    ring.reserve(p.outer().size());
    for (const BgPoint& q : p.outer()) ring.push_back(Point2{q.x(), q.y()});
    rings.push_back(closed(ring));
  }
  return rings;
}

std::optional<std::vector<Point2>> safe_area_ring(std::span<const Point2> ring, double distance) {
  const std::vector<Point2> forward = closed(ring);
  if (std::vector<std::vector<Point2>> grown = offset_ring(forward, distance); !grown.empty())
    return std::move(grown.back());

  WUV_DEBUG("Got the order wrong, try the other way around");
  std::vector<Point2> reversed(ring.begin(), ring.end());
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::vector<Point2>> grown = offset_ring(closed(reversed), distance);
  if (grown.empty()) return std::nullopt;
  std::vector<Point2> back = std::move(grown.back());
  std::reverse(back.begin(), back.end());
  return closed(back);
}

wuv::Result<ExtensiblePolygons> safe_area_polygons(const ExtensiblePolygons& polygons,
                                                   double width) {
  const std::size_t count = std::min(polygons.polygons.size(), polygons.polygon_types.size());
  std::vector<polygon::Polygon> rings;
  rings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double distance =
        polygons.polygon_types[i] == polygon::PolygonType::Outer ? width : -width;
    std::optional<std::vector<Point2>> ring =
        safe_area_ring(polygons.polygons[i].points, distance);
    if (!ring)
      return std::unexpected(wuv::Report::message(fmt::format(
          "Cannot build the safe area of ring {}: it vanishes when offset by {}", i, distance)));
    rings.push_back(polygon::Polygon{*std::move(ring)});
  }
  return ExtensiblePolygons::make(std::move(rings), polygons.height);
}

} // namespace wuv_geometryhelper::types::polygon_buffer
