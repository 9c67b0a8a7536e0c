// Console output of events: one human-readable line per event on standard
// output (or an injected writer): time, level, the open spans with their
// fields, the target, the message and the event's fields. Nothing is written
// when spans open or close. The layer may be called from any thread; each line
// is written whole, under a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wuv/trace.hpp"

namespace wuv::trace {

struct ConsoleOptions {
  // Receives each line, line break included, one call per line, never two at
  // once. Empty: standard output, flushed after every line.
  std::function<void(std::string_view)> write;
  // ANSI colour for the level.
  bool colour = true;
};

// Colour stays on unless NO_COLOR is set to a non-empty value (also when the
// output is not a terminal). `no_color_value` is the variable's value or null.
bool colour_for_no_color(const char* no_color_value) noexcept;
// The same, reading NO_COLOR from the environment.
bool colour_from_environment() noexcept;

std::unique_ptr<Layer> make_console_layer(ConsoleOptions options);

// UTC, RFC 3339 with microseconds: `2024-05-01T12:30:00.123456Z`.
void append_timestamp(std::string& out, std::int64_t unix_ns);

// The whole console line, e.g.
// `2024-05-01T12:30:00.123456Z  INFO request{method=POST}:load: wuv_server::api: Loaded 3 tiles user_id=7`
void append_console_line(std::string& out, const Event& event, SpanChain spans, bool colour);

} // namespace wuv::trace
