// Failures as values. `wuv::Result<T>` is `std::expected<T, wuv::Report>`; a
// `Report` carries one root error of any layer's own error kind (geometry,
// database, storage, API, ...) plus the context texts that callers added on the
// way out, innermost first. Callers ask a report whether its root is a given
// kind (`root_as<DatabaseError>()`) to choose statuses and exit codes.
//
// An error kind E needs a display text: a `fmt::formatter<E>` (the short,
// user-facing wording). Its readable text, when it has one, shows in the full
// form of the report.
//
// `wuv::Panic` is the programming-error case: the running operation ends at
// once with a fixed message. It is thrown by `wuv::panic` and caught only at
// task boundaries, by `wuv::catch_panic`, which turns it into a failure value.
//
// Reports and panics are plain values: any thread may create, move or read
// them; one report is not for concurrent mutation.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace wuv::text {
class Formatter;
}
namespace wuv::trace {
struct SpanTrace;
}

namespace wuv {

class Report;

template <class T>
using Result = std::expected<T, Report>;

// An error kind whose display text is its message; `Tag` tells kinds apart,
// so that `root_is<TextError<Tag>>` asks for one of them.
//   using TransportError = wuv::TextError<struct TransportTag>;
template <class Tag>
struct TextError {
  std::string message;
};

// The root of a report made from a bare message.
using MessageError = TextError<struct MessageTag>;
// The root of a report made from a panic or a stray exception at a task
// boundary.
using PanicError = TextError<struct PanicTag>;

// A failure of the operating system, shown as "<message> (os error <n>)".
struct OsError {
  std::error_code code;
};

} // namespace wuv

template <class Tag>
struct fmt::formatter<wuv::TextError<Tag>> : fmt::formatter<std::string_view> {
  auto format(const wuv::TextError<Tag>& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};

template <>
struct fmt::formatter<wuv::OsError> : fmt::formatter<std::string_view> {
  auto format(const wuv::OsError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{} (os error {})", e.code.message(), e.code.value());
  }
};

namespace wuv {

namespace detail {

// Type-erased root error. Concrete holders are made by Report's constructor.
struct ErrorHolder {
  virtual ~ErrorHolder() = default;
  virtual std::unique_ptr<ErrorHolder> clone() const = 0;
  virtual void display(fmt::memory_buffer& out) const = 0;
  virtual const std::type_info& type() const noexcept = 0;
  virtual const void* get() const noexcept = 0;
};

template <class E>
struct TypedErrorHolder final : ErrorHolder {
  E error;
  explicit TypedErrorHolder(E e) : error(std::move(e)) {}
  std::unique_ptr<ErrorHolder> clone() const override {
    return std::make_unique<TypedErrorHolder>(error);
  }
  void display(fmt::memory_buffer& out) const override {
    fmt::format_to(std::back_inserter(out), "{}", error);
  }
  const std::type_info& type() const noexcept override { return typeid(E); }
  const void* get() const noexcept override { return &error; }
};

} // namespace detail

template <class E>
concept ErrorKind = !std::same_as<std::remove_cvref_t<E>, Report> &&
                    std::copy_constructible<std::remove_cvref_t<E>> &&
                    fmt::is_formattable<std::remove_cvref_t<E>>::value;

class Report {
public:
  // A report whose root is `error`, made at `where`.
  template <ErrorKind E>
  Report(E error, std::source_location where = std::source_location::current())
      : root_(std::make_unique<detail::TypedErrorHolder<std::remove_cvref_t<E>>>(
            std::move(error))),
        where_(where) {
    capture_spans();
  }

  // A report whose root is a bare message.
  static Report message(std::string text,
                        std::source_location where = std::source_location::current()) {
    return Report(MessageError{std::move(text)}, where);
  }

  Report(const Report& other);
  Report& operator=(const Report& other);
  Report(Report&&) noexcept = default;
  Report& operator=(Report&&) noexcept = default;
  ~Report() = default;

