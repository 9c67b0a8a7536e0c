#include "wuv/trace.hpp"

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/trace_console.hpp"

namespace {

int g_evaluations = 0;
int g_formats = 0;

int side_effect() {
  ++g_evaluations;
  return 1;
}

// Counts how often it is formatted.
struct Counted {};

struct Point {
  int x;
  int y;
};

struct Throws {};

} // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted&, fmt::format_context& ctx) const {
    ++g_formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

template <>
struct fmt::formatter<Point> : fmt::formatter<std::string_view> {
  auto format(const Point& p, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Point({}, {})", p.x, p.y);
  }
};

template <>
struct fmt::formatter<Throws> : fmt::formatter<std::string_view> {
  auto format(const Throws&, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    throw std::runtime_error("no text");
  }
};

// Outside every namespace: the fallback target applies.
static void log_from_global_scope() { WUV_WARN("from the global scope"); }

namespace wuv_trace_test {

inline constexpr std::string_view kLogTarget = "wuv_helper::trace_test";

using namespace wuv::trace;
using ::testing::ElementsAre;

// Lines as the console writes them, without colour.
struct Lines {
  std::vector<std::string> lines;

  std::unique_ptr<Layer> layer(bool colour = false) {
    return make_console_layer(ConsoleOptions{
        [this](std::string_view line) { lines.emplace_back(line); }, colour});
  }
  // The lines with their leading timestamp (checked) cut off.
  std::vector<std::string> bodies() const {
    static const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      std::smatch match;
      EXPECT_TRUE(std::regex_search(line, match, kTimestamp)) << line;
      out.push_back(match.suffix());
    }
    return out;
  }
};

std::vector<std::unique_ptr<Layer>> layers_of(std::unique_ptr<Layer> layer) {
  std::vector<std::unique_ptr<Layer>> layers;
  layers.push_back(std::move(layer));
  return layers;
}

Filter parsed(std::string_view text) {
  auto filter = parse_filter(text);
  EXPECT_TRUE(filter.has_value()) << text << ": " << filter.error();
  return filter.value_or(Filter{});
}

namespace quiet {
inline constexpr std::string_view kLogTarget = "wuv_helper::trace_test::quiet";
void trace_event() { WUV_TRACE("quiet {}", side_effect()).field("f", side_effect()).field("c", Counted{}); }
Span quiet_span() { return WUV_INFO_SPAN("get_version"); }
} // namespace quiet

// --------------------------------------------------------------------------
// Filter

TEST(TraceFilter, DirectivesSelectByTargetAndLevel) {
  struct Case {
    std::string_view directives;
    std::string_view target;
    Level level;
    bool enabled;
  };
  const Case cases[] = {
      {"info", "wuv_storage::backend", Level::Info, true},
      {"info", "wuv_storage::backend", Level::Debug, false},
      {"INFO", "wuv", Level::Warn, true},
      {"Trace", "wuv", Level::Trace, true},
      {"error", "wuv", Level::Error, true},
      {"error", "wuv", Level::Warn, false},
      {"off", "wuv", Level::Error, false},
      {"trace", "wuv", Level::Off, false},
      {"info,wuv_storage=debug", "wuv_storage::backend", Level::Debug, true},
      {"info,wuv_storage=debug", "wuv_storage", Level::Debug, true},
      {"info,wuv_storage=debug", "wuv_storagex", Level::Debug, false},
      {"info,wuv_storage=debug", "wuv_storagex", Level::Info, true},
      {"wuv=debug", "wuv_storage", Level::Error, false},
      {"wuv_storage=debug", "wuv_server", Level::Error, false},
      {"info,wuv_storage=debug,wuv_storage::backend=error", "wuv_storage::backend::x", Level::Warn, false},
      {"info,wuv_storage=debug,wuv_storage::backend=error", "wuv_storage::other", Level::Debug, true},
      {"wuv_storage::backend=error,wuv_storage=trace", "wuv_storage::backend", Level::Info, false},
      {"wuv_storage::backend=error,wuv_storage=trace", "wuv_storage::backendx", Level::Info, true},
      {"wuv_server::auth=trace", "wuv_server::auth", Level::Trace, true},
      {"wuv_server::auth=trace", "wuv_server", Level::Error, false},
      {"wuv_storage", "wuv_storage::x", Level::Trace, true},
      {"warn,wuv_storage=off", "wuv_storage", Level::Error, false},
      {"warn,wuv_storage=off", "wuv_server", Level::Warn, true},
      {"wuv_storage=info,wuv_storage=error", "wuv_storage", Level::Info, false},
      {" info , wuv_storage = DEBUG ,", "wuv_storage", Level::Debug, true},
      {"debug,info", "wuv", Level::Debug, false},
  };
  for (const Case& c : cases) {
    const Filter filter = parsed(c.directives);
    EXPECT_EQ(filter_enables(filter, c.target, c.level), c.enabled)
        << c.directives << " / " << c.target << " / " << level_name(c.level);
  }
}

