#include "wuv/trace.hpp"

#include "wuv/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace wuv::trace {

// ---------------------------------------------------------------------------
// Levels and filter

namespace {

constexpr std::array<std::pair<std::string_view, Level>, 6> kLevelWords{{
    {"off", Level::Off},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::optional<Level> parse_level_word(std::string_view word) noexcept {
  for (const auto& [text, level] : kLevelWords) {
    if (std::ranges::equal(word, text, {}, ascii_lower)) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) noexcept {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_identifier_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Identifiers joined by `::`.
bool is_valid_target(std::string_view target) noexcept {
  std::size_t i = 0;
  for (;;) {
    const std::size_t segment_start = i;
    while (i < target.size() && is_identifier_char(target[i])) ++i;
    if (i == segment_start) return false;
    if (i == target.size()) return true;
    if (target.substr(i, 2) != "::") return false;
    i += 2;
  }
}

bool target_matches(std::string_view event_target, std::string_view directive_target) noexcept {
  return event_target.starts_with(directive_target) &&
         (event_target.size() == directive_target.size() ||
          event_target.substr(directive_target.size()).starts_with("::"));
}

void set_directive(Filter& filter, std::string_view target, Level level) {
  for (Directive& d : filter.directives) {
    if (d.target == target) {
      d.level = level;
      return;
    }
  }
  filter.directives.push_back(Directive{std::string(target), level});
}

} // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
  case Level::Off: return "OFF";
  case Level::Error: return "ERROR";
  case Level::Warn: return "WARN";
  case Level::Info: return "INFO";
  case Level::Debug: return "DEBUG";
  case Level::Trace: return "TRACE";
  }
  return "?";
}

std::expected<Filter, std::string> parse_filter(std::string_view text) {
  Filter filter;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    any = true;

    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = parse_level_word(item)) {
        filter.default_level = *level;
      } else if (is_valid_target(item)) {
        set_directive(filter, item, Level::Trace);
      } else {
        return std::unexpected(
            fmt::format("invalid filter directive \"{}\": neither a level nor a target", item));
      }
      continue;
    }

    const std::string_view target = trim(item.substr(0, equals));
    const std::string_view word = trim(item.substr(equals + 1));
    if (target.empty()) {
      return std::unexpected(fmt::format("invalid filter directive \"{}\": no target before '='", item));
    }
    if (!is_valid_target(target)) {
      return std::unexpected(fmt::format("invalid filter directive \"{}\": bad target \"{}\"", item, target));
    }
    const auto level = parse_level_word(word);
    if (!level) {
      return std::unexpected(fmt::format("invalid filter directive \"{}\": unknown level \"{}\"", item, word));
    }
    set_directive(filter, target, *level);
  }
  if (!any) return std::unexpected(std::string("empty filter: no directive"));
  return filter;
}

Filter filter_for_level(Level level) { return Filter{level, {}}; }

Filter filter_from_env_or_level(const char* env_var_name, Level fallback) {
  const char* value = env_var_name != nullptr ? std::getenv(env_var_name) : nullptr;
  if (value != nullptr) {
    if (auto filter = parse_filter(value)) return *std::move(filter);
  }
  return filter_for_level(fallback);
}

Level level_for(const Filter& filter, std::string_view target) noexcept {
  const Directive* best = nullptr;
  for (const Directive& d : filter.directives) {
    if (target_matches(target, d.target) && (best == nullptr || d.target.size() > best->target.size())) {
      best = &d;
    }
  }
  return best != nullptr ? best->level : filter.default_level;
}

bool filter_enables(const Filter& filter, std::string_view target, Level level) noexcept {
  return level != Level::Off && level <= Level::Trace && level <= level_for(filter, target);
}

Level max_level(const Filter& filter) noexcept {
  Level result = filter.default_level;
  for (const Directive& d : filter.directives) result = std::max(result, d.level);
  return std::min(result, Level::Trace);
}

// ---------------------------------------------------------------------------
// Fields

void append_field_value(std::string& out, const FieldValue& value) {
  const auto append_integer = [&out](auto number) {
    const fmt::format_int text(number);
    out.append(text.data(), text.size());
  };
  switch (value.index()) {
  case 0: append_integer(std::get<0>(value)); break;
  case 1: append_integer(std::get<1>(value)); break;
  case 2: {
    // Floats read as in readable texts (1.0, 1e16), so that a field shows the
    // same digits as the records that hold it.
    fmt::memory_buffer digits;
    text::write_float(digits, std::get<2>(value), text::Options{});
    out.append(digits.data(), digits.size());
    break;
  }
  case 3: out += std::get<3>(value) ? "true" : "false"; break;
  case 4: out += std::get<4>(value); break;
  default: break; // valueless after a failed assignment
  }
}

