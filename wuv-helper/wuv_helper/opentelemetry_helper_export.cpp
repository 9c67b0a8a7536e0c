#include "wuv_helper/opentelemetry_helper_export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wuv_helper::opentelemetry_helper {

bool is_zero(std::span<const std::uint8_t> id) noexcept {
  return std::ranges::all_of(id, [](std::uint8_t b) { return b == 0; });
}

std::string to_hex(std::span<const std::uint8_t> id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(id.size() * 2);
  for (const std::uint8_t b : id) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// ---------------------------------------------------------------------------
// OTLP encoding (protobuf wire format written by hand)

namespace {

enum class Wire : std::uint8_t { Varint = 0, Fixed64 = 1, Len = 2, Fixed32 = 5 };

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += char((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += char(value);
}

void put_tag(std::string& out, std::uint32_t field, Wire wire) {
  put_varint(out, (std::uint64_t(field) << 3) | std::uint64_t(wire));
}

void put_bytes(std::string& out, std::uint32_t field, std::string_view bytes) {
  put_tag(out, field, Wire::Len);
  put_varint(out, bytes.size());
  out += bytes;
}

void put_bytes(std::string& out, std::uint32_t field, std::span<const std::uint8_t> bytes) {
  put_bytes(out, field, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void put_fixed(std::string& out, std::uint32_t field, std::uint64_t value, int size) {
  put_tag(out, field, size == 8 ? Wire::Fixed64 : Wire::Fixed32);
  for (int i = 0; i < size; ++i) out += char((value >> (8 * i)) & 0xff);
}

std::string any_value(const AttributeValue& value) {
  std::string out;
  switch (value.index()) {
  case 0: put_tag(out, 3, Wire::Varint); put_varint(out, std::uint64_t(std::get<0>(value))); break;
  case 1: {
    std::uint64_t bits = 0;
    const double d = std::get<1>(value);
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    put_fixed(out, 4, bits, 8);
    break;
  }
  case 2: put_tag(out, 2, Wire::Varint); put_varint(out, std::get<2>(value) ? 1 : 0); break;
  case 3: put_bytes(out, 1, std::string_view(std::get<3>(value))); break;
  default: break;
  }
  return out;
}

void put_attributes(std::string& out, std::uint32_t field, std::span<const Attribute> attributes) {
  for (const Attribute& a : attributes) {
    std::string kv;
    put_bytes(kv, 1, std::string_view(a.key));
    put_bytes(kv, 2, std::string_view(any_value(a.value)));
    put_bytes(out, field, std::string_view(kv));
  }
}

std::string encode_span(const ExportSpan& span) {
  std::string out;
  put_bytes(out, 1, span.trace_id);
  put_bytes(out, 2, span.span_id);
  if (!span.trace_state.empty()) put_bytes(out, 3, std::string_view(span.trace_state));
  if (!is_zero(span.parent_span_id)) put_bytes(out, 4, span.parent_span_id);
  put_bytes(out, 5, std::string_view(span.name));
  put_tag(out, 6, Wire::Varint);
  put_varint(out, std::uint64_t(span.kind));
  put_fixed(out, 7, std::uint64_t(std::max<std::int64_t>(span.start_unix_ns, 0)), 8);
  put_fixed(out, 8, std::uint64_t(std::max<std::int64_t>(span.end_unix_ns, 0)), 8);
  put_attributes(out, 9, span.attributes);
  for (const SpanEventRecord& e : span.events) {
    std::string event;
    put_fixed(event, 1, std::uint64_t(std::max<std::int64_t>(e.time_unix_ns, 0)), 8);
    put_bytes(event, 2, std::string_view(e.name));
    put_attributes(event, 3, e.attributes);
    put_bytes(out, 11, std::string_view(event));
  }
  if (span.status != StatusCode::Unset) {
    std::string status;
    if (!span.status_message.empty()) put_bytes(status, 2, std::string_view(span.status_message));
    put_tag(status, 3, Wire::Varint);
    put_varint(status, std::uint64_t(span.status));
    put_bytes(out, 15, std::string_view(status));
  }
  put_fixed(out, 16, span.sampled ? 1 : 0, 4);
  return out;
}

} // namespace

std::string encode_export_request(std::span<const ExportSpan> spans,
                                  std::span<const Attribute> resource_attributes,
                                  std::string_view scope_name) {
  std::string resource;
  put_attributes(resource, 1, resource_attributes);
  std::string scope;
  put_bytes(scope, 1, scope_name);
  std::string scope_spans;
  put_bytes(scope_spans, 1, std::string_view(scope));
  for (const ExportSpan& span : spans) put_bytes(scope_spans, 2, std::string_view(encode_span(span)));
  std::string resource_spans;
  put_bytes(resource_spans, 1, std::string_view(resource));
  put_bytes(resource_spans, 2, std::string_view(scope_spans));
  std::string request;
  put_bytes(request, 1, std::string_view(resource_spans));
  return request;
}

SpanExporter make_otlp_exporter(OtlpSender sender, std::vector<Attribute> resource_attributes,
                                std::string scope_name) {
  return [sender = std::move(sender), resource = std::move(resource_attributes),
          scope = std::move(scope_name)](std::span<const ExportSpan> spans) {
    return sender(kOtlpExportPath, encode_export_request(spans, resource, scope));
  };
}

// ---------------------------------------------------------------------------
// Jaeger-layout trace files

namespace {

using nlohmann::json;

std::int64_t micros(std::int64_t unix_ns) { return unix_ns / 1000; }

json jaeger_tag(std::string_view key, const AttributeValue& value) {
  json tag = {{"key", key}};
  switch (value.index()) {
  case 0: tag["type"] = "int64"; tag["value"] = std::get<0>(value); break;
  case 1: {
    const double d = std::get<1>(value);
    // JSON has no NaN or infinities: such values travel as text.
    if (std::isfinite(d)) {
      tag["type"] = "float64";
      tag["value"] = d;
    } else {
      tag["type"] = "string";
      tag["value"] = fmt::format("{}", d);
    }
    break;
  }
  case 2: tag["type"] = "bool"; tag["value"] = std::get<2>(value); break;
  case 3: tag["type"] = "string"; tag["value"] = std::get<3>(value); break;
  default: break;
  }
  return tag;
}

std::string_view kind_tag(SpanKind kind) {
  switch (kind) {
  case SpanKind::Server: return "server";
  case SpanKind::Client: return "client";
  case SpanKind::Producer: return "producer";
  case SpanKind::Consumer: return "consumer";
  case SpanKind::Internal: break;
  }
  return "internal";
}

json jaeger_span(const ExportSpan& span) {
  const std::string trace_id = to_hex(span.trace_id);
  json references = json::array();
  if (!is_zero(span.parent_span_id)) {
    references.push_back(
        {{"refType", "CHILD_OF"}, {"traceID", trace_id}, {"spanID", to_hex(span.parent_span_id)}});
  }
  json tags = json::array();
  for (const Attribute& a : span.attributes) tags.push_back(jaeger_tag(a.key, a.value));
  tags.push_back(jaeger_tag("span.kind", std::string(kind_tag(span.kind))));
  if (span.status == StatusCode::Error) {
    tags.push_back(jaeger_tag("otel.status_code", std::string("ERROR")));
    tags.push_back(jaeger_tag("error", true));
  }
  json logs = json::array();
  for (const SpanEventRecord& e : span.events) {
    json fields = json::array();
    fields.push_back(jaeger_tag("event", e.name));
    for (const Attribute& a : e.attributes) fields.push_back(jaeger_tag(a.key, a.value));
    logs.push_back({{"timestamp", micros(e.time_unix_ns)}, {"fields", std::move(fields)}});
  }
  return {{"traceID", trace_id},
          {"spanID", to_hex(span.span_id)},
          {"flags", span.sampled ? 1 : 0},
          {"operationName", span.name},
          {"references", std::move(references)},
          {"startTime", micros(span.start_unix_ns)},
          {"duration", std::max<std::int64_t>(micros(span.end_unix_ns) - micros(span.start_unix_ns), 0)},
          {"tags", std::move(tags)},
          {"logs", std::move(logs)},
          {"processID", "p1"}};
}

json process_table(std::string_view service_name) {
  return {{"p1", {{"serviceName", service_name}, {"tags", json::array()}}}};
}

// Adds each span to the trace entry with its id, appending new entries.
void add_spans(json& data, std::span<const ExportSpan> spans, std::string_view service_name) {
  for (const ExportSpan& span : spans) {
    const std::string trace_id = to_hex(span.trace_id);
    auto entry = std::ranges::find_if(data, [&](const json& t) {
      return t.is_object() && t.value("traceID", std::string()) == trace_id;
    });
    if (entry == data.end()) {
      data.push_back({{"traceID", trace_id},
                      {"spans", json::array()},
                      {"processes", process_table(service_name)}});
      entry = data.end() - 1;
    }
    json& list = (*entry)["spans"];
    if (!list.is_array()) list = json::array();
    list.push_back(jaeger_span(span));
  }
}

} // namespace

SpanExporter make_file_exporter(std::string directory, std::string file_prefix,
                                std::string service_name) {
  return [directory = std::move(directory), prefix = std::move(file_prefix),
          service = std::move(service_name)](std::span<const ExportSpan> spans) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::filesystem::path path =
        std::filesystem::path(directory) / fmt::format("{}-{}.json", prefix, seconds);
    json document;
    {
      std::ifstream in(path, std::ios::binary);
      if (in) document = json::parse(in, nullptr, /*allow_exceptions=*/false);
    }
    if (!document.is_object() || !document.contains("data") || !document["data"].is_array()) {
      document = json{{"data", json::array()}};
    }
    add_spans(document["data"], spans, service);

    // Readers see either the old or the new document, never half of one.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) return false;
      out << document.dump();
      if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
  };
}

// ---------------------------------------------------------------------------
// Batching

namespace {

void override_from_env(const char* name, auto& target, auto convert) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  const std::string_view view(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value == 0 ||
      value > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
    return;
  }
  target = convert(value);
}

} // namespace

BatchConfig batch_config_from_env() {
  BatchConfig config;
  const auto as_size = [](std::uint64_t v) { return std::size_t(v); };
  override_from_env("OTEL_BSP_MAX_QUEUE_SIZE", config.max_queue_size, as_size);
  override_from_env("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", config.max_export_batch_size, as_size);
  override_from_env("OTEL_BSP_SCHEDULE_DELAY", config.schedule_delay,
                    [](std::uint64_t v) { return std::chrono::milliseconds(v); });
  // A batch larger than the queue could never fill.
  config.max_export_batch_size = std::min(config.max_export_batch_size, config.max_queue_size);
  return config;
}

BatchSpanProcessor::BatchSpanProcessor(SpanExporter exporter, BatchConfig config)
    : exporter_(std::move(exporter)), config_(config) {
  config_.max_queue_size = std::max<std::size_t>(config_.max_queue_size, 1);
  config_.max_export_batch_size =
      std::clamp<std::size_t>(config_.max_export_batch_size, 1, config_.max_queue_size);
  thread_ = std::thread([this] { run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BatchSpanProcessor::on_end(ExportSpan span) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= config_.max_queue_size) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(span));
    if (queue_.size() < config_.max_export_batch_size) return;
  }
  wake_.notify_one();
}

void BatchSpanProcessor::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t generation = ++flush_requested_;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return flush_done_ >= generation || stop_; });
}