TEST(TraceFilter, RefusesMalformedText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "empty filter: no directive"},
      {" , ,", "empty filter: no directive"},
      {"info,lo ud", "invalid filter directive \"lo ud\": neither a level nor a target"},
      {"=info", "invalid filter directive \"=info\": no target before '='"},
      {"wuv_storage=", "invalid filter directive \"wuv_storage=\": unknown level \"\""},
      {"wuv_storage=loud", "invalid filter directive \"wuv_storage=loud\": unknown level \"loud\""},
      {"a=b=c", "invalid filter directive \"a=b=c\": unknown level \"b=c\""},
      {"info,wuv storage=info", "invalid filter directive \"wuv storage=info\": bad target \"wuv storage\""},
      {"wuv_storage:=info", "invalid filter directive \"wuv_storage:=info\": bad target \"wuv_storage:\""},
      {"wuv_storage::=info", "invalid filter directive \"wuv_storage::=info\": bad target \"wuv_storage::\""},
      {"::x=info", "invalid filter directive \"::x=info\": bad target \"::x\""},
      {"wuv-storage", "invalid filter directive \"wuv-storage\": neither a level nor a target"},
      {"x[span]=info", "invalid filter directive \"x[span]=info\": bad target \"x[span]\""},
  };
  for (const Case& c : cases) {
    const auto filter = parse_filter(c.text);
    ASSERT_FALSE(filter.has_value()) << c.text;
    EXPECT_EQ(filter.error(), c.error);
  }
}

TEST(TraceFilter, MaxLevelIsTheMostVerboseOfAnyTarget) {
  struct Case {
    std::string_view directives;
    Level max;
  };
  const Case cases[] = {
      {"off", Level::Off},
      {"error", Level::Error},
      {"wuv_storage=debug", Level::Debug},
      {"warn,wuv_storage=trace", Level::Trace},
      {"debug,wuv_storage=error", Level::Debug},
  };
  for (const Case& c : cases) EXPECT_EQ(max_level(parsed(c.directives)), c.max) << c.directives;
}

TEST(TraceFilter, EnvironmentDirectivesOverrideTheLevelWhenTheyParse) {
  constexpr const char* kVar = "WUV_TRACE_TEST_FILTER";
  struct Case {
    const char* value; // null: unset
    Filter expected;
  };
  const Case cases[] = {
      {nullptr, Filter{Level::Warn, {}}},
      {"", Filter{Level::Warn, {}}},
      {"wuv_storage=loud", Filter{Level::Warn, {}}},
      {"off", Filter{Level::Off, {}}},
      {"wuv_storage=debug", Filter{Level::Off, {{"wuv_storage", Level::Debug}}}},
      {"trace,wuv_server=info", Filter{Level::Trace, {{"wuv_server", Level::Info}}}},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(kVar);
    } else {
      ::setenv(kVar, c.value, 1);
    }
    EXPECT_EQ(filter_from_env_or_level(kVar, Level::Warn), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kVar);
}

// --------------------------------------------------------------------------
// Call sites

