// Histograms of numeric property values with a requested number of equally wide bins, for
// the property histogram service. Values are read twice through a re-iterable source and
// never copied. Pure functions; thread-safe as long as the source is not changed meanwhile.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::histogram {

// The bin count comes from a client: more bins than this would let one request exhaust the
// server's memory, and no view shows anywhere near as many.
inline constexpr std::uint64_t kMaxBins = 1'000'000;

// A closed interval [lower, upper] and the present values counted in it.
struct HistogramBin {
  double lower = 0.0;
  double upper = 0.0;
  std::uint64_t count = 0;

  friend bool operator==(const HistogramBin&, const HistogramBin&) = default;
};
WUV_TEXT_RECORD(HistogramBin, lower, upper, count)

struct Histogram {
  std::vector<HistogramBin> bins; // ascending lower edges
  std::uint64_t missing_count = 0;
  double min = 0.0; // smallest present value; 0.0 when none is present

  friend bool operator==(const Histogram&, const Histogram&) = default;
};
WUV_TEXT_RECORD(Histogram, bins, missing_count, min)

// The requested bin count is 0 or above kMaxBins.
struct InvalidBinCount {
  std::uint64_t requested = 0;
};
WUV_TEXT_RECORD(InvalidBinCount, requested)

namespace detail {

// What the first pass over the values learns.
struct ValueSummary {
  std::uint64_t present = 0;
  std::uint64_t missing = 0;
  double min = 1.7976931348623157e308;
  double max = -1.7976931348623157e308;

  void add(std::optional<double> value) noexcept {
    if (!value) {
      ++missing;
      return;
    }
    ++present;
    // NaN fails both comparisons, so it never becomes an extreme.
    if (*value < min) min = *value;
    if (*value > max) max = *value;
  }
};

// Bins sorted by the IEEE total order of their lower edges, at most one per edge.
class BinTable {
public:
  BinTable(const ValueSummary& summary, std::uint64_t number_of_bins);
  void count(double value) noexcept;
  std::vector<HistogramBin> take_bins() && { return std::move(bins_); }

private:
  std::vector<HistogramBin> bins_;
  std::vector<std::int64_t> keys_; // total-order keys of the lower edges, ascending
};

wuv::Report no_property_data();
// The histogram the summary alone decides (no value, or all values within the tolerance);
// empty when the values must be counted into bins.
std::optional<Histogram> histogram_without_binning(const ValueSummary& summary);

inline std::optional<double> widen(const std::optional<double>& v) noexcept { return v; }
inline std::optional<double> widen(const std::optional<float>& v) noexcept {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

} // namespace detail

// `values()` returns a fresh range of std::optional<double> or std::optional<float> (a
// missing entry is empty) each time it is called; it is called at most twice. 32-bit values
// are widened first and everything is computed in 64 bits.
//
// Errors: InvalidBinCount before any value is read when number_of_bins is 0 or above
// kMaxBins; "no property data to calculate the bins from." when the source has no entries.
// Only missing entries give no bins. When the values span no more than 2.220446049250313e-16
// (an absolute tolerance) the result is one bin from min to max holding every present value.
// Otherwise bin k starts at k * width + min and ends at width + its start, the last one at
// max; bins whose starts round to the same number collapse into the last of them. A value is
// counted in the bin with the greatest start not above it (IEEE total order), or in the first
// bin when there is none: so a value on a shared edge goes to the upper bin, one in a rounding
// gap to the lower bin, and NaN by its sign to the first or last bin. Every present value is
// counted exactly once.
template <class Source>
  requires requires(Source& s) {
    { detail::widen(*s().begin()) } -> std::same_as<std::optional<double>>;
  }
wuv::Result<Histogram> calculate_bins(Source&& values, std::uint64_t number_of_bins) {
  if (number_of_bins == 0 || number_of_bins > kMaxBins)
    return std::unexpected(wuv::Report(InvalidBinCount{number_of_bins}));
  detail::ValueSummary summary;
  for (auto&& v : values()) summary.add(detail::widen(v));
  if (summary.present == 0 && summary.missing == 0)
    return std::unexpected(detail::no_property_data());
  if (auto done = detail::histogram_without_binning(summary)) return *std::move(done);

  detail::BinTable table(summary, number_of_bins);
  for (auto&& v : values())
    if (const std::optional<double> value = detail::widen(v)) table.count(*value);
  return Histogram{std::move(table).take_bins(), summary.missing, summary.min};
}

// The histogram of a Float64, Float32, VecFloat64 or VecFloat32 property; list values are
// taken one after the other (a missing list is one missing value, an empty list none). Other
// kinds fail with the geometry error PropertyTypeMismatch.
wuv::Result<Histogram> calculate_property_bins(const properties::PropertyContainer& container,
                                               std::uint64_t number_of_bins);

} // namespace wuv_geometry::histogram

template <>
struct fmt::formatter<wuv_geometry::histogram::InvalidBinCount>
    : fmt::formatter<std::string_view> {
  auto format(const wuv_geometry::histogram::InvalidBinCount& e,
              fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "the number of bins must lie between 1 and {}, not {}",
                          wuv_geometry::histogram::kMaxBins, e.requested);
  }
};
