#include "wuv_helper/opentelemetry_helper_export.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <semaphore>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wuv_helper/opentelemetry_test_support.hpp"

namespace wuv_helper::opentelemetry_helper {
namespace {

using testing::Message;
using testing::decode;
using testing::sub;

ExportSpan sample_span() {
  ExportSpan span;
  for (std::size_t i = 0; i < span.trace_id.size(); ++i) span.trace_id[i] = std::uint8_t(0xa0 + i);
  for (std::size_t i = 0; i < span.span_id.size(); ++i) span.span_id[i] = std::uint8_t(0x10 + i);
  span.parent_span_id = {0, 0, 0, 0, 0, 0, 0, 7};
  span.trace_state = "rojo=1";
  span.name = "/WuvFeatureApi/load_feature2";
  span.kind = SpanKind::Server;
  span.start_unix_ns = 1'700'000'000'123'456'789;
  span.end_unix_ns = 1'700'000'000'223'456'789;
  span.attributes = {{"count", std::int64_t(-3)},
                     {"ratio", 0.25},
                     {"ok", true},
                     {"user", std::string("ann")}};
  span.events = {{1'700'000'000'200'000'000, "Mismatched property types",
                  {{"level", std::string("ERROR")}}}};
  span.status = StatusCode::Error;
  return span;
}

std::string bytes_of(std::span<const std::uint8_t> id) {
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

TEST(OtlpEncoding, DecodesBackFieldByField) {
  const ExportSpan span = sample_span();
  const std::vector<Attribute> resource = {{"service.name", std::string("WUV-SERVER")}};
  const std::string body = encode_export_request(std::span(&span, 1), resource, "WUV-SERVER");

  const Message request = decode(body).value();
  ASSERT_EQ(request.count(1), 1u);
  const Message resource_spans = sub(request, 1);
  const Message resource_message = sub(resource_spans, 1);
  const Message key_value = decode(resource_message.bytes(1)).value();
  EXPECT_EQ(key_value.bytes(1), "service.name");
  EXPECT_EQ(sub(key_value, 2).bytes(1), "WUV-SERVER");

  const Message scope_spans = sub(resource_spans, 2);
  EXPECT_EQ(sub(scope_spans, 1).bytes(1), "WUV-SERVER");
  ASSERT_EQ(scope_spans.count(2), 1u);
  const Message s = sub(scope_spans, 2);
  EXPECT_EQ(s.bytes(1), bytes_of(span.trace_id));
  EXPECT_EQ(s.bytes(2), bytes_of(span.span_id));
  EXPECT_EQ(s.bytes(3), "rojo=1");
  EXPECT_EQ(s.bytes(4), bytes_of(span.parent_span_id));
  EXPECT_EQ(s.bytes(5), "/WuvFeatureApi/load_feature2");
  EXPECT_EQ(s.number(6), 2u); // SERVER
  EXPECT_EQ(s.all(7).at(0).wire, 1);
  EXPECT_EQ(s.number(7), 1'700'000'000'123'456'789u);
  EXPECT_EQ(s.number(8), 1'700'000'000'223'456'789u);
  EXPECT_EQ(s.all(16).at(0).wire, 5);
  EXPECT_EQ(s.number(16), 1u);

  const auto attributes = s.all(9);
  ASSERT_EQ(attributes.size(), 4u);
  const Message count = decode(attributes[0].bytes).value();
  EXPECT_EQ(count.bytes(1), "count");
  EXPECT_EQ(sub(count, 2).number(3), std::uint64_t(-3)); // int64 as a two's complement varint
  const Message ratio = decode(attributes[1].bytes).value();
  double d = 0;
  const std::uint64_t bits = sub(ratio, 2).number(4);
  std::memcpy(&d, &bits, sizeof d);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(sub(decode(attributes[2].bytes).value(), 2).number(2), 1u);
  EXPECT_EQ(sub(decode(attributes[3].bytes).value(), 2).bytes(1), "ann");

  const Message event = sub(s, 11);
  EXPECT_EQ(event.number(1), 1'700'000'000'200'000'000u);
  EXPECT_EQ(event.bytes(2), "Mismatched property types");
  EXPECT_EQ(decode(event.bytes(3)).value().bytes(1), "level");
  EXPECT_EQ(sub(s, 15).number(3), 2u); // STATUS_CODE_ERROR
}

TEST(OtlpEncoding, RootSpanHasNoParentAndUnsetStatusIsLeftOut) {
  ExportSpan span = sample_span();
  span.parent_span_id = {};
  span.trace_state.clear();
  span.status = StatusCode::Unset;
  const std::string body = encode_export_request(std::span(&span, 1), {}, "x");
  const Message s = sub(sub(sub(decode(body).value(), 1), 2), 2);
  EXPECT_EQ(s.count(3), 0u);
  EXPECT_EQ(s.count(4), 0u);
  EXPECT_EQ(s.count(15), 0u);
}

TEST(OtlpExporter, SendsTheRequestToTheExportMethod) {
  std::string path;
  std::string body;
  const SpanExporter exporter = make_otlp_exporter(
      [&](std::string_view p, std::string b) {
        path = p;
        body = std::move(b);
        return false;
      },
      {}, "WUV-SERVER");
  const ExportSpan span = sample_span();
  EXPECT_FALSE(exporter(std::span(&span, 1))); // the sender's answer is passed on
  EXPECT_EQ(path, "/opentelemetry.proto.collector.trace.v1.TraceService/Export");
  EXPECT_EQ(body, encode_export_request(std::span(&span, 1), {}, "WUV-SERVER"));
}

TEST(FileExporter, WritesJaegerDocumentsNamedByUnixSeconds) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("wuv-otel-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const SpanExporter exporter = make_file_exporter(dir.string(), "wuv-server", "WUV-SERVER");

  const ExportSpan first = sample_span();
  ExportSpan second = sample_span();
  second.span_id[0] = 0x99;
  second.trace_id[0] = 0x01;
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(exporter(std::span(&first, 1)));
  ASSERT_TRUE(exporter(std::span(&second, 1)));

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  nlohmann::json traces = nlohmann::json::array();
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    ASSERT_THAT(name, ::testing::MatchesRegex("wuv-server-[0-9]+\\.json"));
    EXPECT_GE(std::stoll(name.substr(11)), before);
    std::ifstream in(file);
    const auto document = nlohmann::json::parse(in);
    for (const auto& t : document.at("data")) traces.push_back(t);
  }
  std::filesystem::remove_all(dir);

  // Both exports survive, also when they fell into the same second.
  ASSERT_EQ(traces.size(), 2u);
  const auto& trace = traces[0];
  EXPECT_EQ(trace.at("traceID"), to_hex(first.trace_id));
  EXPECT_EQ(trace.at("processes").at("p1").at("serviceName"), "WUV-SERVER");
  const auto& span = trace.at("spans").at(0);
  EXPECT_EQ(span.at("spanID"), "1011121314151617");
  EXPECT_EQ(span.at("operationName"), "/WuvFeatureApi/load_feature2");
  EXPECT_EQ(span.at("startTime"), 1'700'000'000'123'456);
  EXPECT_EQ(span.at("duration"), 100'000);
  EXPECT_EQ(span.at("processID"), "p1");
  EXPECT_EQ(span.at("flags"), 1);
  EXPECT_EQ(span.at("references"),
            nlohmann::json::parse(R"([{"refType":"CHILD_OF","traceID":")" + to_hex(first.trace_id) +
                                  R"(","spanID":"0000000000000007"}])"));
  EXPECT_EQ(span.at("tags").at(0), nlohmann::json::parse(R"({"key":"count","type":"int64","value":-3})"));
  EXPECT_EQ(span.at("tags").at(3), nlohmann::json::parse(R"({"key":"user","type":"string","value":"ann"})"));
  EXPECT_EQ(span.at("logs").at(0).at("timestamp"), 1'700'000'000'200'000);
  EXPECT_EQ(span.at("logs").at(0).at("fields").at(0),
            nlohmann::json::parse(R"({"key":"event","type":"string","value":"Mismatched property types"})"));
  EXPECT_EQ(traces[1].at("traceID"), to_hex(second.trace_id));
}

TEST(FileExporter, UnwritableDirectoryFailsTheExport) {
  const SpanExporter exporter = make_file_exporter("/nonexistent/wuv-otel", "wuv-server", "WUV-SERVER");
  const ExportSpan span = sample_span();
  EXPECT_FALSE(exporter(std::span(&span, 1)));
}

TEST(BatchSpanProcessor, DropsSpansWhenTheQueueIsFull) {
  std::binary_semaphore entered(0);
  std::binary_semaphore release(0);
  std::atomic<std::size_t> exported{0};
  {
    BatchSpanProcessor processor(
        [&](std::span<const ExportSpan> batch) {
          if (exported.fetch_add(batch.size()) == 0) {
            entered.release();
            release.acquire();
          }
          return true;
        },
        BatchConfig{2, 1, std::chrono::hours(1)});
    processor.on_end(sample_span());
    entered.acquire(); // the export thread now holds the first span
    processor.on_end(sample_span());
    processor.on_end(sample_span());
    processor.on_end(sample_span()); // the queue holds two: dropped
    EXPECT_EQ(processor.dropped(), 1u);
    release.release();
    processor.flush();
    EXPECT_EQ(exported.load(), 3u);
  }
}

TEST(ExportLayer, EventsInsideSpansBecomeSpanEvents) {
  struct Sink {
    std::vector<ExportSpan> spans;
  } sink;
  auto processor = std::make_unique<BatchSpanProcessor>(
      [&](std::span<const ExportSpan> batch) {
        sink.spans.insert(sink.spans.end(), batch.begin(), batch.end());
        return true;
      },
      BatchConfig{});
  BatchSpanProcessor* raw = processor.get();
  wuv::trace::ScopedDispatcher dispatcher(wuv::trace::filter_for_level(wuv::trace::Level::Info), {});
  dispatcher.export_slot().replace(make_export_layer(std::move(processor)));
  {
    auto span = WUV_INFO_SPAN("work").field("rows", std::uint64_t(7)).entered();
    WUV_ERROR("failed {}", 1).field("error", "boom");
  }
  raw->flush(); // the export thread alone touches `sink` until here
  dispatcher.export_slot().replace(nullptr);

  ASSERT_EQ(sink.spans.size(), 1u);
  const ExportSpan& span = sink.spans[0];
  EXPECT_EQ(span.name, "work");
  EXPECT_EQ(span.status, StatusCode::Error);
  EXPECT_THAT(span.attributes,
              ::testing::ElementsAre(Attribute{"rows", std::int64_t(7)},
                                     Attribute{"code.namespace", std::string("wuv")}));
  ASSERT_EQ(span.events.size(), 1u);
  EXPECT_EQ(span.events[0].name, "failed 1");
  EXPECT_THAT(span.events[0].attributes,
              ::testing::ElementsAre(Attribute{"error", std::string("boom")},
                                     Attribute{"level", std::string("ERROR")},
                                     Attribute{"target", std::string("wuv")}));
  EXPECT_GE(span.end_unix_ns, span.start_unix_ns);
  EXPECT_GT(span.start_unix_ns, 0);
}

} // namespace
} // namespace wuv_helper::opentelemetry_helper
