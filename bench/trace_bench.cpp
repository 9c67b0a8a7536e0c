// Costs of the logging call sites: disabled by the global level, disabled by a
// target directive (cached interest), enabled into a layer that drops
// everything, enabled through the console formatting into a writer that drops
// the line, and opening spans.
#include <benchmark/benchmark.h>

#include <string>

#include "wuv/trace.hpp"
#include "wuv/trace_console.hpp"

namespace wuv_trace_bench {

inline constexpr std::string_view kLogTarget = "wuv_helper::trace_bench";

using namespace wuv::trace;

struct NullLayer final : Layer {
  void on_event(const Event& event, SpanChain) override { benchmark::DoNotOptimize(event.message.data()); }
};

std::vector<std::unique_ptr<Layer>> null_layers() {
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(std::make_unique<NullLayer>());
  return layers;
}

std::vector<std::unique_ptr<Layer>> console_to_nowhere() {
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(make_console_layer(ConsoleOptions{[](std::string_view line) {
                                                        benchmark::DoNotOptimize(line.data());
                                                      },
                                                      true}));
  return layers;
}

Filter filter(std::string_view text) { return parse_filter(text).value(); }

const std::string kText = "a text longer than the small-string buffer";

void BM_DisabledByLevel(benchmark::State& state) {
  ScopedDispatcher scope(filter("error"), null_layers());
  std::int64_t i = 0;
  for (auto _ : state) {
    WUV_TRACE("value {} of {}", i, kText).field("index", i).field("text", kText);
    ++i;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledByLevel);

void BM_DisabledByTargetDirective(benchmark::State& state) {
  // TRACE passes the global maximum (another target wants it) but not this
  // call site's cached interest.
  ScopedDispatcher scope(filter("error,wuv_server=trace"), null_layers());
  std::int64_t i = 0;
  for (auto _ : state) {
    WUV_TRACE("value {} of {}", i, kText).field("index", i).field("text", kText);
    ++i;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledByTargetDirective);

void BM_EnabledIntoNullLayer(benchmark::State& state) {
  ScopedDispatcher scope(filter("info"), null_layers());
  std::int64_t i = 0;
  for (auto _ : state) {
    WUV_INFO("value {} of {}", i, kText).field("index", i).field("text", kText);
    ++i;
  }
}
BENCHMARK(BM_EnabledIntoNullLayer);

void BM_EnabledThroughConsoleIntoNullWriter(benchmark::State& state) {
  ScopedDispatcher scope(filter("info"), console_to_nowhere());
  const SpanGuard guard = WUV_INFO_SPAN("request").field("method", "POST").entered();
  std::int64_t i = 0;
  for (auto _ : state) {
    WUV_INFO("value {} of {}", i, kText).field("index", i).field("text", kText);
    ++i;
  }
}
BENCHMARK(BM_EnabledThroughConsoleIntoNullWriter);

void BM_DisabledSpan(benchmark::State& state) {
  ScopedDispatcher scope(filter("error"), null_layers());
  for (auto _ : state) {
    const SpanGuard guard = WUV_INFO_SPAN("check").entered();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledSpan);

void BM_EnabledSpanEntered(benchmark::State& state) {
  ScopedDispatcher scope(filter("info"), null_layers());
  for (auto _ : state) {
    const SpanGuard guard = WUV_INFO_SPAN("check").entered();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EnabledSpanEntered);

void BM_EnabledSpanEnteredThreads(benchmark::State& state) {
  static ScopedDispatcher* scope = nullptr;
  if (state.thread_index() == 0) scope = new ScopedDispatcher(filter("info"), null_layers());
  for (auto _ : state) {
    const SpanGuard guard = WUV_INFO_SPAN("check").entered();
    benchmark::ClobberMemory();
  }
  if (state.thread_index() == 0) {
    delete scope;
    scope = nullptr;
  }
}
BENCHMARK(BM_EnabledSpanEnteredThreads)->Threads(1)->Threads(4)->Threads(16);

} // namespace wuv_trace_bench