TEST(TraceCallsite, DisabledEventEvaluatesAndFormatsNothing) {
  Lines out;
  ScopedDispatcher scope(parsed("error"), layers_of(out.layer()));
  g_evaluations = 0;
  g_formats = 0;

  WUV_TRACE("value {} {}", side_effect(), Counted{}).field("f", side_effect()).field("c", Counted{});
  WUV_INFO("value {}", side_effect());
  auto span = WUV_DEBUG_SPAN("disabled").field("c", Counted{});

  EXPECT_EQ(g_evaluations, 0);
  EXPECT_EQ(g_formats, 0);
  EXPECT_TRUE(span.is_null());
  EXPECT_TRUE(out.lines.empty());

  WUV_ERROR("value {} {}", side_effect(), Counted{}).field("f", side_effect()).field("c", Counted{});
  EXPECT_EQ(g_evaluations, 2);
  EXPECT_EQ(g_formats, 2);
  EXPECT_THAT(out.bodies(),
              ElementsAre("ERROR wuv_helper::trace_test: value 1 counted f=1 c=counted\n"));
}

TEST(TraceCallsite, EventRejectedByTargetDirectiveEvaluatesNothing) {
  Lines out;
  // TRACE passes the global maximum but not this target's directive.
  ScopedDispatcher scope(parsed("trace,wuv_helper::trace_test::quiet=error"), layers_of(out.layer()));
  g_evaluations = 0;
  g_formats = 0;
  quiet::trace_event();
  quiet::trace_event();
  EXPECT_EQ(g_evaluations, 0);
  EXPECT_EQ(g_formats, 0);
  EXPECT_TRUE(out.lines.empty());
}

TEST(TraceCallsite, TargetIsTheInnermostNamespaceConstant) {
  Lines out;
  ScopedDispatcher scope(parsed("trace"), layers_of(out.layer()));
  quiet::trace_event();
  WUV_DEBUG("here");
  log_from_global_scope();
  EXPECT_THAT(out.bodies(), ElementsAre("TRACE wuv_helper::trace_test::quiet: quiet 1 f=1 c=counted\n",
                                        "DEBUG wuv_helper::trace_test: here\n",
                                        " WARN wuv: from the global scope\n"));
}

void debug_event() { WUV_DEBUG("debug"); }

TEST(TraceCallsite, CachedInterestFollowsTheInstalledFilter) {
  Lines out;
  {
    ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
    debug_event();
    EXPECT_EQ(out.lines.size(), 0u);
    {
      ScopedDispatcher inner(parsed("info,wuv_helper::trace_test=debug"), layers_of(out.layer()));
      debug_event();
      EXPECT_EQ(out.lines.size(), 1u);
    }
    debug_event();
    EXPECT_EQ(out.lines.size(), 1u);
  }
  ScopedDispatcher scope(parsed("debug"), layers_of(out.layer()));
  debug_event();
  EXPECT_EQ(out.lines.size(), 2u);
}

TEST(TraceCallsite, NothingIsEmittedWithoutADispatcher) {
  g_evaluations = 0;
  WUV_ERROR("{}", side_effect());
  EXPECT_EQ(g_evaluations, 0);
}

TEST(TraceCallsite, FailingFormattersYieldPlaceholders) {
  Lines out;
  ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
  WUV_INFO("a {}", Throws{}).field("t", Throws{}).field("p", Point{1, 2});
  EXPECT_THAT(out.bodies(),
              ElementsAre(" INFO wuv_helper::trace_test: <unformattable message> t=<unformattable> p=Point(1, 2)\n"));
}

// --------------------------------------------------------------------------
// Fields and console lines

