#include "wuv_geometry/histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::histogram {
namespace {

using Values = std::vector<std::optional<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxDouble = 1.7976931348623157e308;

wuv::Result<Histogram> bins_of(const Values& values, std::uint64_t number_of_bins) {
  return calculate_bins([&values]() -> const Values& { return values; }, number_of_bins);
}

// Compared as readable text, where NaN equals NaN.
std::string text_of(const Histogram& h) { return fmt::format("{}", wuv::dbg(h)); }

Values repeated(double value, int n) { return Values(static_cast<std::size_t>(n), value); }

Values concat(Values a, const Values& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::uint64_t total_count(const Histogram& h) {
  std::uint64_t sum = 0;
  for (const HistogramBin& bin : h.bins) sum += bin.count;
  return sum;
}

struct Case {
  std::string name;
  Values values;
  std::uint64_t number_of_bins;
  Histogram expected;
};

TEST(CalculateBins, CountsEveryValueInItsBin) {
  const std::vector<Case> cases = {
      {"five missing entries", Values(5, std::nullopt), 3, {{}, 5, 0.0}},
      {"all values equal",
       concat(repeated(3.5, 10), Values(2, std::nullopt)),
       20,
       {{{3.5, 3.5, 10}}, 2, 3.5}},
      {"range within the tolerance",
       {1.0, 1.0000000000000002},
       5,
       {{{1.0, 1.0000000000000002, 2}}, 0, 1.0}},
      // Shared edges go to the upper bin; the maximum lands in the last bin.
      {"zero to ten in five bins",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       5,
       {{{0, 2, 2}, {2, 4, 2}, {4, 6, 2}, {6, 8, 2}, {8, 10, 3}}, 0, 0.0}},
      {"extreme magnitudes keep exact outer edges",
       {-1e300, 1e300},
       3,
       {{{-1e300, -3.3333333333333335e299, 1},
         {-3.3333333333333335e299, 3.3333333333333335e299, 0},
         {3.3333333333333335e299, 1e300, 1}},
        0,
        -1e300}},
      {"NaN counted but never an extreme, binned",
       {1.0, kNaN, 3.0, std::nullopt},
       2,
       {{{1.0, 2.0, 1}, {2.0, 3.0, 2}}, 1, 1.0}},
      {"NaN counted in the single bin", {2.0, kNaN, 2.0}, 4, {{{2.0, 2.0, 3}}, 0, 2.0}},
      {"only NaN values",
       {kNaN, kNaN},
       4,
       {{{kMaxDouble, -kMaxDouble, 2}}, 0, kMaxDouble}},
  };
  for (const Case& c : cases) {
    const auto result = bins_of(c.values, c.number_of_bins);
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ(text_of(*result), text_of(c.expected)) << c.name;
  }
}

TEST(CalculateBins, RefusesAnEmptySource) {
  const auto result = bins_of({}, 10);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().root_is<wuv::MessageError>());
  EXPECT_EQ(result.error().display(), "no property data to calculate the bins from.");
}

TEST(CalculateBins, RefusesBinCountsOutsideTheBound) {
  static_assert(kMaxBins == 1'000'000);
  struct Refusal {
    std::uint64_t number_of_bins;
    std::string message;
  };
  const Refusal refusals[] = {
      {0, "the number of bins must lie between 1 and 1000000, not 0"},
      {1'000'001, "the number of bins must lie between 1 and 1000000, not 1000001"},
      {std::numeric_limits<std::uint64_t>::max(),
       "the number of bins must lie between 1 and 1000000, not 18446744073709551615"},
  };
  // Refused before the values are looked at, even where one bin would do.
  for (const Values& values : {Values{1.0, 2.0}, Values{4.0, 4.0}, Values{}}) {
    for (const Refusal& r : refusals) {
      const auto result = bins_of(values, r.number_of_bins);
      ASSERT_FALSE(result);
      const auto* error = result.error().root_as<InvalidBinCount>();
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->requested, r.number_of_bins);
      EXPECT_EQ(result.error().display(), r.message);
    }
  }
}

