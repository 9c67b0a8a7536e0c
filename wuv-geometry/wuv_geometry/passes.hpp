// Point passes: operations that move coordinates (a change of reference system, a custom
// transform), either one point at a time or over whole coordinate arrays at once, and the
// PassManager that pairs one pass of each kind and applies them to points and boxes.
// Passes are immutable once built and shared by handle; every operation here may run on
// any thread, and one pass may serve several threads at once.
#pragma once

#include <memory>
#include <span>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::passes {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

class SinglePointPass {
public:
  virtual ~SinglePointPass() = default;
  virtual void write_readable(wuv::text::Formatter& f) const = 0;
  // True when the pass never moves anything.
  virtual bool is_identity() const = 0;
  virtual wuv::Result<void> apply(Point& point) const = 0;
  // A new pass that undoes this one.
  virtual std::shared_ptr<SinglePointPass> inverse_single() const = 0;
};

class BatchPointPass {
public:
  virtual ~BatchPointPass() = default;
  virtual void write_readable(wuv::text::Formatter& f) const = 0;
  virtual bool is_identity() const = 0;
  // Moves the n points whose coordinates are x[i], y[i], z[i], in place. A failure may
  // leave the arrays partly moved.
  virtual wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                                  std::span<double> z) const = 0;
  virtual std::shared_ptr<BatchPointPass> inverse_batch() const = 0;
};

// Moves nothing, never fails; prints "EmptyPass".
class EmptyPass final : public SinglePointPass, public BatchPointPass {
public:
  void write_readable(wuv::text::Formatter& f) const override;
  bool is_identity() const override { return true; }
  wuv::Result<void> apply(Point& point) const override;
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override;
  std::shared_ptr<SinglePointPass> inverse_single() const override;
  std::shared_ptr<BatchPointPass> inverse_batch() const override;
};

// A default-built manager holds two new EmptyPasses. A manager that moves points between
// reference systems holds a GdalTransformation as its batch pass and an EmptyPass as its
// single pass. REQUIRES: neither handle is null (a null handle panics where used).
struct PassManager {
  std::shared_ptr<BatchPointPass> batch_point_pass = std::make_shared<EmptyPass>();
  std::shared_ptr<SinglePointPass> single_point_pass = std::make_shared<EmptyPass>();
};
WUV_TEXT_RECORD(PassManager, batch_point_pass, single_point_pass)

// The single pass on each point in order, then the batch pass once over the coordinate
// arrays of all points (also when there are none). Stops at the first failure; what was
// moved stays moved.
wuv::Result<void> apply_to_points(const PassManager& manager, std::span<Point> points);

// apply_to_points for one point: the single pass, then one batch call of length one.
wuv::Result<void> apply_to_point(const PassManager& manager, Point& point);

// Unchanged when both passes are identities (the single pass is asked only when the batch
// pass is one). Otherwise moves the origin and the three
// corners origin + u, + v, + w (batch pass first, then the single pass on each) and
// rebuilds the edges from the moved corners.
wuv::Result<void> apply_to_bounding_box(const PassManager& manager, BoundingBox& box);

// The manager of the inverse of each pass.
PassManager inverse(const PassManager& manager);

// The cell vectors of a grid whose index range is `bound` and which covers `box`: the box's
// edges divided by the index extents along i, j and k (the origin plays no part). An axis
// of zero extent gives infinite or NaN components, as IEEE division does.
grids::GridOrientation cell_vectors_from_box(const BoundingBox& box,
                                             const grids::grid_bounds::GridBound& bound) noexcept;

} // namespace wuv_geometry::passes
