// UTC instants with nanosecond resolution, their conversion to and from the proleptic
// Gregorian calendar, and their readable text (`2024-02-29T12:00:00.5Z` style, see
// write_readable below). Plain values; every function is pure and thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace wuv::text {
class Formatter;
}

namespace wuv {

// Seconds since 1970-01-01T00:00:00Z (rounded towards minus infinity) plus the nanoseconds
// after that second, 0..999'999'999: -0.5 s is {-1, 500'000'000}.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The system clock's current time; `micros` cuts it to whole microseconds, the precision the
// database columns keep, so that a stamped record equals what its row reads back.
Timestamp now() noexcept;
Timestamp now_micros() noexcept;

// The years the server works with; civil conversion is exact across this whole range.
inline constexpr std::int64_t kMinCivilYear = -262143;
inline constexpr std::int64_t kMaxCivilYear = 262142;

struct CivilDate {
  std::int64_t year = 1970; // astronomical numbering: year 0 is 1 BC, -1 is 2 BC
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct CivilDateTime {
  CivilDate date;
  std::uint32_t hour = 0;   // 0..23
  std::uint32_t minute = 0; // 0..59
  std::uint32_t second = 0; // 0..59; leap seconds do not exist in this time scale
  std::uint32_t nanos = 0;  // 0..999'999'999

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

bool is_leap_year(std::int64_t year) noexcept;
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) noexcept; // 0 for a bad month

// Days since 1970-01-01. The date must be valid with its year in kMinCivilYear..kMaxCivilYear;
// other input gives an unspecified (but defined) number.
std::int64_t days_from_civil(const CivilDate& date) noexcept;
// Defined for every day count; the year may then lie far outside the civil range.
CivilDate civil_from_days(std::int64_t days) noexcept;

CivilDateTime to_civil(Timestamp t) noexcept;
// Empty when a field is out of range or the year outside kMinCivilYear..kMaxCivilYear.
std::optional<Timestamp> from_civil(const CivilDateTime& civil) noexcept;

// `YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z`: the fraction only when non-zero, with the
// fewest of 3, 6 or 9 digits that show it exactly; a year outside 0..9999 carries its sign
// (`+10000-01-01T00:00:00Z`, `-0001-12-31T23:59:59Z`). Nanos above 999'999'999 (not a valid
// Timestamp) count modulo one second. The same in the plain and alternate forms.
void write_readable(text::Formatter& f, const Timestamp& t);

} // namespace wuv
