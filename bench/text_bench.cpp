// Printing a nested record into a reused buffer, plain and alternate: the cost that every
// logged request body pays.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wuv/text.hpp"

namespace {

struct BenchPoint {
  double x = 0;
  double y = 0;
  double z = 0;
};
WUV_TEXT_RECORD(BenchPoint, x, y, z)

enum class BenchKind { Outer, Inner };
WUV_TEXT_ENUM(BenchKind, Outer, Inner)

struct BenchPolygon {
  std::int64_t id = 0;
  BenchKind kind = BenchKind::Outer;
  std::string name;
  std::vector<BenchPoint> ring;
  std::optional<std::string> comment;
};
WUV_TEXT_RECORD(BenchPolygon, id, kind, name, ring, comment)

struct BenchRequest {
  std::string user;
  std::vector<BenchPolygon> polygons;
  std::map<std::string, std::int32_t> attributes;
};
WUV_TEXT_RECORD(BenchRequest, user, polygons, attributes)

BenchRequest make_request() {
  BenchRequest request{"modeler \"one\"", {}, {{"depth", 3}, {"layer", 12}}};
  for (int p = 0; p < 4; ++p) {
    BenchPolygon polygon{p, p % 2 ? BenchKind::Inner : BenchKind::Outer, "polygon", {}, std::nullopt};
    if (p == 0) polygon.comment = "first";
    for (int i = 0; i < 8; ++i)
      polygon.ring.push_back({1000.25 * i, -0.5 * i + p, 1e-3 * i});
    request.polygons.push_back(polygon);
  }
  return request;
}

void print_request(benchmark::State& state, bool alternate) {
  const BenchRequest request = make_request();
  fmt::memory_buffer out;
  wuv::text::Options options;
  options.alternate = alternate;
  for (auto _ : state) {
    out.clear();
    wuv::text::write(out, request, options);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_ReadableTextPlain(benchmark::State& state) { print_request(state, false); }
void BM_ReadableTextAlternate(benchmark::State& state) { print_request(state, true); }

BENCHMARK(BM_ReadableTextPlain);
BENCHMARK(BM_ReadableTextAlternate);

} // namespace
