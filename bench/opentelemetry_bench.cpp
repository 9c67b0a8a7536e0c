// The per-call cost of the trace context: the "request" span with a caller's
// traceparent, without trace export and with the export layer mounted, and the
// OTLP encoding of a full batch.
#include <benchmark/benchmark.h>

#include "wuv_helper/opentelemetry_helper.hpp"

namespace {

namespace otel = wuv_helper::opentelemetry_helper;

const otel::HttpHeader kHeaders[] = {
    {"content-type", "application/grpc"},
    {"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"},
    {"tracestate", "rojo=00f067aa0ba902b7"},
};

void run_requests(benchmark::State& state) {
  for (auto _ : state) {
    auto span = otel::request({"POST", "/WuvFeatureApi/load_feature2", "HTTP/2.0", kHeaders});
    benchmark::DoNotOptimize(span);
  }
}

void BM_RequestSpanWithoutExport(benchmark::State& state) {
  wuv::trace::ScopedDispatcher dispatcher(wuv::trace::filter_for_level(wuv::trace::Level::Info), {});
  run_requests(state);
}
BENCHMARK(BM_RequestSpanWithoutExport);

void BM_RequestSpanExported(benchmark::State& state) {
  wuv::trace::ScopedDispatcher dispatcher(wuv::trace::filter_for_level(wuv::trace::Level::Info), {});
  // A queue as large as the run keeps drops out of the measurement.
  otel::BatchConfig config{std::size_t(1) << 22, 512, std::chrono::milliseconds(100)};
  dispatcher.export_slot().replace(otel::make_export_layer(std::make_unique<otel::BatchSpanProcessor>(
      [](std::span<const otel::ExportSpan>) { return true; }, config)));
  run_requests(state);
  dispatcher.export_slot().replace(nullptr);
}
BENCHMARK(BM_RequestSpanExported);

void BM_EncodeBatchOf512(benchmark::State& state) {
  otel::ExportSpan span;
  span.trace_id.fill(7);
  span.span_id.fill(9);
  span.name = "/WuvFeatureApi/load_feature2";
  span.kind = otel::SpanKind::Server;
  span.attributes = {{"method", std::string("POST")}, {"rows", std::int64_t(42)}};
  const std::vector<otel::ExportSpan> batch(512, span);
  const std::vector<otel::Attribute> resource = {{"service.name", std::string("WUV-SERVER")}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(otel::encode_export_request(batch, resource, "WUV-SERVER"));
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_EncodeBatchOf512);

} // namespace