TEST(TraceFields, ValuesKeepTheirTypeOrBecomeText) {
  struct Case {
    FieldValue value;
    std::size_t kind; // index in FieldValue
    std::string_view text;
  };
  const char* null_text = nullptr;
  const char array_text[4] = {'a', 'b', 'c', 'd'}; // no terminating NUL
  const std::string owned = "with space";
  const Case cases[] = {
      {detail::make_field_value(-5), 0, "-5"},
      {detail::make_field_value(std::int8_t{-7}), 0, "-7"},
      {detail::make_field_value(std::numeric_limits<std::uint64_t>::max()), 1, "18446744073709551615"},
      {detail::make_field_value(std::uint8_t{200}), 1, "200"},
      {detail::make_field_value(1.5), 2, "1.5"},
      {detail::make_field_value(0.1f), 2, "0.1"},
      {detail::make_field_value(1.0), 2, "1.0"},
      {detail::make_field_value(1e16), 2, "1e16"},
      {detail::make_field_value(true), 3, "true"},
      {detail::make_field_value(false), 3, "false"},
      {detail::make_field_value('x'), 4, "x"},
      {detail::make_field_value("display text"), 4, "display text"},
      {detail::make_field_value(owned), 4, "with space"},
      {detail::make_field_value(std::string_view("view")), 4, "view"},
      {detail::make_field_value(null_text), 4, "(null)"},
      {detail::make_field_value(array_text), 4, "abcd"},
      {detail::make_field_value(Point{3, -4}), 4, "Point(3, -4)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.index(), c.kind) << c.text;
    std::string text;
    append_field_value(text, c.value);
    EXPECT_EQ(text, c.text);
  }
}

TEST(TraceConsole, TimestampIsUtcWithMicroseconds) {
  struct Case {
    std::int64_t unix_ns;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1714566600123456789, "2024-05-01T12:30:00.123456Z"},
      {1709251199999999000, "2024-02-29T23:59:59.999999Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775Z"},
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224Z"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_timestamp(text, c.unix_ns);
    EXPECT_EQ(text, c.text);
  }
}

TEST(TraceConsole, ColourUnlessNoColorIsNonEmpty) {
  EXPECT_TRUE(colour_for_no_color(nullptr));
  EXPECT_TRUE(colour_for_no_color(""));
  EXPECT_FALSE(colour_for_no_color("1"));
  EXPECT_FALSE(colour_for_no_color("0"));
}

TEST(TraceConsole, LineShowsLevelSpansTargetMessageAndFields) {
  const Callsite site{Level::Warn, "wuv_server::api", {}};
  const Field fields[] = {{"user_id", FieldValue(std::int64_t{7})}, {"name", FieldValue(std::string("a b"))}};
  const Event event{&site, "Loaded 3 tiles", fields, 1714566600123456789};
  struct Case {
    bool colour;
    Event event;
    std::string_view line;
  };
  const Case cases[] = {
      {false, event, "2024-05-01T12:30:00.123456Z  WARN wuv_server::api: Loaded 3 tiles user_id=7 name=a b\n"},
      {true, event,
       "2024-05-01T12:30:00.123456Z \x1b[33m WARN\x1b[0m wuv_server::api: Loaded 3 tiles user_id=7 name=a b\n"},
      {false, Event{&site, "", fields, 0}, "1970-01-01T00:00:00.000000Z  WARN wuv_server::api: user_id=7 name=a b\n"},
      {false, Event{&site, "bare", {}, 0}, "1970-01-01T00:00:00.000000Z  WARN wuv_server::api: bare\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    append_console_line(line, c.event, SpanChain{}, c.colour);
    EXPECT_EQ(line, c.line);
  }
}

TEST(TraceConsole, LevelColours) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Error, "\x1b[31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33m WARN\x1b[0m"},
      {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Trace, "\x1b[35mTRACE\x1b[0m"},
  };
  for (const auto& [level, text] : cases) {
    const Callsite site{level, "t", {}};
    std::string line;
    append_console_line(line, Event{&site, "m", {}, 0}, SpanChain{}, true);
    EXPECT_EQ(line, fmt::format("1970-01-01T00:00:00.000000Z {} t: m\n", text));
  }
}

TEST(TraceConsole, EventsShowTheOpenSpansOutermostFirst) {
  Lines out;
  ScopedDispatcher scope(parsed("debug"), layers_of(out.layer()));
  {
    auto request = WUV_INFO_SPAN("request").field("method", "POST").field("id", 7).field("p", Point{1, 2});
    const SpanGuard outer = request.enter();
    WUV_INFO("in request");
    {
      const SpanGuard inner = WUV_INFO_SPAN("load_feature2").entered();
      const SpanGuard hidden = WUV_TRACE_SPAN("too_verbose").entered(); // null: changes nothing
      WUV_DEBUG("Loaded {} tiles", 3).field("user_id", 42).field("ok", true).field("ratio", 0.5);
    }
    WUV_INFO("back");
  }
  WUV_INFO("outside");
  EXPECT_THAT(out.bodies(),
              ElementsAre(" INFO request{method=POST id=7 p=Point(1, 2)}: wuv_helper::trace_test: in request\n",
                          "DEBUG request{method=POST id=7 p=Point(1, 2)}:load_feature2: wuv_helper::trace_test: "
                          "Loaded 3 tiles user_id=42 ok=true ratio=0.5\n",
                          " INFO request{method=POST id=7 p=Point(1, 2)}: wuv_helper::trace_test: back\n",
                          " INFO wuv_helper::trace_test: outside\n"));
}

