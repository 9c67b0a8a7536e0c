#include "wuv_geometryhelper/types/bounding_box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wuv/report.hpp"
#include "wuv/trace.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"
#include "wuv_helper/floats.hpp"

namespace wuv_geometryhelper::types::bounding_box {

using wuv_helper::floats::approx_eq;
using wuv_helper::floats::approx_ge;
using wuv_helper::floats::to_plain_string;

double Vec3::length() const noexcept { return std::sqrt(dot(*this)); }

bool Vec3::is_zero() const noexcept {
  return std::abs(u) < kZeroEpsilon && std::abs(v) < kZeroEpsilon && std::abs(w) < kZeroEpsilon;
}

std::optional<Vec3> Vec3::normalized() const noexcept {
  if (is_zero()) return std::nullopt;
  const double len = length();
  return Vec3{u / len, v / len, w / len};
}

void write_readable(wuv::text::Formatter& f, const AxisCoordinate& c) {
  wuv::text::TupleText text(f, c.kind == AxisCoordinate::Kind::Value ? "Value" : "ZeroAxis");
  text.value(c.t);
  text.finish();
}

void panic_on_mixed_reference_systems() {
  wuv::panic("Bounding boxes of different reference systems cannot be combined");
}

namespace {

// Determinant of the matrix whose columns are a, b, c, expanded along the first row.
double det(const Vec3& a, const Vec3& b, const Vec3& c) noexcept {
  return a.u * (b.v * c.w - c.v * b.w) - b.u * (a.v * c.w - c.v * a.w) +
         c.u * (a.v * b.w - b.v * a.w);
}

Vec3 unit_or_zero(const Vec3& e) noexcept { return e.normalized().value_or(Vec3{}); }

bool value_in_unit_interval(double t) noexcept { return approx_ge(t, 0) && approx_ge(1, t); }
bool value_strictly_inside(double t) noexcept { return 0 < t && t < 1; }
bool zero_axis_on_plane(double t) noexcept { return approx_ge(t, 0) && approx_ge(0, t); }

// The shared body of both point containment tests; `strict` chooses the Value bounds.
// Separate call sites keep the two tests' trace events apart.
template <bool strict>
bool contains_point_impl(const BoundingBox& box, const Point& p) noexcept {
  const auto c = box.local_coordinates(p);
  const auto lower = [](double t) { return strict ? 0 < t : approx_ge(t, 0); };
  const auto upper = [](double t) { return strict ? t < 1 : approx_ge(1, t); };
  bool result = true;
  if (std::ranges::all_of(c, [](const AxisCoordinate& a) {
        return a.kind == AxisCoordinate::Kind::Value;
      })) {
    const bool t1_lo = lower(c[0].t);
    WUV_TRACE("t1 > 0: {} > 0? {}", to_plain_string(c[0].t), t1_lo);
    const bool t1_hi = upper(c[0].t);
    WUV_TRACE("t1 < 1: {} < 1? {}", to_plain_string(c[0].t), t1_hi);
    const bool t2_lo = lower(c[1].t);
    WUV_TRACE("t2 > 0: {} > 0? {}", to_plain_string(c[1].t), t2_lo);
    const bool t2_hi = upper(c[1].t);
    WUV_TRACE("t2 < 1: {} < 1? {}", to_plain_string(c[1].t), t2_hi);
    const bool t3_lo = lower(c[2].t);
    WUV_TRACE("t3 > 0: {} > 0? {}", to_plain_string(c[2].t), t3_lo);
    const bool t3_hi = upper(c[2].t);
    WUV_TRACE("t3 < 1: {} < 1? {}", to_plain_string(c[2].t), t3_hi);
    result = t1_lo && t1_hi && t2_lo && t2_hi && t3_lo && t3_hi;
  } else {
    for (const AxisCoordinate& a : c) {
      const bool pass = a.kind == AxisCoordinate::Kind::Value
                            ? (strict ? value_strictly_inside(a.t) : value_in_unit_interval(a.t))
                            : zero_axis_on_plane(a.t);
      if (!pass) {
        result = false;
        break;
      }
    }
  }
  WUV_TRACE("{} contains {} -> {} {} {} => {}", wuv::dbg(box), wuv::dbg(p), wuv::dbg(c[0]),
            wuv::dbg(c[1]), wuv::dbg(c[2]), result);
  return result;
}

struct Interval {
  double lo;
  double hi;
};

Interval interval(double origin, double edge) noexcept {
  const double end = origin + edge;
  return {std::min(origin, end), std::max(origin, end)};
}

// The common part of two intervals along one axis, or nothing.
std::optional<Interval> meet(Interval a, Interval b) noexcept {
  // NaN ends count as positive length.
  const bool a_long = a.lo != a.hi;
  const bool b_long = b.lo != b.hi;
  if (a_long && b_long) {
    if (a.hi > b.lo && b.hi > a.lo) return Interval{std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
    return std::nullopt;
  }
  if (a_long) {
    if (a.lo <= b.lo && a.hi >= b.hi) return Interval{b.lo, b.lo};
    return std::nullopt;
  }
  if (b_long) {
    if (a.lo >= b.lo && a.hi <= b.hi) return Interval{a.lo, a.lo};
    return std::nullopt;
  }
  if (a.lo == b.lo) return Interval{a.lo, a.lo};
  return std::nullopt;
}

std::optional<BoundingBox> intersect_axis_aligned(const BoundingBox& a, const BoundingBox& b) {
  const auto x = meet(interval(a.o.x, a.u.u), interval(b.o.x, b.u.u));
  if (!x) return std::nullopt;
  const auto y = meet(interval(a.o.y, a.v.v), interval(b.o.y, b.v.v));
  if (!y) return std::nullopt;
  const auto z = meet(interval(a.o.z, a.w.w), interval(b.o.z, b.w.w));
  if (!z) return std::nullopt;
  return BoundingBox{{x->lo, y->lo, z->lo},
                     {x->hi - x->lo, 0, 0},
                     {0, y->hi - y->lo, 0},
                     {0, 0, z->hi - z->lo}};
}

bool zero_axes_are_exactly_zero(const std::array<AxisCoordinate, 3>& first,
                                const std::array<AxisCoordinate, 3>& second) noexcept {
  for (const auto* coords : {&first, &second}) {
    for (const AxisCoordinate& c : *coords) {
      if (c.kind == AxisCoordinate::Kind::ZeroAxis && c.t != 0.0) return false;
    }
  }
  return true;
}

struct Projection {
  double min = std::numeric_limits<double>::max();
  double max = -std::numeric_limits<double>::max();
};

Projection project(const std::array<Point, 8>& corners, const Vec3& axis) noexcept {
  Projection p;
  for (const Point& c : corners) {
    const double d = Vec3{c.x, c.y, c.z}.dot(axis);
    if (d < p.min) p.min = d;
    if (d > p.max) p.max = d;
  }
  return p;
}

bool separating_axis_overlap(const BoundingBox& a, const BoundingBox& b) noexcept {
  const auto corners_a = a.corners();
  const auto corners_b = b.corners();
  const std::array<Vec3, 15> axes{
      a.u, a.v, a.w, b.u, b.v, b.w,
      a.u.cross(b.u), a.u.cross(b.v), a.u.cross(b.w),
      a.v.cross(b.u), a.v.cross(b.v), a.v.cross(b.w),
      a.w.cross(b.u), a.w.cross(b.v), a.w.cross(b.w),
  };
  for (const Vec3& axis : axes) {
    if (axis.u == 0.0 && axis.v == 0.0 && axis.w == 0.0) continue;
    const Projection pa = project(corners_a, axis);
    const Projection pb = project(corners_b, axis);
    WUV_TRACE("\t{} {} : {} {}", pa.min, pa.max, pb.min, pb.max);
    const double span = std::max(pa.max, pb.max) - std::min(pa.min, pb.min);
    const double sum = (pa.max - pa.min) + (pb.max - pb.min);
    WUV_TRACE("\t{} {} => {}", span, sum, span <= sum);
    if (sum >= span) continue;
    if (approx_eq(pa.max, pa.min) || approx_eq(pb.min, pb.max)) continue;
    return false;
  }
  return true;
}

} // namespace

std::array<Point, 8> BoundingBox::corners() const noexcept {
  return {o, o + u, o + v, o + w, o + u + v, o + u + w, o + v + w, o + u + v + w};
}

std::vector<Point> BoundingBox::corner_points() const {
  const auto c = corners();
  return std::vector<Point>(c.begin(), c.end());
}

Point BoundingBox::far_corner() const noexcept { return o + u + v + w; }

std::pair<Point, Point> BoundingBox::min_max() const noexcept {
  const auto c = corners();
  Point lo = c[0];
  Point hi = c[0];
  for (const Point& p : c) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return {lo, hi};
}

bool BoundingBox::is_axis_aligned() const noexcept {
  return approx_eq(u.v, 0) && approx_eq(u.w, 0) && approx_eq(v.u, 0) && approx_eq(v.w, 0) &&
         approx_eq(w.u, 0) && approx_eq(w.v, 0);
}

bool BoundingBox::is_parallel(const BoundingBox& other) const noexcept {
  bool checked = false;
  for (const auto& [a, b] : {std::pair{u, other.u}, std::pair{v, other.v}, std::pair{w, other.w}}) {
    if (a.is_zero() || b.is_zero()) continue;
    const double la = a.length();
    const double lb = b.length();
    const Vec3 na{a.u / la, a.v / la, a.w / la};
    const Vec3 nb{b.u / lb, b.v / lb, b.w / lb};
    if (!approx_eq(na.dot(nb), 1.0)) return false;
    checked = true;
  }
  return checked;
}

std::array<AxisCoordinate, 3> BoundingBox::local_coordinates(const Point& p) const noexcept {
  using Kind = AxisCoordinate::Kind;
  const bool zu = u.is_zero();
  const bool zv = v.is_zero();
  const bool zw = w.is_zero();
  if (zu && zv && zw) {
    if (std::abs(o.x - p.x) < kZeroEpsilon && std::abs(o.y - p.y) < kZeroEpsilon &&
        std::abs(o.z - p.z) < kZeroEpsilon) {
      return {AxisCoordinate{Kind::Value, 0.0}, AxisCoordinate{Kind::Value, 0.0},
              AxisCoordinate{Kind::Value, 0.0}};
    }
    // Far outside every unit interval, so every containment test fails.
    return {AxisCoordinate{Kind::ZeroAxis, 42.0}, AxisCoordinate{Kind::ZeroAxis, 42.0},
            AxisCoordinate{Kind::ZeroAxis, 42.0}};
  }
  Vec3 a = u;
  Vec3 b = v;
  Vec3 c = w;
  const int zeros = int{zu} + int{zv} + int{zw};
  if (zeros == 1) {
    if (zu) a = v.cross(w);
    if (zv) b = u.cross(w);
    if (zw) c = u.cross(v);
  } else if (zeros == 2) {
    if (!zu) {
      c = u.cross(Vec3{0, 1, 1});
      b = u.cross(c);
    } else if (!zv) {
      c = v.cross(Vec3{1, 0, 1});
      a = v.cross(c);
    } else {
      b = w.cross(Vec3{1, 1, 0});
      a = w.cross(b);
    }
  }
  const Vec3 q = p - o;
  const double d = det(a, b, c);
  return {AxisCoordinate{zu ? Kind::ZeroAxis : Kind::Value, det(q, b, c) / d},
          AxisCoordinate{zv ? Kind::ZeroAxis : Kind::Value, det(a, q, c) / d},
          AxisCoordinate{zw ? Kind::ZeroAxis : Kind::Value, det(a, b, q) / d}};
}

bool BoundingBox::contains_point(const Point& p) const noexcept {
  return contains_point_impl<false>(*this, p);
}

bool BoundingBox::contains_point_strictly(const Point& p) const noexcept {
  return contains_point_impl<true>(*this, p);
}

bool BoundingBox::contains_point_axis_aligned(const Point& p) const noexcept {
  const auto within = [](double pk, double lo, double hi) {
    return (approx_ge(pk, lo) && approx_ge(hi, pk)) || (approx_ge(pk, hi) && approx_ge(lo, pk));
  };
  return within(p.x, o.x, o.x + u.u + v.u + w.u) && within(p.y, o.y, o.y + u.v + v.v + w.v) &&
         within(p.z, o.z, o.z + u.w + v.w + w.w);
}

bool BoundingBox::contains(const BoundingBox& other) const noexcept {
  if (is_axis_aligned()) {
    if (!other.is_axis_aligned()) {
      return std::ranges::all_of(other.corners(),
                                 [this](const Point& c) { return contains_point_axis_aligned(c); });
    }
    return contains_point_axis_aligned(other.o) && contains_point_axis_aligned(other.far_corner());
  }
  if (!is_parallel(other)) {
    return std::ranges::all_of(other.corners(),
                               [this](const Point& c) { return contains_point(c); });
  }
  return contains_point(other.o) && contains_point(other.far_corner());
}

std::optional<std::pair<double, Point>> BoundingBox::distance_to_point(
    const Point& p) const noexcept {
  if (contains_point(p)) return std::nullopt;
  const Vec3 q = p - o;
  Point closest = o;
  for (const Vec3* e : {&u, &v, &w}) {
    const double t = q.dot(*e) / e->dot(*e);
    if (std::isnan(t)) continue; // a zero edge contributes nothing
    closest = closest + std::clamp(t, 0.0, 1.0) * *e;
  }
  return std::pair{(p - closest).length(), closest};
}

BoundingBox BoundingBox::expanded(double margin) const noexcept {
  const Vec3 hu = unit_or_zero(u);
  const Vec3 hv = unit_or_zero(v);
  const Vec3 hw = unit_or_zero(w);
  const double twice = 2 * margin;
  return {o - margin * (hu + hv + hw), u + twice * hu, v + twice * hv, w + twice * hw};
}

std::expected<std::optional<BoundingBox>, NonParallelBoundingBoxError> BoundingBox::intersection(
    const BoundingBox& other) const {
  WUV_TRACE("\nself: {},\nother: {}", wuv::dbg(*this), wuv::dbg(other));
  if (contains(other)) return other;
  if (other.contains(*this)) return *this;
  if (is_axis_aligned() && other.is_axis_aligned()) return intersect_axis_aligned(*this, other);
  if (!is_parallel(other)) return std::unexpected(NonParallelBoundingBoxError{});

  const BoundingBox* frame = this;
  auto e_o = local_coordinates(other.o);
  auto e_far = local_coordinates(other.far_corner());
  if (!zero_axes_are_exactly_zero(e_o, e_far)) {
    e_o = other.local_coordinates(o);
    e_far = other.local_coordinates(far_corner());
    if (!zero_axes_are_exactly_zero(e_o, e_far)) return std::nullopt; // different planes or lines
    frame = &other;
  }
  const auto f_o = frame->local_coordinates(frame->o);
  const auto f_far = frame->local_coordinates(frame->far_corner());
  // Both frame boxes have exactly zero off-diagonal edges, so this does not recurse again.
  const BoundingBox box1{{f_o[0].t, f_o[1].t, f_o[2].t},
                         {f_far[0].t, 0, 0},
                         {0, f_far[1].t, 0},
                         {0, 0, f_far[2].t}};
  const BoundingBox box2{{e_o[0].t, e_o[1].t, e_o[2].t},
                         {e_far[0].t - e_o[0].t, 0, 0},
                         {0, e_far[1].t - e_o[1].t, 0},
                         {0, 0, e_far[2].t - e_o[2].t}};
  auto r = box1.intersection(box2);
  if (!r || !*r) return r;
  const BoundingBox& local = **r;
  const BoundingBox& f = *frame;
  return BoundingBox{f.o + local.o.x * f.u + local.o.y * f.v + local.o.z * f.w,
                     local.u.u * f.u, local.v.v * f.v, local.w.w * f.w};
}

bool BoundingBox::intersects(const BoundingBox& other) const {
  const auto r = intersection(other);
  if (r) return r->has_value();
  return separating_axis_overlap(*this, other);
}

BoundingBox BoundingBox::union_with(const BoundingBox& other) const noexcept {
  const BoundingBox& a = *this;
  const BoundingBox& b = other;
  if (a.is_axis_aligned() && b.is_axis_aligned()) {
    const Point lo{std::min(a.o.x, b.o.x), std::min(a.o.y, b.o.y), std::min(a.o.z, b.o.z)};
    const Point fa = a.far_corner();
    const Point fb = b.far_corner();
    const Point hi{std::max(fa.x, fb.x), std::max(fa.y, fb.y), std::max(fa.z, fb.z)};
    return {lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}};
  }
  if (a.is_parallel(b)) {
    const Vec3 q0 = b.o - a.o;
    const Vec3 q1 = b.far_corner() - a.o;
    std::array<Vec3, 3> d{};
    std::array<double, 3> lo{};
    std::array<double, 3> hi{};
    const std::array<const Vec3*, 3> ea{&a.u, &a.v, &a.w};
    const std::array<const Vec3*, 3> eb{&b.u, &b.v, &b.w};
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec3& chosen = !ea[k]->is_zero() ? *ea[k] : !eb[k]->is_zero() ? *eb[k] : *ea[k];
      const double length = chosen.length();
      d[k] = chosen.is_zero() ? chosen : Vec3{chosen.u / length, chosen.v / length, chosen.w / length};
      lo[k] = std::min(q0.dot(d[k]), 0.0);
      hi[k] = std::max(q1.dot(d[k]), length);
    }
    return {a.o + lo[0] * d[0] + lo[1] * d[1] + lo[2] * d[2], (hi[0] - lo[0]) * d[0],
            (hi[1] - lo[1]) * d[1], (hi[2] - lo[2]) * d[2]};
  }
  const auto ca = a.corners();
  const auto cb = b.corners();
  Point lo = ca[0];
  Point hi = ca[0];
  for (const auto* cs : {&ca, &cb}) {
    for (const Point& p : *cs) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  }
  return {lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}};
}

