#include "wuv_geometryhelper/clipping/polygons.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "wuv_geometryhelper/checks.hpp"

namespace wuv_geometryhelper::clipping::polygons {

namespace {

using types::bounding_box::Point;
using types::polygon::ExtensiblePolygons;
using types::polygon::HeightRange;
using types::polygon::Point2;
using types::polygon::Polygon;

Point2 plan(const Point& p) noexcept { return {p.x, p.y}; }

double cross(Point2 p, Point2 q) noexcept { return p.x * q.y - p.y * q.x; }
Point2 minus(Point2 a, Point2 b) noexcept { return {a.x - b.x, a.y - b.y}; }

// Strictly left of the directed edge e->f; points on its line are outside.
bool inside(Point2 x, Point2 e, Point2 f) noexcept {
  return cross(minus(f, e), minus(x, e)) > 0;
}

// Where the line through h and g meets the line through e and f.
Point2 intersection(Point2 h, Point2 g, Point2 e, Point2 f) noexcept {
  const double t = cross(minus(e, h), minus(f, h)) / cross(minus(e, f), minus(h, g));
  return {h.x + t * (h.x - g.x), h.y + t * (h.y - g.y)};
}

// Sutherland-Hodgman over the consecutive pairs of the stored (closed) ring; nothing when
// the ring leaves the window.
std::optional<Polygon> clip_ring(const std::vector<Point2>& ring,
                                 const std::array<Point2, 4>& window) {
  std::vector<Point2> input = ring;
  for (std::size_t edge = 0; edge < window.size(); ++edge) {
    const Point2 e = window[edge];
    const Point2 f = window[(edge + 1) % window.size()];
    std::vector<Point2> output;
    output.reserve(input.size() + 2);
    for (std::size_t i = 1; i < input.size(); ++i) {
      const Point2 h = input[i - 1];
      const Point2 g = input[i];
      const bool g_inside = inside(g, e, f);
      const bool h_inside = inside(h, e, f);
      if (g_inside) {
        if (!h_inside) output.push_back(intersection(h, g, e, f));
        output.push_back(g);
      } else if (h_inside) {
        output.push_back(intersection(h, g, e, f));
      }
    }
    if (output.empty()) return std::nullopt;
    output.push_back(output.front());
    input = std::move(output);
  }
  if (input.size() <= 2) return std::nullopt;
  if (!(input.back() == input.front())) input.push_back(input.front());
  return Polygon{std::move(input)};
}

wuv::Result<std::optional<AreaShape>> clip_polygons(const ExtensiblePolygons& area,
                                                    const BoundingBox& clip_box) {
  const auto [lo, hi] = clip_box.min_max();
  HeightRange height{lo.z, hi.z};
  if (area.height) {
    const auto [lower, upper] = *area.height;
    if (hi.z < lower || lo.z > upper) return std::nullopt;
    height = {std::fmax(lower, lo.z), std::fmin(upper, hi.z)};
  }

  const Point o = clip_box.o;
  const Point ou = o + clip_box.u;
  const Point ouv = ou + clip_box.v;
  const Point ov = o + clip_box.v;

  // The box's footprint inside the set (an odd number of rings hold it and no other ring
  // meets it) is the answer itself.
  std::size_t meeting = 0;
  std::size_t holding = 0;
  for (const Polygon& ring : area.polygons) {
    if (!checks::polygon_intersects_bounding_box(clip_box, ring.points, area.height)) continue;
    ++meeting;
    if (checks::polygon_contains_bounding_box(clip_box, ring.points, area.height)) ++holding;
  }
  if (holding == meeting && holding % 2 == 1) {
    std::vector<Polygon> footprint{
        Polygon{{plan(ov), plan(ouv), plan(ou), plan(o), plan(ov)}}};
    return AreaShape{ExtensiblePolygons::make(std::move(footprint), height)};
  }

  const std::array<Point2, 4> window{plan(o), plan(ou), plan(ouv), plan(ov)};
  std::vector<Polygon> kept;
  for (const Polygon& ring : area.polygons) {
    if (ring.points.size() < 3) {
      return std::unexpected(wuv::Report::message("Can't clip polygons with less than 3 points."));
    }
    if (auto clipped = clip_ring(ring.points, window)) kept.push_back(std::move(*clipped));
  }
  if (kept.empty()) return std::nullopt;
  return AreaShape{ExtensiblePolygons::make(std::move(kept), height)};
}

} // namespace

wuv::Result<std::optional<AreaShape>> clip_area_to_box(const AreaShape& area,
                                                        const BoundingBox& clip_box) {
  if (const auto* box = std::get_if<BoundingBox>(&area.shape)) {
    auto clipped = box->intersection(clip_box);
    if (!clipped) return std::unexpected(wuv::Report(clipped.error()));
    if (!*clipped) return std::nullopt;
    return AreaShape{**clipped};
  }
  return clip_polygons(std::get<ExtensiblePolygons>(area.shape), clip_box);
}

} // namespace wuv_geometryhelper::clipping::polygons
