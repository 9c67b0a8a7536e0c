#include "wuv_geometryhelper/types/polygon.hpp"

#include <algorithm>
#include <cmath>

#include "wuv_geometryhelper/checks.hpp"

namespace wuv_geometryhelper::types::polygon {

using checks::point_in_polygon;
using checks::point_strictly_in_polygon;

namespace {

double cross(Point2 p, Point2 q) noexcept { return p.x * q.y - p.y * q.x; }
Point2 minus(Point2 a, Point2 b) noexcept { return {a.x - b.x, a.y - b.y}; }

bool pair_crosses(Point2 a, Point2 b, Point2 c, Point2 d) noexcept {
  const double s1 = cross(minus(a, d), minus(b, d));
  if (std::abs(s1) < kCrossingEpsilon) return false;
  const double s2 = cross(minus(a, c), minus(b, c));
  if (!(s1 * s2 < 0 && std::abs(s2) >= kCrossingEpsilon)) return false;
  const double s3 = cross(minus(c, a), minus(d, a));
  if (std::abs(s3) < kCrossingEpsilon) return false;
  const double s4 = cross(minus(c, b), minus(d, b));
  return s3 * s4 < 0 && std::abs(s4) >= kCrossingEpsilon;
}

bool all_points_in(std::span<const Point2> points, std::span<const Point2> ring) noexcept {
  return std::ranges::all_of(points, [ring](Point2 p) { return point_in_polygon(p, ring); });
}

bool any_point_in(std::span<const Point2> points, std::span<const Point2> ring) noexcept {
  return std::ranges::any_of(points, [ring](Point2 p) { return point_in_polygon(p, ring); });
}

// Rings of one point are left out of the crossing tests between sets.
bool rings_cross(const std::vector<Polygon>& first, const std::vector<Polygon>& second) noexcept {
  for (const Polygon& a : first) {
    if (a.points.size() == 1) continue;
    for (const Polygon& b : second) {
      if (b.points.size() == 1) continue;
      if (polygon_edges_cross(a.points, b.points)) return true;
    }
  }
  return false;
}

template <bool strict>
bool contains_point_impl(const ExtensiblePolygons& set, const Point& p) noexcept {
  if (set.height) {
    const auto [lower, upper] = *set.height;
    if (strict ? (lower >= p.z || p.z >= upper) : (lower > p.z || p.z > upper)) return false;
  }
  const std::size_t n = std::min(set.polygons.size(), set.polygon_types.size());
  const Point2 q{p.x, p.y};
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool outer = set.polygon_types[i] == PolygonType::Outer;
    const auto& ring = set.polygons[i].points;
    // Swapping the tests for the strict form puts every boundary point outside.
    const bool inside = outer == strict ? point_strictly_in_polygon(q, ring)
                                        : point_in_polygon(q, ring);
    if (inside) ++count;
  }
  return count % 2 == 1;
}

struct BoxCounts {
  std::size_t meeting = 0;    // rings that meet the box
  std::size_t containing = 0; // of those, the rings that contain it
};

BoxCounts count_rings_around(const ExtensiblePolygons& set, const BoundingBox& box) noexcept {
  BoxCounts counts;
  for (const Polygon& ring : set.polygons) {
    if (!checks::polygon_intersects_bounding_box(box, ring.points, set.height)) continue;
    ++counts.meeting;
    if (checks::polygon_contains_bounding_box(box, ring.points, set.height)) ++counts.containing;
  }
  return counts;
}

} // namespace

bool polygon_edges_cross(std::span<const Point2> a, std::span<const Point2> b) noexcept {
  if (b.size() == 1) return false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    for (std::size_t j = 1; j < b.size(); ++j) {
      if (pair_crosses(a[i - 1], a[i], b[j - 1], b[j])) return true;
    }
  }
  return false;
}

ExtensiblePolygons ExtensiblePolygons::make(std::vector<Polygon> polygons,
                                            std::optional<HeightRange> height) {
  std::vector<PolygonType> types;
  types.reserve(polygons.size());
  for (const Polygon& ring : polygons) {
    std::size_t containing = 0;
    for (const Polygon& other : polygons) {
      if (!all_points_in(ring.points, other.points)) continue;
      if (ring.points.size() != 1 && polygon_edges_cross(other.points, ring.points)) continue;
      ++containing;
    }
    types.push_back(containing % 2 == 1 ? PolygonType::Outer : PolygonType::Inner);
  }
  return {std::move(polygons), std::move(types), height};
}

bool ExtensiblePolygons::contains_point(const Point& p) const noexcept {
  return contains_point_impl<false>(*this, p);
}

bool ExtensiblePolygons::contains_point_strictly(const Point& p) const noexcept {
  return contains_point_impl<true>(*this, p);
}

bool ExtensiblePolygons::contains(const BoundingBox& box) const noexcept {
  const BoxCounts c = count_rings_around(*this, box);
  return c.containing == c.meeting && c.containing % 2 == 1;
}

bool ExtensiblePolygons::intersects(const BoundingBox& box) const noexcept {
  const BoxCounts c = count_rings_around(*this, box);
  if (c.meeting == 0) return false;
  return c.containing % 2 == 1 || c.containing == 0;
}

std::vector<Point> ExtensiblePolygons::points() const {
  std::vector<Point> out;
  for (const Polygon& ring : polygons) {
    for (const Point2& p : ring.points) out.push_back(Point{p.x, p.y, 0});
  }
  return out;
}

BoundingBox ExtensiblePolygons::bounding_box() const noexcept {
  BoundingBox box = bounding_box::min_max_of_points(std::span<const Polygon>(polygons));
  if (height) {
    box.o.z = height->first;
    box.w = {0, 0, height->second - height->first};
  }
  return box;
}

