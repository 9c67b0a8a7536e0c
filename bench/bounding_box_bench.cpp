// Containment and intersection tests of boxes per second: the per-vertex and per-tile
// predicates of loading conditions, updates and tile selection.
#include <cmath>

#include <benchmark/benchmark.h>

#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

const BoundingBox kAligned{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const double kS = 1 / std::sqrt(2.0);
const BoundingBox kRotated{{0.5, -0.2, 0.3}, {kS, kS, 0}, {-kS, kS, 0}, {0, 0, 1}};

void BM_ContainsPointAxisAligned(benchmark::State& state) {
  const Point p{0.5, 0.25, 0.75};
  for (auto _ : state) benchmark::DoNotOptimize(kAligned.contains_point_axis_aligned(p));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainsPointAxisAligned);

void BM_ContainsPointRotated(benchmark::State& state) {
  const Point p{0.5, 0.25, 0.75};
  for (auto _ : state) benchmark::DoNotOptimize(kRotated.contains_point(p));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainsPointRotated);

void BM_ContainsBox(benchmark::State& state) {
  const BoundingBox inner{{0.25, 0.25, 0.25}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
  for (auto _ : state) benchmark::DoNotOptimize(kAligned.contains(inner));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContainsBox);

void BM_IntersectsAxisAligned(benchmark::State& state) {
  const BoundingBox other{{0.5, 0.5, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (auto _ : state) benchmark::DoNotOptimize(kAligned.intersects(other));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntersectsAxisAligned);

// Non-parallel boxes: the separating-axis test.
void BM_IntersectsRotated(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kAligned.intersects(kRotated));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntersectsRotated);

} // namespace
