// Test support: records the events and closed spans that pass a filter, for
// tests that pin log output. While a recorder lives it replaces the installed
// logging dispatcher (recorders nest; see wuv::trace::ScopedDispatcher).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"

namespace wuv::testing {

struct RecordedEvent {
  trace::Level level;
  std::string target;
  std::string message;
  std::string fields; // "name=value ..." as the console shows them
};

struct RecordedSpan {
  std::string name;
  std::string target;
  trace::Level level;
  std::string fields;
};

class TraceRecorder {
public:
  // `filter` in the directive syntax ("trace", "off,wuv_geometry=debug").
  explicit TraceRecorder(std::string_view filter)
      : layer_(new Layer), dispatcher_(parsed(filter), layers(layer_)) {}

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->events;
  }
  std::vector<RecordedSpan> spans() const {
    std::lock_guard lock(layer_->mutex);
    return layer_->spans;
  }
  // The events as "LEVEL target: message fields" lines (no trailing blank
  // when there are no fields).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events())
      out.push_back(fmt::format("{} {}: {}{}{}", trace::level_name(e.level), e.target, e.message,
                                e.fields.empty() ? "" : " ", e.fields));
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events()) out.push_back(e.message);
    return out;
  }

private:
  struct Layer final : trace::Layer {
    mutable std::mutex mutex;
    std::vector<RecordedEvent> events;
    std::vector<RecordedSpan> spans;

    void on_event(const trace::Event& event, trace::SpanChain) override {
      std::string fields;
      trace::append_fields(fields, event.fields);
      std::lock_guard lock(mutex);
      events.push_back({event.level(), std::string(event.target()), std::string(event.message),
                        std::move(fields)});
    }
    void on_span_close(const trace::SpanData& span) override {
      std::string fields;
      trace::append_fields(fields, span.fields);
      std::lock_guard lock(mutex);
      spans.push_back({std::string(span.name()), std::string(span.target()), span.level(),
                       std::move(fields)});
    }
  };

  static trace::Filter parsed(std::string_view filter) {
    auto parsed = trace::parse_filter(filter);
    if (!parsed) throw std::invalid_argument(parsed.error());
    return *parsed;
  }
  static std::vector<std::unique_ptr<trace::Layer>> layers(Layer* layer) {
    std::vector<std::unique_ptr<trace::Layer>> out;
    out.emplace_back(layer);
    return out;
  }

  Layer* layer_; // owned by the dispatcher
  trace::ScopedDispatcher dispatcher_;
};

} // namespace wuv::testing