std::uint64_t BatchSpanProcessor::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void BatchSpanProcessor::run() {
  const wuv::trace::SuppressTracing suppress;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, config_.schedule_delay, [&] {
      return stop_ || queue_.size() >= config_.max_export_batch_size ||
             flush_requested_ > flush_done_;
    });
    if (stop_) break;
    const std::uint64_t flush_target = flush_requested_;
    // A flush drains the whole queue; otherwise one batch per wake-up.
    do {
      const std::size_t count = std::min(queue_.size(), config_.max_export_batch_size);
      if (count == 0) break;
      std::vector<ExportSpan> batch(std::make_move_iterator(queue_.begin()),
                                    std::make_move_iterator(queue_.begin() + std::ptrdiff_t(count)));
      queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(count));
      lock.unlock();
      bool exported = false;
      try {
        exported = exporter_(batch);
      } catch (...) {
      }
      if (!exported) std::fprintf(stderr, "Trace export failed: %zu spans lost\n", batch.size());
      lock.lock();
    } while (flush_target > flush_done_ && !stop_);
    if (flush_target > flush_done_) {
      flush_done_ = flush_target;
      flushed_.notify_all();
    }
  }
  flushed_.notify_all();
}

// ---------------------------------------------------------------------------
// The layer

namespace {

struct IdSource {
  std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t next() { return engine(); }
};

thread_local IdSource t_ids;

template <std::size_t N>
std::array<std::uint8_t, N> random_id() {
  std::array<std::uint8_t, N> id{};
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      const std::uint64_t word = t_ids.next();
      for (std::size_t j = 0; j < 8 && i + j < N; ++j) id[i + j] = std::uint8_t(word >> (8 * j));
    }
  } while (is_zero(id));
  return id;
}

