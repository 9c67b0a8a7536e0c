// What a database connection's activity looks like in the log: a span around opening the
// connection, each statement and each transaction level, failure events, and a warning for
// whatever took longer than the slow-statement threshold (WUV_LOG_SLOW_QUERIES). One object
// per connection, used only by the thread that holds the connection; the factory and
// threshold functions may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/trace.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::connection_instrumentation {

inline constexpr std::string_view kLogTarget = "wuv_database_core::connection_instrumentation";

// Milliseconds; unset, empty or unusable values give kDefaultSlowThreshold.
inline constexpr const char* kSlowQueriesEnvVar = "WUV_LOG_SLOW_QUERIES";
inline constexpr std::chrono::milliseconds kDefaultSlowThreshold{500};

// The threshold a value of the variable gives (nullopt: unset): an optional single "+" and
// one or more ASCII digits that fit 64 bits, else the default.
std::chrono::milliseconds parse_slow_query_threshold(std::optional<std::string_view> value);
// Reads the variable now.
std::chrono::milliseconds slow_query_threshold();

// "<label> took <s>s <ms>ms.", e.g. "Query took 1s 500ms.".
std::string slow_message(std::string_view label, std::chrono::nanoseconds elapsed);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class ConnectionInstrumentation final : public connection::Instrumentation {
public:
  // `clock` is replaceable so that tests can time activities without waiting.
  explicit ConnectionInstrumentation(std::chrono::milliseconds threshold,
                                     MonotonicClock clock = &std::chrono::steady_clock::now);
  ConnectionInstrumentation(const ConnectionInstrumentation&) = delete;
  ConnectionInstrumentation& operator=(const ConnectionInstrumentation&) = delete;
  // Spans still open are left and closed, innermost first. REQUIRES: the thread that
  // entered them.
  ~ConnectionInstrumentation() override;

  void handle(const connection::ConnectionEvent& event) override { handle_connection_event(event); }
  // Start events open, enter and push a span with the time; finish events pop it, write
  // their events inside it and close it. A finish event on an empty stack is ignored.
  void handle_connection_event(const connection::ConnectionEvent& event);

  std::chrono::milliseconds threshold() const noexcept { return threshold_; }

private:
  struct Entry;
  void push(wuv::trace::Span span);
  std::unique_ptr<Entry> pop();
  std::chrono::nanoseconds elapsed_since(const Entry& entry) const;

  std::chrono::milliseconds threshold_;
  MonotonicClock clock_;
  std::vector<std::unique_ptr<Entry>> open_; // innermost last; an Entry holds a span guard, which cannot move
};

// A new instrumentation with the threshold read from the environment now.
std::unique_ptr<connection::Instrumentation> make_connection_instrumentation();

// Installs make_connection_instrumentation as the factory every opening asks. Called once at
// start-up, before any pool is built.
void install_connection_instrumentation();

} // namespace wuv_database_core::connection_instrumentation
