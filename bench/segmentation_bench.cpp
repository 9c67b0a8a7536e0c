// Segmentation of a 100 x 100 x 100-node s-grid into its flag-marked cell faces, in cells
// per second: every face marked (the worst case, about six million output points) and only
// the outer faces marked (the usual export of a closed grid).
#include <cstdint>

#include <benchmark/benchmark.h>

#include "wuv_algorithms/segmentation.hpp"
#include "wuv_algorithms/testing/sgrids.hpp"

namespace {

namespace bg = wuv_geometry::buffered_geometry;

constexpr std::int64_t kNodes = 100;
constexpr std::uint32_t kSurfaceBit = 0x10000000;
constexpr double kCells = double(kNodes - 1) * double(kNodes - 1) * double(kNodes - 1);

const bg::BufferedSGrid& all_faces_grid() {
  static const bg::BufferedSGrid sgrid =
      wuv_algorithms::testing::SGridBuilder(kNodes, kNodes, kNodes).flag_all(kSurfaceBit).build();
  return sgrid;
}

const bg::BufferedSGrid& outer_faces_grid() {
  static const bg::BufferedSGrid sgrid = [] {
    wuv_algorithms::testing::SGridBuilder builder(kNodes, kNodes, kNodes);
    const auto outer = [](std::int64_t n) { return n == 0 || n == kNodes - 1; };
    for (std::int64_t k = 0; k < kNodes; ++k)
      for (std::int64_t j = 0; j < kNodes; ++j)
        for (std::int64_t i = 0; i < kNodes; ++i)
          builder.flag(builder.node(i, j, k), outer(i) || outer(j) || outer(k) ? kSurfaceBit : 0);
    return builder.build();
  }();
  return sgrid;
}

void run(benchmark::State& state, const bg::BufferedSGrid& sgrid) {
  for (auto _ : state) {
    auto tin = wuv_algorithms::segmentation::convert_to_mesh(sgrid);
    benchmark::DoNotOptimize(tin);
  }
  state.counters["cells"] =
      benchmark::Counter(kCells, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConvertToMeshAllFaces(benchmark::State& state) { run(state, all_faces_grid()); }
void BM_ConvertToMeshOuterFaces(benchmark::State& state) { run(state, outer_faces_grid()); }

BENCHMARK(BM_ConvertToMeshAllFaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToMeshOuterFaces)->Unit(benchmark::kMillisecond);

} // namespace