TEST(CalculateBins, AcceptsTheLargestBinCount) {
  const auto result = bins_of({0.0, 1.0}, kMaxBins);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->bins.size(), kMaxBins);
  EXPECT_EQ(result->bins.front().count, 1U);
  EXPECT_EQ(result->bins.back().count, 1U);
  EXPECT_EQ(result->bins.back().upper, 1.0);
}

TEST(CalculateBins, CollapsesBinsWhoseStartsRoundTogether) {
  const double max = 1e6 + 1e-9;
  const auto result = bins_of({1e6, max, 1e6}, 100);
  ASSERT_TRUE(result);
  const Histogram& h = *result;
  ASSERT_FALSE(h.bins.empty());
  EXPECT_LT(h.bins.size(), 100U);
  EXPECT_EQ(h.bins.front().lower, 1e6);
  EXPECT_EQ(h.bins.back().upper, max);
  EXPECT_EQ(h.bins.back().count, 1U);
  EXPECT_EQ(total_count(h), 3U);
  for (std::size_t i = 1; i < h.bins.size(); ++i) EXPECT_LT(h.bins[i - 1].lower, h.bins[i].lower);
}

TEST(CalculateBins, CountsInfiniteValuesOnce) {
  for (const Values& values : {Values{-kInf, 0.0, kInf}, Values{kInf, kInf, 1.0},
                               Values{-1.5e308, 1.5e308}, Values{kInf, kInf}}) {
    const auto result = bins_of(values, 4);
    ASSERT_TRUE(result);
    EXPECT_EQ(total_count(*result), values.size());
  }
}

properties::PropertyContainer container_of(properties::PropertyKind kind, auto fill) {
  properties::PropertyContainer c = properties::new_container(kind);
  properties::visit_values_mut(c, [&](auto& store) {
    if constexpr (requires { fill(store); }) fill(store);
  });
  return c;
}

TEST(CalculatePropertyBins, WidensThirtyTwoBitValues) {
  const auto c = container_of(properties::PropertyKind::Float32,
                              [](properties::Float32Store& s) {
                                s.push(0.1F);
                                s.push(std::nullopt);
                                s.push(0.2F);
                              });
  const auto result = calculate_property_bins(c, 2);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->bins.size(), 2U);
  EXPECT_EQ(result->bins.front().lower, 0.10000000149011612);
  EXPECT_EQ(result->bins.back().upper, 0.20000000298023224);
  EXPECT_EQ(result->min, 0.10000000149011612);
  EXPECT_EQ(result->missing_count, 1U);
  EXPECT_EQ(total_count(*result), 2U);
}

TEST(CalculatePropertyBins, FlattensListValues) {
  const auto c = container_of(properties::PropertyKind::VecFloat64,
                              [](properties::VecFloat64Store& s) {
                                s.push(std::vector<double>{});
                                s.push(std::vector<double>{1.0, 2.0});
                                s.push(std::nullopt);
                                s.push(std::vector<double>{});
                                s.push(std::vector<double>{3.0});
                                s.push(std::vector<double>{});
                              });
  const auto result = calculate_property_bins(c, 2);
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), text_of(Histogram{{{1.0, 2.0, 1}, {2.0, 3.0, 2}}, 1, 1.0}));
}

TEST(CalculatePropertyBins, RefusesOtherKinds) {
  for (const auto kind : {properties::PropertyKind::Integer, properties::PropertyKind::String,
                          properties::PropertyKind::Timestamp, properties::PropertyKind::VecInt}) {
    const auto result = calculate_property_bins(properties::new_container(kind), 2);
    ASSERT_FALSE(result);
    const auto* error = result.error().root_as<error::GeometryError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::holds_alternative<error::PropertyTypeMismatch>(*error));
  }
}

} // namespace
} // namespace wuv_geometry::histogram
