#include "wuv_helper/floats.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"

namespace {

using namespace wuv_helper::floats;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double a;
  double b;
  bool expected;
};

TEST(FloatsTest, ApproxGeAcceptsDifferencesAboveMinusTolerance) {
  const Case cases[] = {
      {1.0, 1.0 + 1e-12, true},
      {1.0, 1.0 + 3e-12, false},
      {2.0, 1.0, true},
      {0.0, kTolerance, false}, // exactly -tolerance: the comparison is strict
      {0.0, 2e-12, true},
      {kNaN, 0.0, false},
      {0.0, kNaN, false},
      {kInf, kInf, false},
      {kInf, 0.0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(approx_ge(c.a, c.b), c.expected) << c.a << " >= " << c.b;
}

TEST(FloatsTest, ApproxEqIsStrictlyWithinTheAbsoluteTolerance) {
  const Case cases[] = {
      {0.0, 2e-12, true},
      {0.0, 3e-12, false},
      {0.0, -0.0, true},
      {kNaN, kNaN, false},
      {1.0, kNaN, false},
      {kInf, kInf, false},
      {-kInf, -kInf, false},
      {0.1 + 0.2, 0.3, true},
      // Above 2^14 neighbouring doubles are further apart than the tolerance.
      {16384.0, std::nextafter(16384.0, 1e9), false},
      {1e300, 1e300, true},
  };
  for (const Case& c : cases) EXPECT_EQ(approx_eq(c.a, c.b), c.expected) << c.a << " == " << c.b;
}

TEST(FloatsTest, ToShortStringPicksTheShorterRendering) {
  const struct {
    double x;
    const char* expected;
  } cases[] = {
      {3.0, "3"},
      {0.1 + 0.2, "0.3"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {0.25, "0.2"}, // one digit wins ties in length; 0.25 rounds to even
      {0.35, "0.3"}, // the exact binary value lies below 0.35
      {-1.75, "-1.8"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_short_string(c.x), c.expected) << c.x;
}

TEST(FloatsTest, ToPlainStringNeverUsesAnExponent) {
  EXPECT_EQ(to_plain_string(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(to_plain_string(kTolerance), "0.000000000002220446049250313");
  EXPECT_EQ(to_plain_string(1e21), "1000000000000000000000");
  EXPECT_EQ(to_plain_string(-0.0), "-0");
  EXPECT_EQ(to_plain_string(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

TEST(FloatsTest, ApproxEqTracesEachComparisonAndSkipsTheSecondWhenTheFirstFails) {
  wuv::testing::TraceRecorder recorder("wuv_helper::floats=trace");
  EXPECT_TRUE(approx_eq(1.5, 1.5));
  EXPECT_FALSE(approx_eq(1.0, 2.0));
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{
                          "diff: 0, cmp: 0.000000000002220446049250313",
                          "diff: 0, cmp: 0.000000000002220446049250313",
                          "diff: -1, cmp: 0.000000000002220446049250313",
                      }));
}

} // namespace
