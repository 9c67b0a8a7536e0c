// The trace export pipeline behind the logging facility: a layer that turns
// closed logging spans into exported spans, a batch processor that queues them
// for one export thread, and the two exporters (OTLP protobuf handed to an
// injected sender, and JSON trace files in the Jaeger layout).
//
// Thread-safety: the layer and the processor's `on_end` may be called from any
// thread; only the export thread calls an exporter. Encoding functions are pure.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "wuv/trace.hpp"

namespace wuv_helper::opentelemetry_helper {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

bool is_zero(std::span<const std::uint8_t> id) noexcept;
// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> id);

// The identity of a span as it travels between processes.
struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  bool sampled = false;
  std::string trace_state; // the W3C list as text, empty when there is none
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

// Values as in the OTLP span kind enumeration.
enum class SpanKind : std::uint8_t { Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };
enum class StatusCode : std::uint8_t { Unset = 0, Ok = 1, Error = 2 };

using AttributeValue = std::variant<std::int64_t, double, bool, std::string>;
struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct SpanEventRecord {
  std::int64_t time_unix_ns = 0;
  std::string name;
  std::vector<Attribute> attributes;
};

// A finished span, ready for an exporter.
struct ExportSpan {
  TraceId trace_id{};
  SpanId span_id{};
  SpanId parent_span_id{}; // all zero for a root
  std::string trace_state;
  bool sampled = true;
  std::string name;
  SpanKind kind = SpanKind::Internal;
  std::int64_t start_unix_ns = 0;
  std::int64_t end_unix_ns = 0;
  std::vector<Attribute> attributes;
  std::vector<SpanEventRecord> events;
  StatusCode status = StatusCode::Unset;
  std::string status_message;
};

// ---------------------------------------------------------------------------
// OTLP

inline constexpr std::string_view kOtlpExportPath =
    "/opentelemetry.proto.collector.trace.v1.TraceService/Export";

// The protobuf bytes of an ExportTraceServiceRequest with one resource and one
// instrumentation scope (name only) holding `spans`.
std::string encode_export_request(std::span<const ExportSpan> spans,
                                  std::span<const Attribute> resource_attributes,
                                  std::string_view scope_name);

// Sends one unary Export call with `body` (the protobuf message, not yet
// framed) to `path`; true when the collector answered with status OK.
using OtlpSender = std::function<bool(std::string_view path, std::string body)>;

// Exports one batch; false when the batch was lost.
using SpanExporter = std::function<bool(std::span<const ExportSpan> spans)>;

SpanExporter make_otlp_exporter(OtlpSender sender, std::vector<Attribute> resource_attributes,
                                std::string scope_name);

// ---------------------------------------------------------------------------
// Trace files

// Writes each batch as one Jaeger-layout JSON document (one `data` entry per
// trace, its spans under process "p1" named `service_name`) into
// `<directory>/<file_prefix>-<unix seconds>.json` (a bare file name when
// `directory` is empty). A second batch within the same second
// is merged into the existing document, so no span is lost.
SpanExporter make_file_exporter(std::string directory, std::string file_prefix,
                                std::string service_name);

// ---------------------------------------------------------------------------
// Batching

struct BatchConfig {
  std::size_t max_queue_size = 2048;        // spans beyond it are dropped
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
};

// The defaults, overridden by OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY
// (milliseconds) and OTEL_BSP_MAX_EXPORT_BATCH_SIZE when they hold positive
// integers.
BatchConfig batch_config_from_env();

// A bounded queue drained by one export thread, which runs with tracing
// suppressed so that its own failures are not exported again. Spans still
// queued when it is destroyed are lost.
class BatchSpanProcessor {
public:
  BatchSpanProcessor(SpanExporter exporter, BatchConfig config);
  ~BatchSpanProcessor();
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  // Queues the span, or drops it when the queue is full. Never blocks on I/O.
  void on_end(ExportSpan span);
  // Waits until everything queued before the call has been handed to the
  // exporter.
  void flush();
  std::uint64_t dropped() const;

private:
  void run();

  SpanExporter exporter_;
  BatchConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the export thread waits here
  std::condition_variable flushed_;   // `flush` callers wait here
  std::deque<ExportSpan> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flush_requested_ = 0; // generations of flush requests
  std::uint64_t flush_done_ = 0;
  bool stop_ = false;
  std::thread thread_; // last: starts once the rest is ready
};

// ---------------------------------------------------------------------------
// The layer

// The export data of one logging span, kept in its `extension` slot: its ids
// (assigned when first needed) and the events recorded inside it.
struct SpanExportState final : wuv::trace::SpanExtension {
  SpanContext context;
  SpanId parent_span_id{};
  std::mutex mutex; // guards the fields below
  std::vector<SpanEventRecord> events;
  bool had_error = false;
};

// The span's export state, created with fresh ids on first use: the trace id
// and sampling decision come from the parent's state, a new trace (sampled)
// starts at a root.
SpanExportState& export_state(const wuv::trace::SpanData& span);

// Makes `remote` the parent of `span` for export. Only before anything else
// has read the span's ids; false when they were already fixed.
bool set_remote_parent(const wuv::trace::SpanData& span, const SpanContext& remote);

// The bridge from logging spans: span name or its `otel.name` field, kind from
// `otel.kind`, other fields as attributes plus `code.namespace`, events inside
// a span as span events (an ERROR event marks the span's status as error).
// Spans whose trace is not sampled are not exported.
std::unique_ptr<wuv::trace::Layer> make_export_layer(std::unique_ptr<BatchSpanProcessor> processor);

} // namespace wuv_helper::opentelemetry_helper