std::optional<BoundingBox> BoundingBox::union_all(std::vector<BoundingBox>&& boxes) noexcept {
  const std::vector<BoundingBox> consumed = std::move(boxes);
  if (consumed.empty()) return std::nullopt;
  BoundingBox r = consumed.front();
  for (std::size_t i = 1; i < consumed.size(); ++i) r = r.union_with(consumed[i]);
  return r;
}

namespace {

// less, greater, or unordered (a NaN decides), from the first unequal component.
std::partial_ordering compare_components(double a1, double a2, double a3, double b1, double b2,
                                         double b3) noexcept {
  for (const auto& [a, b] : {std::pair{a1, b1}, std::pair{a2, b2}, std::pair{a3, b3}}) {
    const std::partial_ordering c = a <=> b;
    if (c != std::partial_ordering::equivalent) return c;
  }
  return std::partial_ordering::equivalent;
}

} // namespace

std::weak_ordering BoundingBox::cmp(const BoundingBox& other) const noexcept {
  const std::partial_ordering parts[] = {
      compare_components(o.x, o.y, o.z, other.o.x, other.o.y, other.o.z),
      compare_components(u.u, u.v, u.w, other.u.u, other.u.v, other.u.w),
      compare_components(v.u, v.v, v.w, other.v.u, other.v.v, other.v.w),
      compare_components(w.u, w.v, w.w, other.w.u, other.w.v, other.w.w),
  };
  for (const std::partial_ordering c : parts) {
    if (c == std::partial_ordering::less) return std::weak_ordering::less;
    if (c == std::partial_ordering::greater) return std::weak_ordering::greater;
  }
  return std::weak_ordering::equivalent;
}

