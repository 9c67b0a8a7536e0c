#include "wuv_helper/opentelemetry_helper.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv_helper/opentelemetry_test_support.hpp"

namespace wuv_helper::opentelemetry_helper {
namespace {

using testing::Collector;
using testing::decode;
using testing::sub;
namespace trace = wuv::trace;

// ---------------------------------------------------------------------------
// The telemetry option

struct SetupCase {
  std::optional<std::string_view> telemetry;
  bool builds_layer;
  std::string_view diagnostics;
  std::optional<std::string_view> endpoint; // asked of the sender factory
};

TEST(SetupOtlp, DecidesOnTheFirstSevenBytes) {
  const SetupCase cases[] = {
      {std::nullopt, false, "", std::nullopt},
      {"", false, "Incompatible opentelemetry setup: ", std::nullopt},
      {"otlp:/", false, "Incompatible opentelemetry setup: otlp:/", std::nullopt},
      {"http://collector:4317", false, "Incompatible opentelemetry setup: http://collector:4317",
       std::nullopt},
      {"OTLP://collector:4317", false, "Incompatible opentelemetry setup: OTLP://collector:4317",
       std::nullopt},
      {"FILE:///tmp", false, "Incompatible opentelemetry setup: FILE:///tmp", std::nullopt},
      {"otlp://collector:4317", true, "SETUP OTLP\n", "http://collector:4317"},
      {"otlp://a/otlp://b", true, "SETUP OTLP\n", "http://a/http://b"},
      {"file://", true, "", std::nullopt},
      {"file:///var/tmp/traces", true, "", std::nullopt},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(std::string(c.telemetry.value_or("<absent>")));
    std::ostringstream diagnostics;
    std::optional<std::string> endpoint;
    SetupOptions options;
    options.diagnostics = &diagnostics;
    options.make_otlp_sender = [&](std::string_view e) -> std::expected<OtlpSender, std::string> {
      endpoint = std::string(e);
      return [](std::string_view, std::string) { return true; };
    };
    const auto layer = setup_otlp(c.telemetry, "WUV-SERVER", std::move(options));
    EXPECT_EQ(layer != nullptr, c.builds_layer);
    EXPECT_EQ(diagnostics.str(), c.diagnostics);
    EXPECT_EQ(endpoint, c.endpoint ? std::optional<std::string>(*c.endpoint) : std::nullopt);
  }
}

TEST(SetupOtlp, EndpointWithoutHostStopsStartUp) {
  for (const std::string_view value : {"otlp://", "otlp://:4317", "otlp://h:0", "otlp://h:x"}) {
    SCOPED_TRACE(value);
    std::ostringstream diagnostics;
    SetupOptions options;
    options.diagnostics = &diagnostics;
    options.make_otlp_sender = [](std::string_view) -> std::expected<OtlpSender, std::string> {
      return [](std::string_view, std::string) { return true; };
    };
    try {
      (void)setup_otlp(value, "WUV-SERVER", std::move(options));
      ADD_FAILURE() << "no panic";
    } catch (const wuv::Panic& panic) {
      EXPECT_THAT(panic.message, ::testing::StartsWith("Can build exporter: invalid endpoint"));
    }
    EXPECT_EQ(diagnostics.str(), "SETUP OTLP\n");
  }
}

TEST(SetupOtlp, FailingTransportStopsStartUpWithItsError) {
  std::ostringstream diagnostics;
  SetupOptions options;
  options.diagnostics = &diagnostics;
  options.make_otlp_sender = [](std::string_view) -> std::expected<OtlpSender, std::string> {
    return std::unexpected(std::string("no route"));
  };
  try {
    (void)setup_otlp("otlp://h:4317", "WUV-SERVER", std::move(options));
    ADD_FAILURE() << "no panic";
  } catch (const wuv::Panic& panic) {
    EXPECT_EQ(panic.message, "Can build exporter: no route");
  }
}

TEST(SetupOtlp, OtlpExportCarriesServiceNameAsResourceAndScope) {
  Collector collector;
  SetupOptions options;
  std::ostringstream diagnostics;
  options.diagnostics = &diagnostics;
  options.make_otlp_sender = [&](std::string_view) -> std::expected<OtlpSender, std::string> {
    return collector.sender();
  };
  options.batch = BatchConfig{2048, 1, std::chrono::milliseconds(1)};
  auto layer = setup_otlp("otlp://collector:4317", "WUV-SERVER", std::move(options));
  ASSERT_NE(layer, nullptr);

  trace::ScopedDispatcher dispatcher(trace::filter_for_level(trace::Level::Info), {});
  dispatcher.export_slot().replace(std::move(layer));
  { auto span = WUV_INFO_SPAN("load").field("count", 3).entered(); }
  ASSERT_TRUE(collector.wait_for_bodies(1));
  dispatcher.export_slot().replace(nullptr);

  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(collector.paths.front(), "/opentelemetry.proto.collector.trace.v1.TraceService/Export");
  const auto request = decode(collector.bodies.front()).value();
  const auto resource_spans = sub(request, 1);
  const auto resource = sub(resource_spans, 1);
  const auto first_attribute = decode(resource.all(1).at(0).bytes).value();
  EXPECT_EQ(first_attribute.bytes(1), "service.name");
  EXPECT_EQ(sub(first_attribute, 2).bytes(1), "WUV-SERVER");
  const auto scope_spans = sub(resource_spans, 2);
  EXPECT_EQ(sub(scope_spans, 1).bytes(1), "WUV-SERVER");
  EXPECT_EQ(sub(scope_spans, 1).count(2), 0u); // no version
  EXPECT_EQ(sub(scope_spans, 2).bytes(5), "load");
}

// ---------------------------------------------------------------------------
// traceparent and tracestate

constexpr std::string_view kTraceHex = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr std::string_view kSpanHex = "00f067aa0ba902b7";

TEST(TraceParent, FollowsTheW3CRules) {
  struct Case {
    std::string value;
    bool valid;
    bool sampled;
  };
  const std::string ids = std::string(kTraceHex) + "-" + std::string(kSpanHex);
  const Case cases[] = {
      {"00-" + ids + "-01", true, true},
      {"00-" + ids + "-00", true, false},
      {"00-" + ids + "-02", true, false},
      {"00-" + ids + "-03", false, false},
      {"00-" + ids + "-ff", false, false},
      {"01-" + ids + "-03", true, true},             // later versions allow more flags
      {"01-" + ids + "-01-extra", true, true},       // and more parts
      {"00-" + ids + "-01-extra", false, false},     // version 00 has exactly 4 parts
      {"ff-" + ids + "-01", false, false},
      {"FE-" + ids + "-01", true, true},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-" + std::string(kSpanHex) + "-01", false, false},
      {"00-" + std::string(kTraceHex) + "-00F067AA0BA902B7-01", false, false},
      {"00-00000000000000000000000000000000-" + std::string(kSpanHex) + "-01", false, false},
      {"00-" + std::string(kTraceHex) + "-0000000000000000-01", false, false},
      {"00-" + ids, false, false},                    // 3 parts
      {"0-" + ids + "-01", false, false},             // version of one digit
      {"000-" + ids + "-01", false, false},
      {"00-" + std::string(kTraceHex) + "0-" + std::string(kSpanHex) + "-01", false, false},
      {"00-" + std::string(kTraceHex.substr(1)) + "-" + std::string(kSpanHex) + "-01", false, false},
      {"00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex) + "0-01", false, false},
      {"00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex.substr(1)) + "-01", false, false},
      {"00-" + ids + "-1", false, false},
      {"00-" + ids + "-001", false, false},
      {"00-" + ids + "-0g", false, false},
      {"00-" + ids + "-01\x7f", false, false}, // not visible ASCII
      {"00-" + ids + "-01 ", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto context = parse_traceparent(c.value);
    ASSERT_EQ(context.has_value(), c.valid);
    if (!context) continue;
    EXPECT_EQ(to_hex(context->trace_id), kTraceHex);
    EXPECT_EQ(to_hex(context->span_id), kSpanHex);
    EXPECT_EQ(context->sampled, c.sampled);
  }
}

TEST(TraceState, ParsesListsAndRefusesMalformedOnes) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"", ""},
      {"rojo=00f067aa0ba902b7", "rojo=00f067aa0ba902b7"},
      {"rojo=1 , congo=t61rcWkgMzE,,", "rojo=1,congo=t61rcWkgMzE"},
      {"tenant1@vendor=v", "tenant1@vendor=v"},
      {"Rojo=1", std::nullopt},        // upper-case key
      {"rojo", std::nullopt},          // no "="
      {"rojo=", std::nullopt},         // empty value
      {"rojo=a=b", std::nullopt},      // "=" in the value
      {"rojo=1,rojo=2", std::nullopt}, // duplicate key
      {"1rojo=1", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto parsed = parse_tracestate(input);
    EXPECT_EQ(parsed, expected ? std::optional<std::string>(*expected) : std::nullopt);
  }
  std::string too_many;
  for (int i = 0; i < 33; ++i) too_many += fmt::format("k{}=v,", i);
  EXPECT_EQ(parse_tracestate(too_many), std::nullopt);
}

TEST(TraceParent, InvalidTraceStateLeavesTheParentWithEmptyState) {
  const std::string parent = "00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex) + "-01";
  const HttpHeader good[] = {{"traceparent", parent}, {"TraceState", "rojo=1"}};
  EXPECT_EQ(extract_remote_context(good).value().trace_state, "rojo=1");
  const HttpHeader bad[] = {{"traceparent", parent}, {"tracestate", "Rojo"}};
  const auto context = extract_remote_context(bad);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->trace_state, "");
  EXPECT_EQ(to_hex(context->trace_id), kTraceHex);
}

TEST(UriPath, KeepsThePathWithoutQuery) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/WuvFeatureApi/load_feature2", "/WuvFeatureApi/load_feature2"},
      {"http://host:50051/WuvFeatureApi/load_feature2?x=1", "/WuvFeatureApi/load_feature2"},
      {"/a?b", "/a"},
      {"http://host:50051", std::nullopt},
      {"http://host?x", std::nullopt},
      {"*", std::nullopt},
      {"host:443", std::nullopt},
  };
  for (const auto& [uri, path] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(uri_path(uri), path);
  }
}

