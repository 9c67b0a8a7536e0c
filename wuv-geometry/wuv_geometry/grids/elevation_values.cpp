#include "wuv_geometry/grids/elevation_values.hpp"

#include <algorithm>

namespace wuv_geometry::grids::elevation_values {

ElevationIter::ElevationIter(const properties::Float64Store* store)
    : store_(store), end_(std::min(store->values.size(), store->missing.len())) {}

std::optional<std::optional<double>> ElevationIter::next() {
  if (position_ == end_) return std::nullopt;
  const std::size_t i = position_++;
  if (store_->missing.test(i)) return std::optional<double>();
  return std::optional<double>(store_->values[i]);
}

bool is_present(const ElevationStore& store) noexcept { return store.has_value(); }

void reserve(ElevationStore& store, std::size_t n) {
  if (store) store->reserve(n);
}

std::size_t push(ElevationStore& store, std::optional<double> value) {
  if (!store) return 0;
  store->push(value);
  return store->len() - 1;
}

std::optional<ElevationIter> values(const ElevationStore& store) {
  if (!store) return std::nullopt;
  return ElevationIter(&*store);
}

} // namespace wuv_geometry::grids::elevation_values
