// Concave hull of a large plan-view point set: the footprint computation the hull service
// runs for big point sets and meshes.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "wuv_geometry/concave_hull.hpp"

namespace {

using wuv_geometry::concave_hull::Point2;

// Fixed seed and a bit-exact conversion, so every run hulls the same points.
std::vector<Point2> scattered_points(std::size_t n) {
  std::mt19937_64 rng(20240607);
  const auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  std::vector<Point2> points(n);
  for (Point2& p : points) p = {1000 * unit(), 1000 * unit()};
  return points;
}

void BM_ConcaveHull(benchmark::State& state) {
  const std::vector<Point2> points = scattered_points(static_cast<std::size_t>(state.range(0)));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  std::uint64_t used_k = 0;
  std::size_t ring_size = 0;
  for (auto _ : state) {
    auto hull = wuv_geometry::concave_hull::compute_concave_hull(points, k, 1);
    if (!hull) {
      state.SkipWithError("no hull");
      break;
    }
    used_k = hull->k;
    ring_size = hull->ring.size();
    benchmark::DoNotOptimize(hull);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["k"] = static_cast<double>(used_k);
  state.counters["ring"] = static_cast<double>(ring_size);
}
BENCHMARK(BM_ConcaveHull)->Args({100'000, 3})->Args({100'000, 20})->Unit(benchmark::kMillisecond);

} // namespace
