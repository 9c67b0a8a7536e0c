#include "wuv/timestamp.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/text.hpp"

namespace wuv {
namespace {

TEST(Timestamp, ReadableTextTable) {
  struct Case {
    Timestamp t;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
      {{951'868'799, 0}, "2000-02-29T23:59:59Z"},
      {{1'709'164'800, 0}, "2024-02-29T00:00:00Z"},
      {{-2'203'891'201, 0}, "1900-02-28T23:59:59Z"},
      {{-2'203'891'200, 0}, "1900-03-01T00:00:00Z"},
      {{1'700'000'000, 123'000'000}, "2023-11-14T22:13:20.123Z"},
      {{1'700'000'000, 100'000'000}, "2023-11-14T22:13:20.100Z"},
      {{1'700'000'000, 123'456'000}, "2023-11-14T22:13:20.123456Z"},
      {{1'700'000'000, 1'000}, "2023-11-14T22:13:20.000001Z"},
      {{1'700'000'000, 123'456'789}, "2023-11-14T22:13:20.123456789Z"},
      {{1'700'000'000, 1}, "2023-11-14T22:13:20.000000001Z"},
      {{253'402'300'799, 999'000'000}, "9999-12-31T23:59:59.999Z"},
      {{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
      {{-62'167'219'201, 0}, "-0001-12-31T23:59:59Z"},
      {{std::numeric_limits<std::int64_t>::max(), 999'999'999}, "+292277026596-12-04T15:30:07.999999999Z"},
      {{std::numeric_limits<std::int64_t>::min(), 0}, "-292277022657-01-27T08:29:52Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::to_readable(c.t), c.text) << c.t.seconds;
    EXPECT_EQ(text::to_readable(c.t, true), c.text) << c.t.seconds;
  }
  EXPECT_EQ(fmt::format("{}", dbg(std::vector<Timestamp>{{0, 0}})), "[1970-01-01T00:00:00Z]");
}

// Walking day by day, the calendar must advance exactly as month lengths say, and the two
// conversions must invert each other.
TEST(Timestamp, DaysAndDatesAgreeDayByDay) {
  const std::int64_t first = days_from_civil({-2001, 1, 1});
  const std::int64_t last = days_from_civil({2401, 12, 31});
  CivilDate expected{-2001, 1, 1};
  for (std::int64_t days = first; days <= last; ++days) {
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(date, expected) << days;
    ASSERT_EQ(days_from_civil(date), days);
    if (++expected.day > days_in_month(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11'017);
}

TEST(Timestamp, CivilRangeEndsRoundTrip) {
  for (const CivilDate date : {CivilDate{kMinCivilYear, 1, 1}, CivilDate{kMaxCivilYear, 12, 31}})
    EXPECT_EQ(civil_from_days(days_from_civil(date)), date) << date.year;
}

TEST(Timestamp, FromCivilChecksEveryField) {
  EXPECT_EQ(from_civil({{2024, 2, 29}, 0, 0, 0, 0}), (Timestamp{1'709'164'800, 0}));
  EXPECT_EQ(from_civil({{1969, 12, 31}, 23, 59, 59, 5}), (Timestamp{-1, 5}));
  const CivilDateTime invalid[] = {
      {{2023, 2, 29}, 0, 0, 0, 0}, {{1900, 2, 29}, 0, 0, 0, 0}, {{2024, 13, 1}, 0, 0, 0, 0},
      {{2024, 0, 1}, 0, 0, 0, 0},  {{2024, 4, 31}, 0, 0, 0, 0}, {{2024, 1, 0}, 0, 0, 0, 0},
      {{2024, 1, 1}, 24, 0, 0, 0}, {{2024, 1, 1}, 0, 60, 0, 0}, {{2024, 1, 1}, 0, 0, 60, 0},
      {{2024, 1, 1}, 0, 0, 0, 1'000'000'000},
      {{kMaxCivilYear + 1, 1, 1}, 0, 0, 0, 0}, {{kMinCivilYear - 1, 12, 31}, 0, 0, 0, 0},
  };
  for (const CivilDateTime& c : invalid)
    EXPECT_FALSE(from_civil(c).has_value()) << c.date.year << "-" << c.date.month << "-" << c.date.day;
}

TEST(Timestamp, ToCivilSplitsNegativeInstants) {
  const CivilDateTime civil = to_civil({-86'401, 7});
  EXPECT_EQ(civil, (CivilDateTime{{1969, 12, 30}, 23, 59, 59, 7}));
  EXPECT_EQ(from_civil(civil), (Timestamp{-86'401, 7}));
}

TEST(Timestamp, OrdersBySecondsThenNanos) {
  EXPECT_LT((Timestamp{-1, 999'999'999}), (Timestamp{0, 0}));
  EXPECT_LT((Timestamp{5, 1}), (Timestamp{5, 2}));
  EXPECT_EQ((Timestamp{5, 1}), (Timestamp{5, 1}));
  EXPECT_NE((Timestamp{5, 1}), (Timestamp{6, 1}));
}

} // namespace
} // namespace wuv
