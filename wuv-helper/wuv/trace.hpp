// Structured logging and tracing: events and spans with a level, a target (the
// module path) and ordered fields; a directive filter; a per-thread current
// span; and the layers that receive whatever passes the filter. Call sites pay
// one relaxed load and a branch when their level is off.
//
// Thread-safety: everything here may be used from any thread, except where a
// comment says otherwise. Console output lives in trace_console.hpp, the
// coroutine executor that carries a span across suspensions in trace_asio.hpp.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

// The target of events and spans written outside any namespace that declares
// its own `kLogTarget`. Each module declares, in its namespace,
//   inline constexpr std::string_view kLogTarget = "wuv_storage::backend";
// and the call-site macros pick the innermost one by unqualified lookup.
inline constexpr std::string_view kLogTarget = "wuv";

namespace wuv::trace {

// Ordered from quiet to verbose; a filter level enables itself and all quieter
// levels. Off enables nothing.
enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for Off.
std::string_view level_name(Level level) noexcept;

// ---------------------------------------------------------------------------
// Filter

// `target` selects events whose target equals it or continues it after a
// `::` (so `wuv_storage` covers `wuv_storage::backend` but not `wuv_storagex`).
struct Directive {
  std::string target;
  Level level = Level::Off;
  friend bool operator==(const Directive&, const Directive&) = default;
};

struct Filter {
  Level default_level = Level::Off; // for targets no directive covers
  std::vector<Directive> directives; // one per target, in text order
  friend bool operator==(const Filter&, const Filter&) = default;
};

// The environment variable whose directives override the command-line level.
inline constexpr const char* kFilterEnvVar = "WUV_LOG";

// Parses a bare level word (`off`, `error`, `warn`, `info`, `debug`, `trace`,
// any case) or comma-separated directives `[target][=level]`: a bare level is
// the default, a bare target enables everything under it, and a later
// directive for the same target replaces an earlier one. Empty items between
// commas are skipped; text with no directive at all is refused, as are unknown
// level words, `=` without a target or without a level, and targets that are
// not `::`-separated identifiers.
std::expected<Filter, std::string> parse_filter(std::string_view text);

Filter filter_for_level(Level level);

// The directives in the environment variable `env_var_name` when it is set and
// parses; otherwise the bare `fallback` level. A malformed value is not
// reported: the fallback applies.
Filter filter_from_env_or_level(const char* env_var_name, Level fallback);

// The level for `target`: the one of the longest matching directive target,
// else the default.
Level level_for(const Filter& filter, std::string_view target) noexcept;
bool filter_enables(const Filter& filter, std::string_view target, Level level) noexcept;
// The most verbose level the filter enables for any target.
Level max_level(const Filter& filter) noexcept;

// ---------------------------------------------------------------------------
// Call sites, fields, events

// One per macro expansion, with static storage. `interest` caches the filter's
// decision for this call site together with the generation of the installed
// dispatcher it was computed under.
struct Callsite {
  Level level;
  std::string_view target;
  std::string_view name; // the span's name; empty for events
  mutable std::atomic<std::uint64_t> interest{0};
};

// Integers, floats and bools keep their type (a trace exporter records them as
// typed attributes); everything else is text: strings as they are (display
// text, unquoted), other values as fmt's `{}` prints them.
using FieldValue = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

struct Field {
  std::string_view name; // a string literal at the call site
  FieldValue value;
};

// Appends `value` as the console shows it.
void append_field_value(std::string& out, const FieldValue& value);
// Appends `name=value` for each field, separated by single spaces.
void append_fields(std::string& out, std::span<const Field> fields);

struct SpanData;

// The open spans around an event: the innermost, whose `parent` links lead to
// the outermost. Null when the event happens outside any span.
struct SpanChain {
  const SpanData* innermost = nullptr;
};

// Valid only during the call that receives it.
struct Event {
  const Callsite* callsite;
  std::string_view message;
  std::span<const Field> fields;
  std::int64_t time_unix_ns; // wall-clock time of the event