SpanExportState* existing_state(const wuv::trace::SpanData& span) {
  return dynamic_cast<SpanExportState*>(span.extension.load(std::memory_order_acquire));
}

// Installs `state` unless another one won the race; returns the installed one.
SpanExportState& install_state(const wuv::trace::SpanData& span, std::unique_ptr<SpanExportState> state) {
  wuv::trace::SpanExtension* expected = nullptr;
  if (span.extension.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) {
    return *state.release();
  }
  if (auto* other = dynamic_cast<SpanExportState*>(expected)) return *other;
  // Another kind of extension holds the slot: the span (and its children)
  // count as not sampled and are not exported.
  static SpanExportState unsampled; // never written: not sampled
  return unsampled;
}

} // namespace

SpanExportState& export_state(const wuv::trace::SpanData& span) {
  if (SpanExportState* state = existing_state(span)) return *state;
  auto state = std::make_unique<SpanExportState>();
  if (span.parent != nullptr) {
    const SpanExportState& parent = export_state(*span.parent);
    state->context.trace_id = parent.context.trace_id;
    state->context.sampled = parent.context.sampled;
    state->context.trace_state = parent.context.trace_state;
    state->parent_span_id = parent.context.span_id;
  } else {
    state->context.trace_id = random_id<16>();
    state->context.sampled = true;
  }
  state->context.span_id = random_id<8>();
  return install_state(span, std::move(state));
}

