#include "wuv_database_core/connection_instrumentation.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "wuv/text.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::connection_instrumentation {

namespace ev = connection::event;

std::chrono::milliseconds parse_slow_query_threshold(std::optional<std::string_view> value) {
  if (!value) return kDefaultSlowThreshold;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultSlowThreshold;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultSlowThreshold;
  }
  std::uint64_t ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultSlowThreshold;
  // std::chrono::milliseconds holds a signed 64-bit count; larger thresholds mean "never".
  const auto max_count = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms > max_count ? max_count : ms));
}

std::chrono::milliseconds slow_query_threshold() {
  const char* raw = std::getenv(kSlowQueriesEnvVar);
  if (raw == nullptr) return kDefaultSlowThreshold;
  return parse_slow_query_threshold(std::string_view(raw));
}

std::string slow_message(std::string_view label, std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  const std::int64_t seconds = ns / 1'000'000'000;
  const std::int64_t millis = (ns % 1'000'000'000) / 1'000'000;
  return fmt::format("{} took {}s {}ms.", label, seconds, millis);
}

struct ConnectionInstrumentation::Entry {
  wuv::trace::Span span;
  wuv::trace::SpanGuard guard; // declared after the span: left before the span closes
  std::chrono::steady_clock::time_point start;

  Entry(wuv::trace::Span s, std::chrono::steady_clock::time_point at)
      : span(std::move(s)), guard(span.enter()), start(at) {}
};

ConnectionInstrumentation::ConnectionInstrumentation(std::chrono::milliseconds threshold,
                                                     MonotonicClock clock)
    : threshold_(threshold), clock_(std::move(clock)) {}

ConnectionInstrumentation::~ConnectionInstrumentation() {
  while (!open_.empty()) open_.pop_back();
}

void ConnectionInstrumentation::push(wuv::trace::Span span) {
  open_.push_back(std::make_unique<Entry>(std::move(span), clock_()));
}

std::unique_ptr<ConnectionInstrumentation::Entry> ConnectionInstrumentation::pop() {
  if (open_.empty()) return nullptr;
  std::unique_ptr<Entry> top = std::move(open_.back());
  open_.pop_back();
  return top;
}

std::chrono::nanoseconds ConnectionInstrumentation::elapsed_since(const Entry& entry) const {
  const auto now = clock_();
  if (now < entry.start) return std::chrono::nanoseconds(0);
  return now - entry.start;
}

namespace {

// The slow warnings: with the statement text or the depth as `e`, or with no field.
template <class Extra>
void warn_if_slow(std::string_view label, std::chrono::nanoseconds elapsed,
                  std::chrono::milliseconds threshold, const Extra& extra) {
  // Compared in milliseconds plus a remainder: a threshold near the top of its range does
  // not fit a count of nanoseconds.
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  const bool slower = whole > threshold || (whole == threshold && elapsed > whole);
  if (!slower) return;
  if constexpr (std::is_same_v<Extra, std::nullopt_t>) {
    WUV_WARN("{}", slow_message(label, elapsed));
  } else {
    WUV_WARN("{}", slow_message(label, elapsed)).field("e", extra());
  }
}

std::string debug_text(const auto& value) { return fmt::format("{}", wuv::dbg(value)); }

} // namespace

void ConnectionInstrumentation::handle_connection_event(const connection::ConnectionEvent& event) {
  using namespace std::string_view_literals;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::EstablishStart>) {
          push(WUV_DEBUG_SPAN("wuv_database_core::connection_instrumentation::establish_connection"));
        } else if constexpr (std::is_same_v<E, ev::EstablishFinish>) {
          const std::unique_ptr<Entry> entry = pop();
          if (!entry) return;
          if (e.error) {
            WUV_ERROR("Failed to establish connection").field("error", debug_text(*e.error));
          } else {
            WUV_INFO("Established new database connection");
          }
          warn_if_slow("Establish"sv, elapsed_since(*entry), threshold_, std::nullopt);
        } else if constexpr (std::is_same_v<E, ev::StatementStart>) {
          wuv::trace::Span span = WUV_DEBUG_SPAN("wuv_database_core::connection_instrumentation::query");
          // The text is built only for a span that is on.
          if (!span.is_null()) span = std::move(span).field("query", sql_value::query_record(*e.statement));
          push(std::move(span));
        } else if constexpr (std::is_same_v<E, ev::StatementCached>) {
          WUV_TRACE("Cache prepared statement for query").field("sql", e.sql);
        } else if constexpr (std::is_same_v<E, ev::StatementFinish>) {
          const std::unique_ptr<Entry> entry = pop();
          if (!entry) return;
          if (e.error != nullptr) {
            WUV_WARN("Failed to execute query")
                .field("error", debug_text(*e.error))
                .field("query", sql_value::query_record(*e.statement));
          }
          const auto text = [&] { return sql_value::statement_text(*e.statement); };
          warn_if_slow("Query"sv, elapsed_since(*entry), threshold_, text);
        } else if constexpr (std::is_same_v<E, ev::TransactionBegin>) {
          // A transaction level's span bears the connection span's name.
          push(WUV_DEBUG_SPAN("wuv_database_core::connection_instrumentation::establish_connection"));
          WUV_DEBUG("Started transaction").field("depth", e.depth);
        } else {
          static_assert(std::is_same_v<E, ev::TransactionCommit> || std::is_same_v<E, ev::TransactionRollback>);
          const std::unique_ptr<Entry> entry = pop();
          if (!entry) return;
          const auto depth = [&] { return e.depth; };
          warn_if_slow("Transaction"sv, elapsed_since(*entry), threshold_, depth);
          if constexpr (std::is_same_v<E, ev::TransactionCommit>) {
            WUV_DEBUG("Committed transaction").field("depth", e.depth);
          } else {
            WUV_DEBUG("Rolled back transaction").field("depth", e.depth);
          }
        }
      },
      event);
}

std::unique_ptr<connection::Instrumentation> make_connection_instrumentation() {
  return std::make_unique<ConnectionInstrumentation>(slow_query_threshold());
}

void install_connection_instrumentation() {
  connection::install_instrumentation_factory(&make_connection_instrumentation);
}

} // namespace wuv_database_core::connection_instrumentation