// ---------------------------------------------------------------------------
// The request span

struct ClosedSpan {
  std::string name;
  std::string target;
  std::vector<std::string> fields; // name=value
};

struct RecordingLayer final : trace::Layer {
  std::vector<ClosedSpan>* out;
  explicit RecordingLayer(std::vector<ClosedSpan>* sink) : out(sink) {}
  void on_event(const trace::Event&, trace::SpanChain) override {}
  void on_span_close(const trace::SpanData& span) override {
    ClosedSpan closed{std::string(span.name()), std::string(span.target()), {}};
    for (const trace::Field& f : span.fields) {
      std::string text(f.name);
      text += '=';
      trace::append_field_value(text, f.value);
      closed.fields.push_back(std::move(text));
    }
    out->push_back(std::move(closed));
  }
};

TEST(Request, SpanCarriesTheCallFieldsInOrder) {
  std::vector<ClosedSpan> closed;
  std::vector<std::unique_ptr<trace::Layer>> layers;
  layers.push_back(std::make_unique<RecordingLayer>(&closed));
  trace::ScopedDispatcher dispatcher(trace::filter_for_level(trace::Level::Info), std::move(layers));

  const std::string parent = "00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex) + "-01";
  const HttpHeader with_parent[] = {{"traceparent", parent}};
  const HttpHeader upper_case[] = {{"traceparent", "00-4BF92F3577B34DA6A3CE929D0E0E4736-" +
                                                       std::string(kSpanHex) + "-01"}};
  (void)request({"POST", "/WuvFeatureApi/load_feature2", "HTTP/2.0", with_parent});
  (void)request({"POST", "/WuvFeatureApi/load_feature2", "HTTP/2.0", upper_case});
  (void)request({"GET", "*", "HTTP/1.1", {}});

  ASSERT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed[0].name, "request");
  EXPECT_EQ(closed[0].target, "wuv_helper::opentelemetry_helper");
  EXPECT_THAT(closed[0].fields,
              ::testing::ElementsAre("method=POST", "uri=/WuvFeatureApi/load_feature2",
                                     "version=HTTP/2.0", "otel.kind=Server",
                                     "otel.name=/WuvFeatureApi/load_feature2",
                                     "trace_id=4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_EQ(closed[1].fields.back(), "trace_id=00000000000000000000000000000000");
  EXPECT_THAT(closed[2].fields,
              ::testing::ElementsAre("method=GET", "uri=*", "version=HTTP/1.1", "otel.kind=Server",
                                     "trace_id=00000000000000000000000000000000"));
}

TEST(Request, DisabledByTheFilterGivesANullSpan) {
  trace::ScopedDispatcher dispatcher(trace::filter_for_level(trace::Level::Warn), {});
  EXPECT_TRUE(request({"POST", "/a/b", "HTTP/2.0", {}}).is_null());
}

TEST(Request, ExportedServerSpanContinuesTheCallersTrace) {
  Collector collector;
  auto processor = std::make_unique<BatchSpanProcessor>(collector.exporter(), BatchConfig{});
  BatchSpanProcessor* raw = processor.get();
  trace::ScopedDispatcher dispatcher(trace::filter_for_level(trace::Level::Info), {});
  dispatcher.export_slot().replace(make_export_layer(std::move(processor)));

  const std::string sampled = "00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex) + "-01";
  const std::string unsampled = "00-" + std::string(kTraceHex) + "-" + std::string(kSpanHex) + "-00";
  const HttpHeader headers[] = {{"traceparent", sampled}, {"tracestate", "rojo=1"}};
  const HttpHeader unsampled_headers[] = {{"traceparent", unsampled}};
  {
    auto call = request({"POST", "/WuvFeatureApi/load_feature2", "HTTP/2.0", headers}).entered();
    auto inner = WUV_INFO_SPAN("inner").entered();
  }
  { auto call = request({"POST", "/WuvFeatureApi/other", "HTTP/2.0", unsampled_headers}).entered(); }
  { auto call = request({"POST", "/WuvFeatureApi/root", "HTTP/2.0", {}}).entered(); }
  raw->flush();
  dispatcher.export_slot().replace(nullptr);

  std::lock_guard lock(collector.mutex);
  ASSERT_EQ(collector.spans.size(), 3u); // the unsampled call is not exported
  const ExportSpan& inner = collector.spans[0];
  const ExportSpan& server = collector.spans[1];
  const ExportSpan& root = collector.spans[2];
  EXPECT_EQ(server.name, "/WuvFeatureApi/load_feature2");
  EXPECT_EQ(server.kind, SpanKind::Server);
  EXPECT_EQ(to_hex(server.trace_id), kTraceHex);
  EXPECT_EQ(to_hex(server.parent_span_id), kSpanHex);
  EXPECT_EQ(server.trace_state, "rojo=1");
  EXPECT_TRUE(server.sampled);
  EXPECT_EQ(inner.name, "inner");
  EXPECT_EQ(inner.kind, SpanKind::Internal);
  EXPECT_EQ(inner.trace_id, server.trace_id);
  EXPECT_EQ(inner.parent_span_id, server.span_id);
  EXPECT_EQ(root.name, "/WuvFeatureApi/root");
  EXPECT_TRUE(is_zero(root.parent_span_id));
  EXPECT_NE(to_hex(root.trace_id), kTraceHex);
}

} // namespace
} // namespace wuv_helper::opentelemetry_helper
