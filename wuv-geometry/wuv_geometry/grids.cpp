#include "wuv_geometry/grids.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::grids {

namespace {

bool is_zero_axis(const Vec3& a) noexcept {
  return std::abs(a.u) < kZeroAxisEpsilon && std::abs(a.v) < kZeroAxisEpsilon &&
         std::abs(a.w) < kZeroAxisEpsilon;
}

Vec3 unit(const Vec3& a) noexcept {
  const double length = std::sqrt(a.u * a.u + a.v * a.v + a.w * a.w);
  return {a.u / length, a.v / length, a.w / length};
}

bool same_direction(const Vec3& a, const Vec3& b) noexcept {
  return std::abs(a.dot(b) - 1.0) < kParallelTolerance;
}

// The determinant of the matrix with columns c1, c2, c3, expanded along the first column
// in exactly this order so that results are reproducible bit for bit.
double det3(const Vec3& c1, const Vec3& c2, const Vec3& c3) noexcept {
  return c1.u * (c2.v * c3.w - c2.w * c3.v) - c1.v * (c2.u * c3.w - c2.w * c3.u) +
         c1.w * (c2.u * c3.v - c2.v * c3.u);
}

} // namespace

wuv::Result<GridOrientation> grid_from_axes(const Vec3& u, const Vec3& v, const Vec3& w) {
  WUV_TRACE("{} {} {}", wuv::dbg(u), wuv::dbg(v), wuv::dbg(w));
  const auto invalid = [&] {
    return std::unexpected(
        wuv::Report(error::GeometryError{error::InvalidGridOrientation{{u, v, w}}}));
  };
  if (is_zero_axis(u) || is_zero_axis(v) || is_zero_axis(w)) return invalid();
  const Vec3 nu = unit(u);
  const Vec3 nv = unit(v);
  const Vec3 nw = unit(w);
  if (same_direction(nu, nv) || same_direction(nu, nw) || same_direction(nv, nw))
    return invalid();
  return GridOrientation{u, v, w};
}

GridCoordinates grid_coordinates_of_point(const GridOrientation& orientation,
                                          const Point& origin, const Point& point) {
  const Vec3 d = point - origin;
  const Vec3& u = orientation.u_direction;
  const Vec3& v = orientation.v_direction;
  const Vec3& w = orientation.w_direction;
  const double det = det3(u, v, w);
  const double a = det3(d, v, w) / det;
  const double b = det3(u, d, w) / det;
  const double c = det3(u, v, d) / det;
  WUV_TRACE("{} {} {}", wuv::dbg(a), wuv::dbg(b), wuv::dbg(c));
  return {a, b, c};
}

std::int64_t saturating_to_int64(double x) noexcept {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(x)) return 0;
  if (x >= kTwoTo63) return INT64_MAX;
  if (x < -kTwoTo63) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

CellIndex cell_index_of_point(const GridOrientation& orientation, const Point& origin,
                              const Point& point) {
  const GridCoordinates g = grid_coordinates_of_point(orientation, origin, point);
  WUV_TRACE("{} {} {}", wuv::dbg(g[0]), wuv::dbg(g[1]), wuv::dbg(g[2]));
  WUV_TRACE("{} {} {}", saturating_to_int64(g[0]), saturating_to_int64(g[1]),
            saturating_to_int64(g[2]));
  CellIndex index{};
  for (std::size_t n = 0; n < 3; ++n) {
    const double x = g[n];
    const double up = std::ceil(x);
    index[n] = saturating_to_int64(up - x < kCellRoundUp ? up : x);
  }
  WUV_TRACE("{} {} {}", index[0], index[1], index[2]);
  return index;
}

std::optional<Point> grid_node_elevation_point(
    const Point& origin, const GridOrientation& orientation, std::uint64_t row_length,
    std::uint64_t i, std::uint64_t j, const properties::BufferedPropertyValues<double>& heights) {
  std::uint64_t offset = 0;
  std::uint64_t index = 0;
  if (__builtin_mul_overflow(row_length, j, &offset) || __builtin_add_overflow(i, offset, &index))
    wuv::panic(fmt::format("grid node ({}, {}) with row length {} lies outside every grid", i, j,
                           row_length));
  const std::optional<double> height = heights.get(index);
  if (!height) return std::nullopt;
  const auto fi = static_cast<double>(i);
  const auto fj = static_cast<double>(j);
  const Vec3& u = orientation.u_direction;
  const Vec3& v = orientation.v_direction;
  return Point{origin.x + fi * u.u + fj * v.u, origin.y + fi * u.v + fj * v.v, *height};
}

} // namespace wuv_geometry::grids
