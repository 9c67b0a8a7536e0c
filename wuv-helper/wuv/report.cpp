#include "wuv/report.hpp"

#include "wuv/text.hpp"
#include "wuv/trace.hpp"

#include <exception>
#include <iterator>

namespace wuv {

Report::Report(const Report& other)
    : root_(other.root_->clone()),
      contexts_(other.contexts_),
      where_(other.where_),
      spans_(other.spans_) {}

void Report::capture_spans() {
  trace::SpanTrace trace = trace::capture_span_trace();
  if (!trace.frames.empty()) spans_ = std::make_shared<const trace::SpanTrace>(std::move(trace));
}

Report& Report::operator=(const Report& other) {
  if (this != &other) *this = Report(other);
  return *this;
}

std::string Report::display() const {
  if (!contexts_.empty()) return contexts_.back();
  return root_display();
}

std::string Report::root_display() const {
  fmt::memory_buffer out;
  root_->display(out);
  return fmt::to_string(out);
}

void Report::write_full(fmt::memory_buffer& out) const {
  auto it = std::back_inserter(out);
  std::size_t number = 0;
  for (auto c = contexts_.rbegin(); c != contexts_.rend(); ++c) {
    fmt::format_to(it, "{}: {}\n", number++, *c);
  }
  fmt::format_to(it, "{}: ", number);
  root_->display(out);
  fmt::format_to(it, "\n\nLocation:\n    {}:{}\n", where_.file_name(), where_.line());
  if (spans_) fmt::format_to(it, "\nSpan trace:\n{}", trace::format_span_trace(*spans_));
}

void Report::write_readable(text::Formatter& f) const {
  fmt::memory_buffer out;
  write_full(out);
  f.write(std::string_view(out.data(), out.size()));
}

std::string Report::full() const {
  fmt::memory_buffer out;
  write_full(out);
  return fmt::to_string(out);
}

void panic(std::string message, std::source_location where) {
  throw Panic{std::move(message), where};
}

namespace detail {

Report report_from_current_exception(std::source_location where) {
  try {
    throw;
  } catch (const Panic& p) {
    return Report(PanicError{p.message}, p.where);
  } catch (const std::exception& e) {
    return Report(PanicError{e.what()}, where);
  } catch (...) {
    return Report(PanicError{"unknown exception"}, where);
  }
}

} // namespace detail

} // namespace wuv
