#include "wuv_geometry/custom_transform.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

namespace wuv_geometry::custom_transform {
namespace {

// Swap fields come from requests as bytes; a value outside 0-2 must not index an array.
std::size_t index_of(Axis axis) {
  const auto i = static_cast<std::size_t>(axis);
  if (i > 2) wuv::panic(fmt::format("axis out of range: {}", i));
  return i;
}

std::array<double, 3> components(const Point& p) { return {p.x, p.y, p.z}; }
std::array<double, 3> components(const Vec3& v) { return {v.u, v.v, v.w}; }

std::array<std::size_t, 3> swaps(const CustomTransform& t) {
  return {index_of(t.x_axis_swap), index_of(t.y_axis_swap), index_of(t.z_axis_swap)};
}

} // namespace

Matrix4 parameter_matrix(const CustomTransform& t) {
  const auto origin = components(t.origin);
  const auto translate = components(t.translate);
  const auto scale = components(t.scale);
  const auto source = swaps(t);
  Matrix4 m{};
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t a = source[r];
    m[r][a] = scale[a];
    m[r][3] = origin[a] * (1.0 - scale[a]) + translate[a];
  }
  m[3][3] = 1.0;
  return m;
}

namespace {

// The parenthesisation is part of the contract: results are bit-exact.
inline void transform_one(const Matrix4& m, double& x, double& y, double& z) noexcept {
  const double ix = x;
  const double iy = y;
  const double iz = z;
  x = ((m[0][0] * ix + m[0][1] * iy) + m[0][2] * iz) + m[0][3];
  y = ((m[1][0] * ix + m[1][1] * iy) + m[1][2] * iz) + m[1][3];
  z = ((m[2][0] * ix + m[2][1] * iy) + m[2][2] * iz) + m[2][3];
}

} // namespace

void apply(const CustomTransform& t, std::span<double> x, std::span<double> y,
           std::span<double> z) noexcept {
  const std::size_t n = std::min({x.size(), y.size(), z.size()});
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    transform_one(t.matrix, x[i], y[i], z[i]);
    transform_one(t.matrix, x[i + 1], y[i + 1], z[i + 1]);
  }
  if (i < n) transform_one(t.matrix, x[i], y[i], z[i]);
}

CustomTransform inverse(const CustomTransform& t) {
  const auto origin = components(t.origin);
  const auto translate = components(t.translate);
  const auto scale = components(t.scale);
  const auto sigma = swaps(t);

  std::array<std::size_t, 3> inv = {0, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) inv[sigma[i]] = i;

  std::array<double, 3> new_origin{};
  std::array<double, 3> new_translate{};
  std::array<double, 3> new_scale{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t a = sigma[i];
    new_origin[i] = origin[a] + translate[a];
    new_translate[i] = -translate[a];
    new_scale[i] = 1.0 / scale[a];
  }

  CustomTransform out;
  out.origin = Point{new_origin[0], new_origin[1], new_origin[2]};
  out.translate = Vec3{new_translate[0], new_translate[1], new_translate[2]};
  out.scale = Vec3{new_scale[0], new_scale[1], new_scale[2]};
  out.x_axis_swap = static_cast<Axis>(inv[0]);
  out.y_axis_swap = static_cast<Axis>(inv[1]);
  out.z_axis_swap = static_cast<Axis>(inv[2]);
  out.matrix = Matrix4{};
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t c = inv[r];
    const std::size_t a = sigma[c];
    const double shifted = origin[a] + translate[a];
    out.matrix[r][c] = 1.0 / scale[a];
    out.matrix[r][3] = (shifted - shifted / scale[a]) - translate[a];
  }
  out.matrix[3][3] = 1.0;
  return out;
}

void CustomTransformPass::write_readable(wuv::text::Formatter& f) const {
  custom_transform::write_readable(f, transform_);
}

wuv::Result<void> CustomTransformPass::apply(std::span<double> x, std::span<double> y,
                                             std::span<double> z) const {
  custom_transform::apply(transform_, x, y, z);
  return {};
}

std::shared_ptr<passes::BatchPointPass> CustomTransformPass::inverse_batch() const {
  return std::make_shared<CustomTransformPass>(custom_transform::inverse(transform_));
}

} // namespace wuv_geometry::custom_transform