void append_fields(std::string& out, std::span<const Field> fields) {
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out += ' ';
    first = false;
    out += f.name;
    out += '=';
    append_field_value(out, f.value);
  }
}

void detail::FieldList::push(Field field) {
  if (spill_.empty()) {
    if (size_ < kInline) {
      inline_[size_++] = std::move(field);
      return;
    }
    spill_.reserve(2 * kInline);
    std::move(inline_.begin(), inline_.begin() + size_, std::back_inserter(spill_));
  }
  spill_.push_back(std::move(field));
}

double detail::widen_shortest(float value) noexcept {
  if (!std::isfinite(value)) return value;
  std::array<char, 32> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  double widened = value;
  std::from_chars(digits.data(), written.ptr, widened);
  return widened;
}

std::string detail::format_text(fmt::string_view format, fmt::format_args args) noexcept {
  try {
    return fmt::vformat(format, args);
  } catch (...) {
    return "<unformattable>"; // short enough not to allocate
  }
}

// ---------------------------------------------------------------------------
// Dispatchers

class Dispatcher {
public:
  Dispatcher(Filter filter, std::vector<std::unique_ptr<Layer>> layers)
      : filter_(std::move(filter)), max_level_(trace::max_level(filter_)), layers_(std::move(layers)) {}

  const Filter& filter() const noexcept { return filter_; }
  Level max_level() const noexcept { return max_level_; }
  TraceExportSlot& export_slot() noexcept { return slot_; }
  const TraceExportSlot& export_slot() const noexcept { return slot_; }

  void on_event(const Event& event, SpanChain spans) const {
    for (const auto& layer : layers_) layer->on_event(event, spans);
    if (Layer* extra = slot_.layer()) extra->on_event(event, spans);
  }
  void on_span_close(const SpanData& span) const {
    for (const auto& layer : layers_) layer->on_span_close(span);
    if (Layer* extra = slot_.layer()) extra->on_span_close(span);
  }

private:
  Filter filter_;
  Level max_level_;
  std::vector<std::unique_ptr<Layer>> layers_;
  TraceExportSlot slot_;
};

struct detail::SpanRecord : SpanData {
  std::atomic<std::uint32_t> refs{1};
  SpanRecord* parent_record = nullptr;   // owned reference
  const Dispatcher* dispatcher = nullptr; // the one installed at opening
};

namespace {

std::atomic<Dispatcher*> g_current{nullptr};
// Guards installation and scopes (not the hot path).
std::mutex g_install_mutex;
Dispatcher* g_default = nullptr; // never freed
int g_scope_depth = 0;
// Guards the ownership lists of all export slots; replacements are rare.
std::mutex g_slot_mutex;

// Owned reference to the thread's current span.
thread_local detail::SpanRecord* t_current = nullptr;
// Set while this thread must not emit: inside a layer, or under SuppressTracing.
thread_local bool t_suppressed = false;

void make_current(Dispatcher* dispatcher) {
  g_current.store(dispatcher, std::memory_order_release);
  detail::g_generation.fetch_add(1, std::memory_order_acq_rel);
  detail::g_max_level.store(dispatcher != nullptr ? dispatcher->max_level() : Level::Off,
                            std::memory_order_relaxed);
}

std::int64_t now_unix_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs a layer call with emission suppressed; a layer's failure loses only the
// record at hand.
template <class F>
void call_layers(F&& call) noexcept {
  const bool previous = t_suppressed;
  t_suppressed = true;
  try {
    call();
  } catch (...) {
  }
  t_suppressed = previous;
}

} // namespace

void TraceExportSlot::replace(std::unique_ptr<Layer> layer) {
  Layer* raw = layer.get();
  {
    std::lock_guard lock(g_slot_mutex);
    if (layer) owned_.push_back(std::move(layer));
  }
  current_.store(raw, std::memory_order_release);
}

std::expected<TraceExportSlot*, std::string> install_default(
    Filter filter, std::vector<std::unique_ptr<Layer>> layers) {
  std::lock_guard lock(g_install_mutex);
  if (g_default != nullptr) {
    return std::unexpected(std::string("a process-wide tracing default is already installed"));
  }
  g_default = new Dispatcher(std::move(filter), std::move(layers));
  if (g_scope_depth == 0) make_current(g_default);
  return &g_default->export_slot();
}

ScopedDispatcher::ScopedDispatcher(Filter filter, std::vector<std::unique_ptr<Layer>> layers)
    : dispatcher_(std::make_unique<Dispatcher>(std::move(filter), std::move(layers))) {
  std::lock_guard lock(g_install_mutex);
  previous_ = g_current.load(std::memory_order_relaxed);
  ++g_scope_depth;
  make_current(dispatcher_.get());
}