TEST(TraceConsole, ConcurrentEventsProduceWholeLines) {
  // The writer copies one character at a time: lines stay whole only if the
  // layer never lets two writes overlap.
  std::string written;
  ScopedDispatcher scope(parsed("info"),
                         layers_of(make_console_layer(ConsoleOptions{
                             [&written](std::string_view line) {
                               for (char c : line) written.push_back(c);
                             },
                             false})));
  constexpr int kThreads = 8;
  constexpr int kEvents = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string payload(100, char('a' + t));
        for (int i = 0; i < kEvents; ++i) WUV_INFO("{}", payload).field("thread", t);
      });
    }
  }
  const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO wuv_helper::trace_test: ([a-h])\1{99} thread=(\d))");
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < written.size()) {
    const std::size_t end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = written.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    EXPECT_EQ(match[1].str()[0] - 'a', match[2].str()[0] - '0') << line;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, std::size_t(kThreads * kEvents));
}

// --------------------------------------------------------------------------
// Spans

std::string_view current_name() {
  const Span span = Span::current();
  return span.is_null() ? std::string_view("(none)") : span.data()->name();
}

TEST(TraceSpan, NestPerThread) {
  Lines out;
  ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
  std::barrier both_open(2);
  std::vector<std::string> seen(2);
  {
    std::jthread first([&] {
      const SpanGuard guard = WUV_INFO_SPAN("first").field("n", 1).entered();
      both_open.arrive_and_wait();
      const SpanGuard inner = WUV_INFO_SPAN("first_inner").entered();
      seen[0] = fmt::format("{}<{}", current_name(), Span::current().data()->parent->name());
      both_open.arrive_and_wait();
    });
    std::jthread second([&] {
      const SpanGuard guard = WUV_INFO_SPAN("second").entered();
      both_open.arrive_and_wait();
      seen[1] = std::string(current_name());
      both_open.arrive_and_wait();
    });
  }
  EXPECT_THAT(seen, ElementsAre("first_inner<first", "second"));
  EXPECT_EQ(current_name(), "(none)");
}

TEST(TraceSpan, CurrentSpanTravelsToAnotherThread) {
  Lines out;
  ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
  {
    const SpanGuard outer = WUV_INFO_SPAN("caller").field("id", 3).entered();
    const SpanGuard inner = WUV_INFO_SPAN("query").entered();
    std::jthread worker([span = Span::current()] {
      WUV_INFO("unrelated");
      const SpanGuard guard = span.enter();
      WUV_INFO("blocking work");
    });
  }
  EXPECT_THAT(out.bodies(), ElementsAre(" INFO wuv_helper::trace_test: unrelated\n",
                                        " INFO caller{id=3}:query: wuv_helper::trace_test: blocking work\n"));
}

TEST(TraceSpan, FieldsAreFixedOnceTheSpanIsShared) {
  Lines out;
  ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
  Span span = WUV_INFO_SPAN("s").field("early", 1);
  const Span copy = span;
  std::move(span).field("late", 2);
  const SpanGuard guard = copy.enter();
  WUV_INFO("e");
  EXPECT_THAT(out.bodies(), ElementsAre(" INFO s{early=1}: wuv_helper::trace_test: e\n"));
}

TEST(TraceSpan, GuardsRestoreThePreviousSpan) {
  ScopedDispatcher scope(parsed("info"), {});
  const Span a = WUV_INFO_SPAN("a");
  {
    const SpanGuard ga = a.enter();
    {
      const SpanGuard gb = WUV_INFO_SPAN("b").entered();
      const SpanGuard ga_again = a.enter();
      EXPECT_EQ(current_name(), "a");
    }
    EXPECT_EQ(current_name(), "a");
  }
  EXPECT_EQ(current_name(), "(none)");
}

// --------------------------------------------------------------------------
// Span-trace capture

