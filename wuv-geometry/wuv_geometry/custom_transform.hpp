// A request's custom transformation of coordinates: axes exchanged, scaled about an origin
// and translated, applied through a 4 x 4 matrix as the batch pass of a PassManager. The
// transform is immutable once built, so one shared pass may serve several threads.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/primitives.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::custom_transform {

using primitives::Axis;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;

// Row-major; rows 0-2 give the output x, y, z as m[r][0]*x + m[r][1]*y + m[r][2]*z + m[r][3].
using Matrix4 = std::array<std::array<double, 4>, 4>;

// The parameters (indexed by input axis) describe the transform; `matrix` is what apply
// uses. Output axis i reads input axis a = the i-th swap field:
//   out_i = scale[a] * (in_a - origin[a]) + origin[a] + translate[a].
struct CustomTransform {
  Point origin;
  Vec3 translate;
  Vec3 scale{1.0, 1.0, 1.0};
  Axis x_axis_swap = Axis::X;
  Axis y_axis_swap = Axis::Y;
  Axis z_axis_swap = Axis::Z;
  Matrix4 matrix{{{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}}};

  friend bool operator==(const CustomTransform&, const CustomTransform&) = default;
};
WUV_TEXT_RECORD(CustomTransform, origin, translate, scale, x_axis_swap, y_axis_swap,
                z_axis_swap, matrix)

// The matrix of the parameters alone: in row i the entry scale[a] in column a and the
// constant origin[a] * (1 - scale[a]) + translate[a]; row 3 is (0, 0, 0, 1).
Matrix4 parameter_matrix(const CustomTransform& t);

// Moves the first min(|x|, |y|, |z|) points through the matrix; the rest stay as they are.
void apply(const CustomTransform& t, std::span<double> x, std::span<double> y,
           std::span<double> z) noexcept;

// The transform that undoes `t`, parameters and matrix both built from t's parameters (t's
// matrix is not read). A zero scale gives infinite or NaN entries. Two swap fields naming
// the same axis are resolved in favour of the later one.
CustomTransform inverse(const CustomTransform& t);

// A CustomTransform as a batch point pass: never an identity, never fails.
class CustomTransformPass final : public passes::BatchPointPass {
public:
  explicit CustomTransformPass(CustomTransform transform) : transform_(transform) {}
  const CustomTransform& transform() const noexcept { return transform_; }

  void write_readable(wuv::text::Formatter& f) const override;
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override;
  std::shared_ptr<passes::BatchPointPass> inverse_batch() const override;

private:
  CustomTransform transform_;
};

} // namespace wuv_geometry::custom_transform
