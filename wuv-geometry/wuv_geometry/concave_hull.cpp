#include "wuv_geometry/concave_hull.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometryhelper/checks.hpp"

namespace wuv_geometry::concave_hull {

double coordinate(const RPoint2& p, std::size_t axis) {
  if (axis == 0) return p.x;
  if (axis == 1) return p.y;
  wuv::panic("Point index out of bounds");
}

} // namespace wuv_geometry::concave_hull

namespace boost::geometry::traits {

using wuv_geometry::concave_hull::RPoint2;

template <>
struct tag<RPoint2> {
  using type = point_tag;
};
template <>
struct coordinate_type<RPoint2> {
  using type = double;
};
template <>
struct coordinate_system<RPoint2> {
  using type = cs::cartesian;
};
template <>
struct dimension<RPoint2> : std::integral_constant<std::size_t, 2> {};
template <std::size_t D>
struct access<RPoint2, D> {
  static double get(const RPoint2& p) { return wuv_geometry::concave_hull::coordinate(p, D); }
  static void set(RPoint2& p, double v) { (D == 0 ? p.x : p.y) = v; }
};

} // namespace boost::geometry::traits

namespace wuv_geometry::concave_hull {
namespace {

namespace bgi = boost::geometry::index;
namespace checks = wuv_geometryhelper::checks;

// Removal must find the entry with exactly these coordinates; the library's default
// equality of points tolerates tiny differences and could take a neighbour instead.
struct ExactlyEqual {
  bool operator()(const RPoint2& a, const RPoint2& b) const noexcept { return a == b; }
};

using Index = bgi::rtree<RPoint2, bgi::quadratic<16>, bgi::indexable<RPoint2>, ExactlyEqual>;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

RPoint2 entry(Point2 p) noexcept { return {p.x, p.y}; }

unsigned nearest_count(std::size_t k) noexcept {
  return static_cast<unsigned>(std::min<std::size_t>(k, std::numeric_limits<unsigned>::max()));
}

wuv::Report geometry_error(error::GeometryError e,
                           std::source_location where = std::source_location::current()) {
  return wuv::Report(std::move(e), where);
}

void remove_entry(Index& index, Point2 p) {
  if (index.remove(entry(p)) != 1) wuv::panic("Error removing point from RTree");
}

// The candidate most counter-clockwise-first from the direction back to the previous ring
// point whose edge from `current` crosses no earlier ring edge.
std::optional<Point2> find_next_hull_vertex(const Index& index, Point2 current, double angle,
                                            std::size_t k, std::span<const Point2> ring,
                                            Point2 start) {
  auto span = WUV_INFO_SPAN("find_next_hull_vertex").entered();
  struct Candidate {
    Point2 point;
    double key;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(std::min(k, index.size()));
  for (auto it = index.qbegin(bgi::nearest(entry(current), nearest_count(k)));
       it != index.qend(); ++it) {
    const Point2 c{it->x, it->y};
    double key = angle - checks::angle_between_2d_points(c, current);
    if (key < 0) key += kTwoPi;
    candidates.push_back({c, key});
  }
  // Finite coordinates give finite keys; a NaN would break the sort's ordering contract.
  if (std::ranges::any_of(candidates, [](const Candidate& c) { return std::isnan(c.key); })) {
    wuv::panic("no NaNs here");
  }
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.key > b.key;
  });

  const std::size_t m = ring.size();
  for (const Candidate& c : candidates) {
    const std::size_t last = c.point == start ? 1 : 0;
    bool crosses = false;
    for (std::size_t j = 2; j + last < m; ++j) {
      if (checks::edges_intersect(ring[m - 1], c.point, ring[m - 1 - j], ring[m - j])) {
        crosses = true;
        break;
      }
    }
    if (!crosses) return c.point;
  }
  return std::nullopt;
}

// One walk with neighbour count k: the closed ring when it encloses every point.
std::optional<std::vector<Point2>> attempt(const Index& index, Point2 start, std::size_t k) {
  Index work = index;
  std::vector<Point2> ring{start};
  remove_entry(work, start);
  Point2 current = start;
  double angle = kPi;
  while ((current != start || ring.size() == 1) && !work.empty()) {
    const std::optional<Point2> next = find_next_hull_vertex(work, current, angle, k, ring, start);
    if (!next) {
      WUV_INFO("all edges are intersecting previous ones");
      return std::nullopt;
    }
    ring.push_back(*next);
    const std::size_t m = ring.size();
    angle = checks::angle_between_2d_points(ring[m - 2], ring[m - 1]);
    remove_entry(work, *next);
    current = *next;
    // Closing is possible only once the ring spans at least a triangle.
    if (ring.size() == 4) work.insert(entry(start));
  }
  for (const RPoint2& p : work) {
    if (!checks::point_in_polygon(Point2{p.x, p.y}, ring)) {
      WUV_INFO("point was not in polygon: {}", wuv::dbg(p));
      return std::nullopt;
    }
  }
  return ring;
}

} // namespace

wuv::Result<ConcaveHull> compute_concave_hull(std::vector<Point2> points, std::uint64_t k,
                                              std::uint64_t step) {
  auto span = WUV_INFO_SPAN("compute_concave_hull").entered();
  if (step == 0) step = 1;
  // Non-finite coordinates have no place in a footprint and would make the sort, the
  // neighbour distances and the angle keys meaningless.
  if (std::ranges::any_of(points, [](Point2 p) { return !std::isfinite(p.x) || !std::isfinite(p.y); })) {
    return std::unexpected(geometry_error(error::BrokenConcaveHull{}));
  }
  std::ranges::stable_sort(points, [](Point2 a, Point2 b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());

  const std::uint64_t n = points.size();
  if (n < 3) return std::unexpected(geometry_error(error::NotEnoughPointsForConcaveHull{}));
  if (n == 3) return ConcaveHull{{points[0], points[1], points[2], points[0]}, 3};

  const std::optional<std::size_t> start_index = checks::find_min_y_point_index(points);
  if (!start_index) wuv::panic("it is checked above that points will never be empty");
  const Point2 start = points[*start_index];

  Index index;
  for (const Point2& p : points) index.insert(entry(p));

  for (;;) {
    WUV_INFO("concave_hull: start at {} with k {}", wuv::dbg(start), k);
    k = std::min(std::max<std::uint64_t>(k, 3), n);
    if (auto ring = attempt(index, start, k)) return ConcaveHull{std::move(*ring), k};
    if (k == n) return std::unexpected(geometry_error(error::BrokenConcaveHull{}));
    if (k / step >= 5) step *= 5;
    // Saturates: a huge step must not wrap k below n and restart the sequence.
    k = step > std::numeric_limits<std::uint64_t>::max() - k ? std::numeric_limits<std::uint64_t>::max()
                                                             : k + step;
  }
}

} // namespace wuv_geometry::concave_hull
