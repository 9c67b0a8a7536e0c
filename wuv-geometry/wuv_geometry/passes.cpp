#include "wuv_geometry/passes.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace wuv_geometry::passes {

using wuv_geometryhelper::types::bounding_box::Vec3;

void EmptyPass::write_readable(wuv::text::Formatter& f) const { f.write("EmptyPass"); }

wuv::Result<void> EmptyPass::apply(Point&) const { return {}; }

wuv::Result<void> EmptyPass::apply(std::span<double>, std::span<double>, std::span<double>) const {
  return {};
}

std::shared_ptr<SinglePointPass> EmptyPass::inverse_single() const {
  return std::make_shared<EmptyPass>();
}

std::shared_ptr<BatchPointPass> EmptyPass::inverse_batch() const {
  return std::make_shared<EmptyPass>();
}

namespace {

const SinglePointPass& single_of(const PassManager& manager) {
  if (!manager.single_point_pass) wuv::panic("PassManager without a single point pass");
  return *manager.single_point_pass;
}

const BatchPointPass& batch_of(const PassManager& manager) {
  if (!manager.batch_point_pass) wuv::panic("PassManager without a batch point pass");
  return *manager.batch_point_pass;
}

} // namespace

wuv::Result<void> apply_to_points(const PassManager& manager, std::span<Point> points) {
  const SinglePointPass& single = single_of(manager);
  const BatchPointPass& batch = batch_of(manager);
  for (Point& p : points) WUV_TRY(single.apply(p));

  std::vector<double> xs(points.size());
  std::vector<double> ys(points.size());
  std::vector<double> zs(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
    zs[i] = points[i].z;
  }
  WUV_TRY(batch.apply(xs, ys, zs));
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = Point{xs[i], ys[i], zs[i]};
  return {};
}

wuv::Result<void> apply_to_point(const PassManager& manager, Point& point) {
  return apply_to_points(manager, std::span<Point>(&point, 1));
}

wuv::Result<void> apply_to_bounding_box(const PassManager& manager, BoundingBox& box) {
  const SinglePointPass& single = single_of(manager);
  const BatchPointPass& batch = batch_of(manager);
  if (batch.is_identity() && single.is_identity()) return {};

  std::array<Point, 4> corners = {box.o, box.o + box.u, box.o + box.v, box.o + box.w};
  std::array<double, 4> xs{};
  std::array<double, 4> ys{};
  std::array<double, 4> zs{};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    xs[i] = corners[i].x;
    ys[i] = corners[i].y;
    zs[i] = corners[i].z;
  }
  WUV_TRY(batch.apply(xs, ys, zs));
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = Point{xs[i], ys[i], zs[i]};
    WUV_TRY(single.apply(corners[i]));
  }
  box = BoundingBox{corners[0], corners[1] - corners[0], corners[2] - corners[0],
                    corners[3] - corners[0]};
  return {};
}

PassManager inverse(const PassManager& manager) {
  return PassManager{batch_of(manager).inverse_batch(), single_of(manager).inverse_single()};
}

namespace {

Vec3 divided(const Vec3& edge, std::uint64_t extent) noexcept {
  const auto n = static_cast<double>(extent);
  return {edge.u / n, edge.v / n, edge.w / n};
}

} // namespace

grids::GridOrientation cell_vectors_from_box(const BoundingBox& box,
                                             const grids::grid_bounds::GridBound& bound) noexcept {
  using grids::grid_bounds::extent;
  return {divided(box.u, extent(bound, 0)), divided(box.v, extent(bound, 1)),
          divided(box.w, extent(bound, 2))};
}

} // namespace wuv_geometry::passes
