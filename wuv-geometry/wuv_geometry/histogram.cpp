#include "wuv_geometry/histogram.hpp"

#include <algorithm>
#include <bit>
#include <iterator>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::histogram {

namespace {

// Below this spread the values count as one: an absolute tolerance, whatever their size.
constexpr double kRangeTolerance = 2.220446049250313e-16;

// Orders like the IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double d) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The entries of a list property one value after the other: a missing list is one missing
// value, an empty list contributes nothing.
template <class T>
class FlatValues {
  using Items = std::vector<std::optional<std::vector<T>>>;

public:
  explicit FlatValues(const Items& items) : items_(&items) {}

  struct Sentinel {};
  class Iterator {
  public:
    explicit Iterator(const Items* items) : items_(items) { skip_empty_lists(); }
    std::optional<T> operator*() const {
      const auto& item = (*items_)[item_];
      if (!item) return std::nullopt;
      return (*item)[element_];
    }
    Iterator& operator++() {
      const auto& item = (*items_)[item_];
      if (item && ++element_ < item->size()) return *this;
      ++item_;
      element_ = 0;
      skip_empty_lists();
      return *this;
    }
    bool operator==(Sentinel) const { return item_ == items_->size(); }

  private:
    void skip_empty_lists() {
      while (item_ < items_->size() && (*items_)[item_] && (*items_)[item_]->empty()) ++item_;
    }
    const Items* items_;
    std::size_t item_ = 0;
    std::size_t element_ = 0;
  };

  Iterator begin() const { return Iterator(items_); }
  Sentinel end() const { return {}; }

private:
  const Items* items_;
};

} // namespace

namespace detail {

BinTable::BinTable(const ValueSummary& summary, std::uint64_t number_of_bins) {
  const double range = summary.max - summary.min;
  const double width = range / static_cast<double>(number_of_bins);
  bins_.reserve(number_of_bins);
  for (std::uint64_t k = 0; k < number_of_bins; ++k) {
    const double lower = static_cast<double>(k) * width + summary.min;
    const double upper = k + 1 == number_of_bins ? summary.max : width + lower;
    bins_.push_back(HistogramBin{lower, upper, 0});
  }
  // Stable, so that of bins with equal starts the last one created stays.
  std::stable_sort(bins_.begin(), bins_.end(), [](const HistogramBin& a, const HistogramBin& b) {
    return total_order_key(a.lower) < total_order_key(b.lower);
  });
  std::vector<HistogramBin> distinct;
  distinct.reserve(bins_.size());
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const bool last_of_its_start =
        i + 1 == bins_.size() ||
        total_order_key(bins_[i].lower) != total_order_key(bins_[i + 1].lower);
    if (last_of_its_start) distinct.push_back(bins_[i]);
  }
  bins_ = std::move(distinct);
  keys_.reserve(bins_.size());
  for (const HistogramBin& bin : bins_) keys_.push_back(total_order_key(bin.lower));
}

void BinTable::count(double value) noexcept {
  const auto after = std::upper_bound(keys_.begin(), keys_.end(), total_order_key(value));
  const auto index = after == keys_.begin() ? 0 : (after - keys_.begin()) - 1;
  ++bins_[static_cast<std::size_t>(index)].count;
}

wuv::Report no_property_data() {
  return wuv::Report::message("no property data to calculate the bins from.");
}

std::optional<Histogram> histogram_without_binning(const ValueSummary& summary) {
  if (summary.present == 0) return Histogram{{}, summary.missing, 0.0};
  if (summary.max - summary.min <= kRangeTolerance)
    return Histogram{{HistogramBin{summary.min, summary.max, summary.present}},
                     summary.missing,
                     summary.min};
  return std::nullopt;
}

} // namespace detail

wuv::Result<Histogram> calculate_property_bins(const properties::PropertyContainer& container,
                                               std::uint64_t number_of_bins) {
  using properties::PropertyKind;
  const auto of_store = [number_of_bins](const auto& store) {
    return calculate_bins([&store] { return store.iter(); }, number_of_bins);
  };
  const auto of_lists = [number_of_bins](const auto& store) {
    return calculate_bins([&store] { return FlatValues(store.items); }, number_of_bins);
  };
  switch (container.kind()) {
  case PropertyKind::Float64: return of_store(std::get<1>(container.holder).get());
  case PropertyKind::Float32: return of_store(std::get<2>(container.holder).get());
  case PropertyKind::VecFloat64: return of_lists(std::get<6>(container.holder).get());
  case PropertyKind::VecFloat32: return of_lists(std::get<7>(container.holder).get());
  default:
    return std::unexpected(wuv::Report(error::GeometryError{error::PropertyTypeMismatch{}}));
  }
}

} // namespace wuv_geometry::histogram
