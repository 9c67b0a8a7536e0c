#include "wuv/trace_console.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace wuv::trace {

namespace {

std::string_view level_colour(Level level) noexcept {
  switch (level) {
  case Level::Error: return "\x1b[31m";
  case Level::Warn: return "\x1b[33m";
  case Level::Info: return "\x1b[32m";
  case Level::Debug: return "\x1b[34m";
  case Level::Trace: return "\x1b[35m";
  case Level::Off: break;
  }
  return {};
}

constexpr std::string_view kReset = "\x1b[0m";
// Lines above this keep no buffer behind on their thread.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

class ConsoleLayer final : public Layer {
public:
  explicit ConsoleLayer(ConsoleOptions options)
      : write_(std::move(options.write)), colour_(options.colour) {}

  void on_event(const Event& event, SpanChain spans) override {
    thread_local std::string line;
    line.clear();
    append_console_line(line, event, spans, colour_);
    {
      std::lock_guard lock(mutex_);
      if (write_) {
        write_(line);
      } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      }
    }
    if (line.capacity() > kKeptBufferCapacity) std::string().swap(line);
  }

private:
  std::function<void(std::string_view)> write_;
  bool colour_;
  std::mutex mutex_;
};

} // namespace

bool colour_for_no_color(const char* no_color_value) noexcept {
  return no_color_value == nullptr || *no_color_value == '\0';
}

bool colour_from_environment() noexcept { return colour_for_no_color(std::getenv("NO_COLOR")); }

std::unique_ptr<Layer> make_console_layer(ConsoleOptions options) {
  return std::make_unique<ConsoleLayer>(std::move(options));
}

void append_timestamp(std::string& out, std::int64_t unix_ns) {
  // Split without overflow even at the ends of the range.
  std::int64_t seconds = unix_ns / 1'000'000'000;
  std::int64_t nanos = unix_ns % 1'000'000'000;
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  std::int64_t day_number = seconds / 86'400;
  std::int64_t second_of_day = seconds % 86'400;
  if (second_of_day < 0) {
    day_number -= 1;
    second_of_day += 86'400;
  }
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(day_number))};
  // Written by hand: this runs for every line, and the range of the input
  // keeps the year at four digits.
  char text[] = "0000-00-00T00:00:00.000000Z";
  const auto put = [&text](std::size_t end, std::int64_t number, int digits) {
    for (int i = 1; i <= digits; ++i, number /= 10) text[end - i] = char('0' + number % 10);
  };
  put(4, int(date.year()), 4);
  put(7, unsigned(date.month()), 2);
  put(10, unsigned(date.day()), 2);
  put(13, second_of_day / 3600, 2);
  put(16, second_of_day / 60 % 60, 2);
  put(19, second_of_day % 60, 2);
  put(26, nanos / 1000, 6);
  out.append(text, sizeof text - 1);
}

void append_console_line(std::string& out, const Event& event, SpanChain spans, bool colour) {
  append_timestamp(out, event.time_unix_ns);
  out += ' ';
  const std::string_view colour_code = colour ? level_colour(event.level()) : std::string_view();
  out += colour_code;
  const std::string_view name = level_name(event.level());
  if (name.size() < 5) out.append(5 - name.size(), ' ');
  out += name;
  if (!colour_code.empty()) out += kReset;
  out += ' ';

  if (spans.innermost != nullptr) {
    thread_local std::vector<const SpanData*> chain;
    chain.clear();
    for (const SpanData* span = spans.innermost; span != nullptr; span = span->parent) {
      chain.push_back(span);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      out += (*it)->name();
      if (!(*it)->fields.empty()) {
        out += '{';
        append_fields(out, (*it)->fields);
        out += '}';
      }
      out += ':';
    }
    out += ' ';
  }

  out += event.target();
  out += ": ";
  out += event.message;
  bool space = !event.message.empty();
  for (const Field& field : event.fields) {
    if (space) out += ' ';
    space = true;
    out += field.name;
    out += '=';
    append_field_value(out, field.value);
  }
  out += '\n';
}

} // namespace wuv::trace