bool set_remote_parent(const wuv::trace::SpanData& span, const SpanContext& remote) {
  auto state = std::make_unique<SpanExportState>();
  state->context.trace_id = remote.trace_id;
  state->context.sampled = remote.sampled;
  state->context.trace_state = remote.trace_state;
  state->parent_span_id = remote.span_id;
  state->context.span_id = random_id<8>();
  wuv::trace::SpanExtension* expected = nullptr;
  if (!span.extension.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) {
    return false;
  }
  state.release();
  return true;
}

namespace {

constexpr std::size_t kMaxEventsPerSpan = 128;

AttributeValue attribute_value(const wuv::trace::FieldValue& value) {
  switch (value.index()) {
  case 0: return std::get<0>(value);
  case 1: {
    const std::uint64_t v = std::get<1>(value);
    if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(v);
    return fmt::format("{}", v);
  }
  case 2: return std::get<2>(value);
  case 3: return std::get<3>(value);
  case 4: return std::get<4>(value);
  default: return std::string();
  }
}

SpanKind parse_kind(std::string_view text) {
  constexpr std::pair<std::string_view, SpanKind> kKinds[] = {
      {"server", SpanKind::Server},     {"client", SpanKind::Client},
      {"producer", SpanKind::Producer}, {"consumer", SpanKind::Consumer},
      {"internal", SpanKind::Internal},
  };
  std::string lower(text);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  for (const auto& [name, kind] : kKinds) {
    if (lower == name) return kind;
  }
  return SpanKind::Internal;
}

const std::string* text_field(const wuv::trace::FieldValue& value) {
  return std::get_if<std::string>(&value);
}

class ExportLayer final : public wuv::trace::Layer {
public:
  explicit ExportLayer(std::unique_ptr<BatchSpanProcessor> processor)
      : processor_(std::move(processor)) {}

  void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain spans) override {
    if (spans.innermost == nullptr) return; // only events inside spans are exported
    SpanExportState& state = export_state(*spans.innermost);
    if (!state.context.sampled) return;
    SpanEventRecord record{event.time_unix_ns, std::string(event.message), {}};
    record.attributes.reserve(event.fields.size() + 2);
    for (const wuv::trace::Field& f : event.fields) {
      record.attributes.push_back(Attribute{std::string(f.name), attribute_value(f.value)});
    }
    record.attributes.push_back(
        Attribute{"level", std::string(wuv::trace::level_name(event.level()))});
    record.attributes.push_back(Attribute{"target", std::string(event.target())});
    std::lock_guard lock(state.mutex);
    if (event.level() == wuv::trace::Level::Error) state.had_error = true;
    if (state.events.size() < kMaxEventsPerSpan) state.events.push_back(std::move(record));
  }

  void on_span_close(const wuv::trace::SpanData& span) override {
    SpanExportState& state = export_state(span);
    if (!state.context.sampled) return;
    ExportSpan out;
    out.trace_id = state.context.trace_id;
    out.span_id = state.context.span_id;
    out.parent_span_id = state.parent_span_id;
    out.trace_state = state.context.trace_state;
    out.sampled = true;
    out.name = std::string(span.name());
    out.end_unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A span opened before the layer was mounted has no start time.
    out.start_unix_ns = span.start_unix_ns != 0 ? span.start_unix_ns : out.end_unix_ns;
    for (const wuv::trace::Field& f : span.fields) {
      if (f.name == "otel.name") {
        if (const std::string* name = text_field(f.value)) out.name = *name;
      } else if (f.name == "otel.kind") {
        if (const std::string* kind = text_field(f.value)) out.kind = parse_kind(*kind);
      } else if (!f.name.starts_with("otel.")) {
        out.attributes.push_back(Attribute{std::string(f.name), attribute_value(f.value)});
      }
    }
    out.attributes.push_back(Attribute{"code.namespace", std::string(span.target())});
    {
      std::lock_guard lock(state.mutex);
      out.events = std::move(state.events);
      if (state.had_error) out.status = StatusCode::Error;
    }
    processor_->on_end(std::move(out));
  }

private:
  std::unique_ptr<BatchSpanProcessor> processor_;
};

} // namespace

std::unique_ptr<wuv::trace::Layer> make_export_layer(std::unique_ptr<BatchSpanProcessor> processor) {
  return std::make_unique<ExportLayer>(std::move(processor));
}

} // namespace wuv_helper::opentelemetry_helper