  // Adds an outer context text; the root stays what it was.
  Report& context(std::string text) & {
    contexts_.push_back(std::move(text));
    return *this;
  }
  Report&& context(std::string text) && {
    contexts_.push_back(std::move(text));
    return std::move(*this);
  }

  template <class E>
  bool root_is() const noexcept {
    return root_->type() == typeid(E);
  }
  // The root as kind E, or null when the root is of another kind.
  template <class E>
  const E* root_as() const noexcept {
    return root_is<E>() ? static_cast<const E*>(root_->get()) : nullptr;
  }

  // The outermost message: the last context text, else the root's display text.
  // This is what a client sees as a status message.
  std::string display() const;
  // The root's display text alone.
  std::string root_display() const;
  // Context texts, innermost first.
  const std::vector<std::string>& contexts() const noexcept { return contexts_; }
  const std::source_location& location() const noexcept { return where_; }

  // The full diagnostic form: the chain of messages numbered from 0 (outermost
  // first, root last), the place where the report was made and the spans that
  // were open then (those the log filter let through).
  void write_full(fmt::memory_buffer& out) const;
  std::string full() const;
  // The readable text of a report is its full form: `wuv::dbg(report)`.
  void write_readable(text::Formatter& f) const;

private:
  void capture_spans();

  std::unique_ptr<detail::ErrorHolder> root_;
  std::vector<std::string> contexts_;
  std::source_location where_;
  std::shared_ptr<const trace::SpanTrace> spans_; // null when no span was open
};

// Adds a context text to the failure of `result`, if any.
template <class T>
Result<T> with_context(Result<T> result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return result;
}

// Thrown by `panic`; deliberately not a std::exception, so that generic
// handlers cannot swallow it. Caught only at task boundaries.
struct Panic {
  std::string message;
  std::source_location where;
};

[[noreturn]] void panic(std::string message,
                       std::source_location where = std::source_location::current());

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Report>> : std::true_type {
  using Value = T;
};

template <class R>
using GuardedResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

Report report_from_current_exception(std::source_location where);

} // namespace detail

// Runs `fn` at a task boundary: its result (or its own failure) comes back as
// is; a Panic or any other exception it throws becomes a failure whose root is
// a PanicError with the panic's message.
template <class F>
auto catch_panic(F&& fn, std::source_location where = std::source_location::current())
    -> detail::GuardedResult<std::invoke_result_t<F&&>> {
  using R = std::invoke_result_t<F&&>;
  try {
    if constexpr (detail::IsResult<R>::value) {
      return std::forward<F>(fn)();
    } else if constexpr (std::is_void_v<R>) {
      std::forward<F>(fn)();
      return {};
    } else {
      return std::forward<F>(fn)();
    }
  } catch (...) {
    return std::unexpected(detail::report_from_current_exception(where));
  }
}

} // namespace wuv

// Evaluates an expression of type std::expected<T, E>; on failure returns the
// failure from the enclosing function (converting E to the function's error
// type), else yields the value. Statement expression: g++ and clang only.
#define WUV_TRY(expr)                                                            \
  ({                                                                             \
    auto&& wuv_try_result_ = (expr);                                             \
    if (!wuv_try_result_) return std::unexpected(std::move(wuv_try_result_).error()); \
    *std::move(wuv_try_result_);                                                 \
  })

// WUV_TRY for coroutines: returns the failure with co_return.
#define WUV_CO_TRY(expr)                                                         \
  ({                                                                             \
    auto&& wuv_try_result_ = (expr);                                             \
    if (!wuv_try_result_)                                                        \
      co_return std::unexpected(std::move(wuv_try_result_).error());             \
    *std::move(wuv_try_result_);                                                 \
  })

// `{}` prints a report's display text (the outermost message).
template <>
struct fmt::formatter<wuv::Report> : fmt::formatter<std::string_view> {
  auto format(const wuv::Report& r, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(r.display(), ctx);
  }
};
