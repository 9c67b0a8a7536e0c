#include "wuv_helper/floats.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "wuv/trace.hpp"

namespace wuv_helper::floats {

inline constexpr std::string_view kLogTarget = "wuv_helper::floats";

namespace {

// Formats lazily: the trace event renders only when it is recorded.
struct Plain {
  double value;
};

const char* special_text(double x) noexcept {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return nullptr;
}

} // namespace
} // namespace wuv_helper::floats

template <>
struct fmt::formatter<wuv_helper::floats::Plain> : fmt::formatter<std::string_view> {
  auto format(const wuv_helper::floats::Plain& p, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(wuv_helper::floats::to_plain_string(p.value),
                                                    ctx);
  }
};

namespace wuv_helper::floats {

bool approx_ge(double a, double b) noexcept {
  const double diff = a - b;
  WUV_TRACE("diff: {}, cmp: {}", Plain{diff}, Plain{kTolerance});
  return (diff + kTolerance) > 0;
}

bool approx_eq(double a, double b) noexcept { return approx_ge(a, b) && approx_ge(b, a); }

std::string to_plain_string(double x) {
  if (const char* special = special_text(x)) return special;
  // The longest fixed form is that of the smallest subnormal: "0." and 324 digits, plus sign.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", x); // unreachable: the buffer is large enough
  return std::string(buffer, end);
}

std::string to_short_string(double x) {
  if (const char* special = special_text(x)) return special;
  std::string plain = to_plain_string(x);
  std::string one_digit = fmt::format("{:.1f}", x);
  return plain.size() < one_digit.size() ? plain : one_digit;
}

} // namespace wuv_helper::floats