ScopedDispatcher::~ScopedDispatcher() {
  std::lock_guard lock(g_install_mutex);
  --g_scope_depth;
  // A default installed while the scope lived takes over when it ends.
  make_current(previous_ != nullptr ? previous_ : g_default);
}

TraceExportSlot& ScopedDispatcher::export_slot() noexcept { return dispatcher_->export_slot(); }

SuppressTracing::SuppressTracing() noexcept : previous_(t_suppressed) { t_suppressed = true; }
SuppressTracing::~SuppressTracing() { t_suppressed = previous_; }

bool detail::recompute_interest(const Callsite& callsite) noexcept {
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  const Dispatcher* dispatcher = g_current.load(std::memory_order_acquire);
  const bool enabled =
      dispatcher != nullptr && filter_enables(dispatcher->filter(), callsite.target, callsite.level);
  callsite.interest.store((generation << 1) | (enabled ? 1 : 0), std::memory_order_relaxed);
  return enabled;
}

void detail::emit_event(const Callsite& callsite, fmt::string_view format, fmt::format_args args,
                        std::span<const Field> fields) noexcept {
  if (t_suppressed) return;
  const Dispatcher* dispatcher = g_current.load(std::memory_order_acquire);
  if (dispatcher == nullptr) return;
  call_layers([&] {
    fmt::memory_buffer message;
    try {
      fmt::vformat_to(fmt::appender(message), format, args);
    } catch (...) {
      message.clear();
      constexpr std::string_view kPlaceholder = "<unformattable message>";
      message.append(kPlaceholder.data(), kPlaceholder.data() + kPlaceholder.size());
    }
    const Event event{&callsite, std::string_view(message.data(), message.size()), fields,
                      now_unix_ns()};
    dispatcher->on_event(event, SpanChain{t_current});
  });
}

// ---------------------------------------------------------------------------
// Spans

SpanData::~SpanData() { delete extension.load(std::memory_order_acquire); }

detail::SpanRecord* detail::open_span(const Callsite& callsite) {
  auto* record = new SpanRecord;
  record->callsite = &callsite;
  record->dispatcher = g_current.load(std::memory_order_acquire);
  if (SpanRecord* parent = t_current) {
    retain(parent);
    record->parent_record = parent;
    record->parent = parent;
  }
  if (record->dispatcher != nullptr && record->dispatcher->export_slot().layer() != nullptr) {
    record->start_unix_ns = now_unix_ns();
  }
  return record;
}

void detail::add_span_field(SpanRecord* record, Field field) {
  // A second reference means someone else may read the fields now.
  if (record->refs.load(std::memory_order_acquire) == 1) record->fields.push_back(std::move(field));
}

void detail::retain(SpanRecord* record) noexcept { record->refs.fetch_add(1, std::memory_order_relaxed); }

void detail::release(SpanRecord* record) noexcept {
  // A loop rather than recursion: closing a span may close its parents.
  while (record != nullptr && record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    SpanRecord* parent = record->parent_record;
    if (record->dispatcher != nullptr) {
      call_layers([&] { record->dispatcher->on_span_close(*record); });
    }
    delete record;
    record = parent;
  }
}

detail::SpanRecord* detail::swap_current(SpanRecord* record) noexcept {
  return std::exchange(t_current, record);
}

void detail::leave_span(SpanRecord* previous) noexcept {
  release(std::exchange(t_current, previous));
}

Span Span::current() noexcept {
  detail::SpanRecord* record = t_current;
  if (record != nullptr) detail::retain(record);
  return Span(record);
}

const SpanData* Span::data() const noexcept { return record_; }

SpanTrace capture_span_trace() {
  SpanTrace trace;
  for (const SpanData* span = t_current; span != nullptr; span = span->parent) {
    SpanTraceFrame frame{span->name(), span->target(), {}};
    append_fields(frame.fields, span->fields);
    trace.frames.push_back(std::move(frame));
  }
  return trace;
}

std::string format_span_trace(const SpanTrace& trace) {
  std::string out;
  for (std::size_t i = 0; i < trace.frames.size(); ++i) {
    const SpanTraceFrame& frame = trace.frames[i];
    fmt::format_to(std::back_inserter(out), "{}: {}", i, frame.name);
    if (!frame.fields.empty()) fmt::format_to(std::back_inserter(out), "{{{}}}", frame.fields);
    fmt::format_to(std::back_inserter(out), " [{}]\n", frame.target);
  }
  return out;
}

} // namespace wuv::trace