namespace {

template <class Range>
BoundingBox plan_extent(const Range& rings, auto points_of) noexcept {
  bool any = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (const auto& ring : rings) {
    for (const polygon::Point2& p : points_of(ring)) {
      if (!any) {
        min_x = max_x = p.x;
        min_y = max_y = p.y;
        any = true;
        continue;
      }
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
  }
  return {{min_x, min_y, 0}, {max_x - min_x, 0, 0}, {0, max_y - min_y, 0}, {0, 0, 0}};
}

} // namespace

BoundingBox min_max_of_points(std::span<const std::vector<polygon::Point2>> rings) noexcept {
  return plan_extent(rings, [](const std::vector<polygon::Point2>& r) -> const auto& { return r; });
}

BoundingBox min_max_of_points(std::span<const polygon::Polygon> rings) noexcept {
  return plan_extent(rings, [](const polygon::Polygon& r) -> const auto& { return r.points; });
}

std::optional<std::pair<Point, Point>> from_chained_points(std::span<const Point> points) noexcept {
  if (points.empty()) return std::nullopt;
  Point lo = points.front();
  Point hi = points.front();
  for (const Point& p : points.subspan(1)) {
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  return std::pair{lo, hi};
}

} // namespace wuv_geometryhelper::types::bounding_box

namespace bb = wuv_geometryhelper::types::bounding_box;

fmt::format_context::iterator fmt::formatter<bb::NonParallelBoundingBoxError>::format(
    const bb::NonParallelBoundingBoxError&, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(
      "Intersection of non-parallel bounding boxes is currently unsupported.", ctx);
}

fmt::format_context::iterator fmt::formatter<bb::BoundingBoxComparisonError>::format(
    const bb::BoundingBoxComparisonError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(
      "Bounding boxes could not be compared: " + e.msg, ctx);
}

fmt::format_context::iterator fmt::formatter<bb::BoundingBoxError>::format(
    const bb::BoundingBoxError& e, fmt::format_context& ctx) const {
  return std::visit([&ctx](const auto& kind) { return fmt::format_to(ctx.out(), "{}", kind); }, e);
}