TEST(TraceSpanTrace, CapturesTheOpenSpansInnermostFirst) {
  ScopedDispatcher scope(parsed("info"), {});
  EXPECT_TRUE(capture_span_trace().frames.empty());
  EXPECT_EQ(format_span_trace(capture_span_trace()), "");

  SpanTrace trace;
  {
    const SpanGuard outer = WUV_INFO_SPAN("request").field("method", "POST").field("id", 9).entered();
    const SpanGuard inner = quiet::quiet_span().entered();
    trace = capture_span_trace();
  }
  ASSERT_EQ(trace.frames.size(), 2u);
  EXPECT_EQ(trace.frames[0].name, "get_version");
  EXPECT_EQ(trace.frames[0].target, "wuv_helper::trace_test::quiet");
  EXPECT_EQ(trace.frames[1].fields, "method=POST id=9");
  EXPECT_EQ(format_span_trace(trace),
            "0: get_version [wuv_helper::trace_test::quiet]\n"
            "1: request{method=POST id=9} [wuv_helper::trace_test]\n");
}

// --------------------------------------------------------------------------
// Dispatchers, layers, export slot

// Records what reaches it, as text.
struct Recorder final : Layer {
  std::vector<std::string>* log;
  explicit Recorder(std::vector<std::string>* log) : log(log) {}
  void on_event(const Event& event, SpanChain spans) override {
    log->push_back(fmt::format("event {} in {}", event.message,
                               spans.innermost ? spans.innermost->name() : "-"));
  }
  void on_span_close(const SpanData& span) override {
    std::string fields;
    append_fields(fields, span.fields);
    log->push_back(fmt::format("close {}{{{}}} timed={}", span.name(), fields, span.start_unix_ns != 0));
  }
};

TEST(TraceDispatch, ExportSlotSitsBehindTheSharedFilter) {
  Lines out;
  std::vector<std::string> first;
  std::vector<std::string> second;
  ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
  WUV_INFO("before");
  scope.export_slot().replace(std::make_unique<Recorder>(&first));
  {
    const SpanGuard guard = WUV_INFO_SPAN("op").field("k", 1).entered();
    WUV_DEBUG("filtered out");
    WUV_INFO("to both");
  }
  scope.export_slot().replace(std::make_unique<Recorder>(&second));
  WUV_WARN("to second");
  scope.export_slot().replace(nullptr);
  WUV_ERROR("console only");

  EXPECT_THAT(first, ElementsAre("event to both in op", "close op{k=1} timed=true"));
  EXPECT_THAT(second, ElementsAre("event to second in -"));
  EXPECT_EQ(out.lines.size(), 4u);
}

// Emits an event of its own for every event it receives.
struct Echo final : Layer {
  int* calls;
  explicit Echo(int* calls) : calls(calls) {}
  void on_event(const Event&, SpanChain) override {
    ++*calls;
    WUV_ERROR("echo");
  }
};

TEST(TraceDispatch, LayersCannotFeedThemselves) {
  int calls = 0;
  ScopedDispatcher scope(parsed("info"), layers_of(std::make_unique<Echo>(&calls)));
  WUV_INFO("once");
  EXPECT_EQ(calls, 1);
  {
    const SuppressTracing suppress;
    WUV_INFO("suppressed");
  }
  EXPECT_EQ(calls, 1);
  WUV_INFO("again");
  EXPECT_EQ(calls, 2);
}

TEST(TraceDispatch, SecondProcessWideInstallationFails) {
  // An all-off default: it stays installed for the rest of this process, and
  // scoped dispatchers still take precedence.
  // (Repeated runs of this test in one process find it installed already.)
  static bool installed = false;
  if (!installed) {
    const auto first = install_default(filter_for_level(Level::Off), {});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ((*first)->layer(), nullptr);
    installed = true;
  }
  const auto second = install_default(filter_for_level(Level::Trace), {});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "a process-wide tracing default is already installed");

  Lines out;
  {
    ScopedDispatcher scope(parsed("info"), layers_of(out.layer()));
    WUV_INFO("scoped");
  }
  WUV_ERROR("default is off");
  EXPECT_EQ(out.lines.size(), 1u);
}

} // namespace wuv_trace_test