  Level level() const noexcept { return callsite->level; }
  std::string_view target() const noexcept { return callsite->target; }
};

// ---------------------------------------------------------------------------
// Spans

// Data a trace export layer attaches to a span (its ids, its collected
// events). Owned by the span and destroyed with it.
struct SpanExtension {
  virtual ~SpanExtension() = default;
};

// The shared data of an enabled span. Fields are complete once the span has
// been entered, copied or given a child; from then on the data is read-only,
// except for `extension`.
struct SpanData {
  const Callsite* callsite = nullptr;
  const SpanData* parent = nullptr; // kept open by this span
  std::vector<Field> fields;
  // Wall-clock opening time; recorded only while the trace-export slot holds a
  // layer (the console does not need it), else 0.
  std::int64_t start_unix_ns = 0;
  // Set at most once, by the export layer, with compare_exchange; deleted with
  // the span.
  mutable std::atomic<SpanExtension*> extension{nullptr};

  std::string_view name() const noexcept { return callsite->name; }
  std::string_view target() const noexcept { return callsite->target; }
  Level level() const noexcept { return callsite->level; }

  SpanData() = default;
  SpanData(const SpanData&) = delete;
  SpanData& operator=(const SpanData&) = delete;
  ~SpanData();
};

namespace detail {
struct SpanRecord;
struct SpanAccess;
void retain(SpanRecord* record) noexcept;
void release(SpanRecord* record) noexcept;
// Makes `record` (an owned reference) the thread's current span and returns
// the previous one (an owned reference, may be null).
SpanRecord* swap_current(SpanRecord* record) noexcept;
// Gives the current span's reference back and makes `previous` current again.
void leave_span(SpanRecord* previous) noexcept;
} // namespace detail

// Restores the thread's previous current span when it ends. Guards are meant
// to end in reverse order on their thread; out of order they stay memory-safe
// but leave the wrong span current. In coroutines, do not hold a guard across
// a suspension (see trace_asio.hpp).
class [[nodiscard]] SpanGuard {
public:
  SpanGuard() noexcept = default;
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
  ~SpanGuard() {
    if (active_) detail::leave_span(previous_);
  }

private:
  friend class Span;
  explicit SpanGuard(detail::SpanRecord* previous) noexcept
      : active_(true), previous_(previous) {}
  bool active_ = false;
  detail::SpanRecord* previous_ = nullptr; // owned reference, may be null
};

// A handle on a span: null when the filter disabled it, else a reference to a
// small counted record that closes when its last handle goes. Copying a
// handle is an atomic increment; a null handle costs nothing.
class Span {
public:
  Span() noexcept = default;
  Span(const Span& other) noexcept : record_(other.record_) {
    if (record_ != nullptr) detail::retain(record_);
  }
  Span(Span&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  Span& operator=(Span other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~Span() {
    if (record_ != nullptr) detail::release(record_);
  }

  // The thread's current span (null outside any span), e.g. to enter it on
  // the thread that runs blocking work for the caller.
  static Span current() noexcept;

  bool is_null() const noexcept { return record_ == nullptr; }
  // Null for a null span.
  const SpanData* data() const noexcept;

  // Adds a field while the span is being built: on a null span it formats
  // nothing (the argument expression itself is still evaluated, so pass
  // values rather than costly calls); on a span already shared (entered,
  // copied, parent of another) it is ignored, so readers never race it.
  template <std::size_t N, class V>
  Span&& field(const char (&name)[N], V&& value) &&;

  // Makes this span the thread's current span until the guard ends.
  SpanGuard enter() const noexcept {
    if (record_ == nullptr) return SpanGuard();
    detail::retain(record_);
    return SpanGuard(detail::swap_current(record_));
  }
  // The same, handing this handle over to the guard.
  SpanGuard entered() && noexcept {
    if (record_ == nullptr) return SpanGuard();
    return SpanGuard(detail::swap_current(std::exchange(record_, nullptr)));
  }

private:
  friend struct detail::SpanAccess;
  explicit Span(detail::SpanRecord* record) noexcept : record_(record) {}
  detail::SpanRecord* record_ = nullptr;
};

// ---------------------------------------------------------------------------
// Span-trace capture, for error reports

struct SpanTraceFrame {
  std::string_view name;   // static: the call site's text
  std::string_view target; // static: the call site's text
  std::string fields;      // `name=value ...`, empty when there are none
};

// The open spans at the moment of capture, innermost first.
struct SpanTrace {
  std::vector<SpanTraceFrame> frames;
};

SpanTrace capture_span_trace();
// One line per frame, innermost first: `0: name{fields} [target]`, each line
// ending in a line break. Empty for an empty trace.
std::string format_span_trace(const SpanTrace& trace);

// ---------------------------------------------------------------------------
// Layers and dispatchers

// Receives what passes the dispatcher's filter. Calls come from any thread at
// once; an implementation synchronises itself. Events a layer emits while
// handling a call are dropped (no feedback loops).
struct Layer {
  virtual ~Layer() = default;
  virtual void on_event(const Event& event, SpanChain spans) = 0;
  // The span's last handle went away; its data is complete.
  virtual void on_span_close(const SpanData&) {}
};

// A slot for one more layer behind the same filter (the trace export), empty
// at first. Replacing its content is one atomic pointer swap; a replaced layer
// stays alive, unused, as long as the slot (for the process-wide default:
// until exit), since other threads may still be inside one of its calls.
class TraceExportSlot {
public:
  TraceExportSlot() = default;
  TraceExportSlot(const TraceExportSlot&) = delete;
  TraceExportSlot& operator=(const TraceExportSlot&) = delete;

  // Null empties the slot.
  void replace(std::unique_ptr<Layer> layer);
  Layer* layer() const noexcept { return current_.load(std::memory_order_acquire); }

private:
  std::atomic<Layer*> current_{nullptr};
  std::vector<std::unique_ptr<Layer>> owned_; // every layer ever mounted
};

class Dispatcher; // the filter, the layers and the export slot

// Installs the process-wide default: `filter` gates `layers` (in order) and the
// export slot, which comes back for later mounting. It lives until exit. A
// second call fails with a text and changes nothing.
std::expected<TraceExportSlot*, std::string> install_default(
    Filter filter, std::vector<std::unique_ptr<Layer>> layers);

// Replaces the installed dispatcher (default or none) for its lifetime; for
// tests. REQUIRES: scopes nest; when the scope ends, no other thread is still
// emitting through it and no span opened under it is still open.
class ScopedDispatcher {
public:
  ScopedDispatcher(Filter filter, std::vector<std::unique_ptr<Layer>> layers);
  ScopedDispatcher(const ScopedDispatcher&) = delete;
  ScopedDispatcher& operator=(const ScopedDispatcher&) = delete;
  ~ScopedDispatcher();

  TraceExportSlot& export_slot() noexcept;

private:
  std::unique_ptr<Dispatcher> dispatcher_;
  Dispatcher* previous_;
};

// While one lives on a thread, that thread emits no events (e.g. the export
// thread, whose own failures must not be exported again).
class SuppressTracing {
public:
  SuppressTracing() noexcept;
  SuppressTracing(const SuppressTracing&) = delete;
  SuppressTracing& operator=(const SuppressTracing&) = delete;
  ~SuppressTracing();

private:
  bool previous_;
};

// ---------------------------------------------------------------------------
// Implementation details of the macros

namespace detail {

// The most verbose level any call site may pass; Off when nothing is
// installed.
inline constinit std::atomic<Level> g_max_level{Level::Off};
// Bumped whenever the installed dispatcher changes; cached interests of older
// generations are recomputed. Starts at 1 so that a fresh call site (0) is
// never current.
inline constinit std::atomic<std::uint64_t> g_generation{1};

inline bool level_may_pass(Level level) noexcept {
  return level <= g_max_level.load(std::memory_order_relaxed);
}

bool recompute_interest(const Callsite& callsite) noexcept;

inline bool callsite_enabled(const Callsite& callsite) noexcept {
  const std::uint64_t cached = callsite.interest.load(std::memory_order_relaxed);
  if ((cached >> 1) == g_generation.load(std::memory_order_relaxed)) [[likely]] {
    return (cached & 1) != 0;
  }
  return recompute_interest(callsite);
}

// Formats a non-arithmetic value with `{}`; a formatter that throws yields a
// placeholder text instead.
std::string format_text(fmt::string_view format, fmt::format_args args) noexcept;

// The name of a field up to its terminating NUL.
template <std::size_t N>
constexpr std::string_view literal_view(const char (&text)[N]) noexcept {
  std::size_t length = 0;
  while (length < N && text[length] != '\0') ++length;
  return {text, length};
}

// The double nearest to the shortest decimal digits of `value`, so that a
// float field shows its own digits (0.1f shows as 0.1, not 0.10000000149011612).
double widen_shortest(float value) noexcept;

template <class V>
FieldValue make_field_value(const V& value) {
  using T = std::remove_cv_t<V>;
  if constexpr (std::is_same_v<T, bool>) {
    return FieldValue(std::in_place_type<bool>, value);
  } else if constexpr (std::is_same_v<T, char>) {
    return FieldValue(std::in_place_type<std::string>, std::string(1, value));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 8 && std::is_signed_v<T>) {
    return FieldValue(std::in_place_type<std::int64_t>, value);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 8) {
    return FieldValue(std::in_place_type<std::uint64_t>, value);
  } else if constexpr (std::is_same_v<T, float>) {
    return FieldValue(std::in_place_type<double>, widen_shortest(value));
  } else if constexpr (std::is_same_v<T, double>) {
    return FieldValue(std::in_place_type<double>, value);
  } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
    return FieldValue(std::in_place_type<std::string>, literal_view(value));
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
    return value == nullptr ? FieldValue(std::in_place_type<std::string>, "(null)")
                            : FieldValue(std::in_place_type<std::string>, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return FieldValue(std::in_place_type<std::string>, std::string_view(value));
  } else {
    return FieldValue(std::in_place_type<std::string>,
                      format_text("{}", fmt::make_format_args(value)));
  }
}

// Fields of one event, without a heap allocation for the first few.
class FieldList {
public:
  void push(Field field);
  std::span<const Field> view() const noexcept {
    return spill_.empty() ? std::span<const Field>(inline_.data(), size_)
                          : std::span<const Field>(spill_);
  }

private:
  static constexpr std::size_t kInline = 4;
  std::array<Field, kInline> inline_{};
  std::size_t size_ = 0;
  std::vector<Field> spill_;
};

void emit_event(const Callsite& callsite, fmt::string_view format, fmt::format_args args,
                std::span<const Field> fields) noexcept;

class EventBuilderBase {
public:
  EventBuilderBase(const EventBuilderBase&) = delete;
  EventBuilderBase& operator=(const EventBuilderBase&) = delete;

  template <std::size_t N, class V>
  EventBuilderBase& field(const char (&name)[N], V&& value) {
    fields_.push(Field{literal_view(name), make_field_value(value)});
    return *this;
  }

protected:
  EventBuilderBase(const Callsite& callsite, fmt::string_view format) noexcept
      : callsite_(callsite), format_(format) {}
  ~EventBuilderBase() = default;
  void emit(fmt::format_args args) const noexcept {
    emit_event(callsite_, format_, args, fields_.view());
  }

private:
  const Callsite& callsite_;
  fmt::string_view format_;
  FieldList fields_;
};

// Lives until the end of the statement that creates it: the message arguments
// (references to the caller's values) are formatted only then, once all
// fields are in.
template <class... Args>
class EventBuilder final : public EventBuilderBase {
public:
  EventBuilder(const Callsite& callsite, fmt::format_string<Args...> format, Args&&... args)
      : EventBuilderBase(callsite, format), args_(fmt::make_format_args(args...)) {}
  ~EventBuilder() { emit(args_); }

private:
  fmt::format_arg_store<fmt::format_context, std::remove_cvref_t<Args>...> args_;
};

template <class... Args>
EventBuilder(const Callsite&, fmt::format_string<Args...>, Args&&...) -> EventBuilder<Args...>;

SpanRecord* open_span(const Callsite& callsite);
void add_span_field(SpanRecord* record, Field field);

struct SpanAccess {
  static Span adopt(SpanRecord* record) noexcept { return Span(record); }
};

inline Span new_span(Level level, const Callsite& callsite) {
  if (!level_may_pass(level) || !callsite_enabled(callsite)) return Span();
  return SpanAccess::adopt(open_span(callsite));
}

} // namespace detail

template <std::size_t N, class V>
Span&& Span::field(const char (&name)[N], V&& value) && {
  if (record_ != nullptr) {
    detail::add_span_field(record_, Field{detail::literal_view(name), detail::make_field_value(value)});
  }
  return std::move(*this);
}

} // namespace wuv::trace

// The call site's static record, in a lambda so that an expression can hold it.
#define WUV_TRACE_CALLSITE_(level, name)                                                 \
  ([]() noexcept -> const ::wuv::trace::Callsite& {                                      \
    static constinit ::wuv::trace::Callsite wuv_trace_callsite_{level, kLogTarget, name}; \
    return wuv_trace_callsite_;                                                           \
  }())

// An event: `WUV_EVENT(level, "format {}", args...).field("name", value);`.
// When disabled, neither the message arguments nor the field values are
// evaluated. A statement: the event is emitted when it ends.
#define WUV_EVENT(level, ...)                                                               \
  for (const ::wuv::trace::Callsite* wuv_trace_site_ =                                     \
           ::wuv::trace::detail::level_may_pass(level) ? &WUV_TRACE_CALLSITE_(level, {})   \
                                                       : nullptr;                          \
       wuv_trace_site_ != nullptr && ::wuv::trace::detail::callsite_enabled(*wuv_trace_site_); \
       wuv_trace_site_ = nullptr)                                                          \
  ::wuv::trace::detail::EventBuilder(*wuv_trace_site_, __VA_ARGS__)

#define WUV_ERROR(...) WUV_EVENT(::wuv::trace::Level::Error, __VA_ARGS__)
#define WUV_WARN(...) WUV_EVENT(::wuv::trace::Level::Warn, __VA_ARGS__)
#define WUV_INFO(...) WUV_EVENT(::wuv::trace::Level::Info, __VA_ARGS__)
#define WUV_DEBUG(...) WUV_EVENT(::wuv::trace::Level::Debug, __VA_ARGS__)
#define WUV_TRACE(...) WUV_EVENT(::wuv::trace::Level::Trace, __VA_ARGS__)

// A span (an expression of type Span): `WUV_INFO_SPAN("name").field("k", v)`.
// `name` is a string literal.
// (A function call, not a conditional expression: inside a co_await
// expression g++ 12 evaluates both arms of a conditional of class type and
// destroys the result twice.)
#define WUV_SPAN(level, name) ::wuv::trace::detail::new_span(level, WUV_TRACE_CALLSITE_(level, name))

#define WUV_ERROR_SPAN(name) WUV_SPAN(::wuv::trace::Level::Error, name)
#define WUV_WARN_SPAN(name) WUV_SPAN(::wuv::trace::Level::Warn, name)
#define WUV_INFO_SPAN(name) WUV_SPAN(::wuv::trace::Level::Info, name)
#define WUV_DEBUG_SPAN(name) WUV_SPAN(::wuv::trace::Level::Debug, name)
#define WUV_TRACE_SPAN(name) WUV_SPAN(::wuv::trace::Level::Trace, name)