bool ExtensiblePolygons::intersects_polygons(const ExtensiblePolygons& other) const noexcept {
  if (height && other.height &&
      (height->first > other.height->second || other.height->first > height->second)) {
    return false;
  }
  const double other_z = other.height ? other.height->first : 0;
  for (const Polygon& ring : polygons) {
    for (const Point2& p : ring.points) {
      if (other.contains_point(Point{p.x, p.y, other_z})) return true;
    }
  }
  const double own_z = height ? height->first : 0;
  for (const Polygon& ring : other.polygons) {
    for (const Point2& p : ring.points) {
      if (contains_point(Point{p.x, p.y, own_z})) return true;
    }
  }
  return rings_cross(other.polygons, polygons);
}

bool ExtensiblePolygons::contains_area(const AreaShape& area) const noexcept {
  if (const auto* box = std::get_if<BoundingBox>(&area.shape)) return contains(*box);
  const auto& other = std::get<ExtensiblePolygons>(area.shape);
  if (height) {
    if (!other.height) return false;
    if (height->first > other.height->first || height->second < other.height->second) return false;
  }
  const double z = height ? height->first : 0;
  for (const Polygon& ring : other.polygons) {
    for (const Point2& p : ring.points) {
      if (!contains_point(Point{p.x, p.y, z})) return false;
    }
  }
  return !rings_cross(polygons, other.polygons);
}

void write_readable(wuv::text::Formatter& f, const AreaShape& area) {
  if (const auto* box = std::get_if<BoundingBox>(&area.shape)) {
    wuv::text::TupleText text(f, "Box");
    text.value(*box);
    text.finish();
    return;
  }
  wuv::text::TupleText text(f, "Polygons");
  text.value(std::get<ExtensiblePolygons>(area.shape));
  text.finish();
}

bool polygons_self_intersect(std::span<const Polygon> polygons) noexcept {
  for (const Polygon& ring : polygons) {
    const auto& pts = ring.points;
    if (pts.size() < 3) continue;
    // Edges from points 0 .. n-3; the closing edge is left out.
    const std::size_t edges = pts.size() - 2;
    for (std::size_t i = 0; i < edges; ++i) {
      for (std::size_t j = 0; j < edges; ++j) {
        if (i != j && checks::edges_intersect_strictly(pts[i], pts[i + 1], pts[j], pts[j + 1]))
          return true;
      }
    }
  }
  for (const Polygon& p : polygons) {
    for (const Polygon& q : polygons) {
      if (p.points == q.points) continue;
      const bool p_cross_q = polygon_edges_cross(p.points, q.points);
      if (!any_point_in(q.points, p.points) && !any_point_in(p.points, q.points) && !p_cross_q)
        continue; // disjoint
      if (all_points_in(q.points, p.points) && !p_cross_q) continue; // q nested in p
      if (all_points_in(p.points, q.points) && !polygon_edges_cross(q.points, p.points))
        continue; // p nested in q
      return true;
    }
  }
  return false;
}

namespace {

class BoxArea final : public SpatialArea {
public:
  explicit BoxArea(BoundingBox box) : box_(box) {}
  void write_readable(wuv::text::Formatter& f) const override {
    using wuv_geometryhelper::types::bounding_box::write_readable;
    write_readable(f, box_);
  }
  bool contains_point(const Point& p) const override { return box_.contains_point(p); }
  bool contains_point_strictly(const Point& p) const override {
    return box_.contains_point_strictly(p);
  }
  bool contains(const BoundingBox& box) const override { return box_.contains(box); }
  wuv::Result<bool> intersects(const BoundingBox& box) const override {
    return box_.intersects(box);
  }
  std::vector<Point> points() const override { return box_.corner_points(); }
  BoundingBox bounding_box() const override { return box_; }

private:
  BoundingBox box_;
};

class PolygonsArea final : public SpatialArea {
public:
  explicit PolygonsArea(ExtensiblePolygons set) : set_(std::move(set)) {}
  void write_readable(wuv::text::Formatter& f) const override {
    using wuv_geometryhelper::types::polygon::write_readable;
    write_readable(f, set_);
  }
  bool contains_point(const Point& p) const override { return set_.contains_point(p); }
  bool contains_point_strictly(const Point& p) const override {
    return set_.contains_point_strictly(p);
  }
  bool contains(const BoundingBox& box) const override { return set_.contains(box); }
  wuv::Result<bool> intersects(const BoundingBox& box) const override {
    return set_.intersects(box);
  }
  std::vector<Point> points() const override { return set_.points(); }
  BoundingBox bounding_box() const override { return set_.bounding_box(); }

private:
  ExtensiblePolygons set_;
};

} // namespace

std::unique_ptr<SpatialArea> make_spatial_area(BoundingBox box) {
  return std::make_unique<BoxArea>(box);
}

std::unique_ptr<SpatialArea> make_spatial_area(ExtensiblePolygons polygons) {
  return std::make_unique<PolygonsArea>(std::move(polygons));
}

} // namespace wuv_geometryhelper::types::polygon

namespace wuv_geometryhelper::types::bounding_box {

bool BoundingBox::contains_area(const polygon::AreaShape& area) const {
  if (const auto* box = std::get_if<BoundingBox>(&area.shape)) return contains(*box);
  const auto& set = std::get<polygon::ExtensiblePolygons>(area.shape);
  const auto [lo, hi] = min_max();
  if (set.height && (lo.z > set.height->first || set.height->second > hi.z)) return false;
  for (const polygon::Polygon& ring : set.polygons) {
    for (const polygon::Point2& p : ring.points) {
      if (!contains_point(Point{p.x, p.y, lo.z})) return false;
    }
  }
  return true;
}

} // namespace wuv_geometryhelper::types::bounding_box
