#include "wuv/timestamp.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "wuv/text.hpp"

namespace wuv {

Timestamp now() noexcept {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return Timestamp{seconds.count(), static_cast<std::uint32_t>((since_epoch - seconds).count())};
}

Timestamp now_micros() noexcept {
  Timestamp t = now();
  t.nanos -= t.nanos % 1000;
  return t;
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysPerEra = 146'097; // 400 Gregorian years
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
// 1970-01-01 counted from 0000-03-01, the start of the shifted year that puts the leap day last.
constexpr std::int64_t kEpochFromMarch0 = 719'468;

// Quotient and remainder rounded towards minus infinity; written so that no intermediate
// value can overflow, whatever the dividend.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b < 0 ? 1 : 0);
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

} // namespace

bool is_leap_year(std::int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) noexcept {
  static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days and dates are counted in 400-year eras of shifted years that begin on 1 March.
std::int64_t days_from_civil(const CivilDate& date) noexcept {
  // The clamp only keeps out-of-range input from overflowing.
  constexpr std::int64_t limit = std::int64_t{1} << 40;
  const std::int64_t month = date.month;
  const std::int64_t year = std::clamp<std::int64_t>(date.year, -limit, limit) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;                                  // [0, 399]
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 +
                                   std::int64_t{date.day} - 1;                        // [0, 365]
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;          // [0, 146096]
  return era * kDaysPerEra + day_of_era - kEpochFromMarch0;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  // days + kEpochFromMarch0 could overflow, so split first and shift the remainder.
  std::int64_t era = floor_div(days, kDaysPerEra);
  std::int64_t day_of_era = floor_mod(days, kDaysPerEra) + kEpochFromMarch0;
  era += day_of_era / kDaysPerEra;
  day_of_era %= kDaysPerEra;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153; // March = 0
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilDateTime to_civil(Timestamp t) noexcept {
  const std::int64_t second_of_day = floor_mod(t.seconds, kSecondsPerDay);
  CivilDateTime civil;
  civil.date = civil_from_days(floor_div(t.seconds, kSecondsPerDay));
  civil.hour = static_cast<std::uint32_t>(second_of_day / 3600);
  civil.minute = static_cast<std::uint32_t>(second_of_day / 60 % 60);
  civil.second = static_cast<std::uint32_t>(second_of_day % 60);
  civil.nanos = t.nanos % kNanosPerSecond;
  return civil;
}

std::optional<Timestamp> from_civil(const CivilDateTime& civil) noexcept {
  const CivilDate& date = civil.date;
  if (date.year < kMinCivilYear || date.year > kMaxCivilYear || date.day < 1 ||
      date.day > days_in_month(date.year, date.month) || civil.hour > 23 || civil.minute > 59 ||
      civil.second > 59 || civil.nanos >= kNanosPerSecond)
    return std::nullopt;
  return Timestamp{days_from_civil(date) * kSecondsPerDay + civil.hour * 3600 +
                       civil.minute * 60 + civil.second,
                   civil.nanos};
}

namespace {

// Writes `value` (non-negative) with at least `width` digits.
char* put_number(char* p, std::int64_t value, int width) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (auto n = end - digits; n < width; ++n) *p++ = '0';
  return std::copy(static_cast<const char*>(digits), end, p);
}

} // namespace

void write_readable(text::Formatter& f, const Timestamp& t) {
  const CivilDateTime civil = to_civil(t);
  char buffer[64];
  char* p = buffer;
  const std::int64_t year = civil.date.year; // |year| < 3e11, so negating is safe
  if (year < 0)
    *p++ = '-';
  else if (year > 9999)
    *p++ = '+';
  p = put_number(p, year < 0 ? -year : year, 4);
  *p++ = '-';
  p = put_number(p, civil.date.month, 2);
  *p++ = '-';
  p = put_number(p, civil.date.day, 2);
  *p++ = 'T';
  p = put_number(p, civil.hour, 2);
  *p++ = ':';
  p = put_number(p, civil.minute, 2);
  *p++ = ':';
  p = put_number(p, civil.second, 2);
  if (civil.nanos != 0) {
    *p++ = '.';
    if (civil.nanos % 1'000'000 == 0)
      p = put_number(p, civil.nanos / 1'000'000, 3);
    else if (civil.nanos % 1'000 == 0)
      p = put_number(p, civil.nanos / 1'000, 6);
    else
      p = put_number(p, civil.nanos, 9);
  }
  *p++ = 'Z';
  f.write(std::string_view(buffer, static_cast<std::size_t>(p - buffer)));
}

} // namespace wuv
