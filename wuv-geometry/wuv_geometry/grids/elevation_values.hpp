// The optional elevation data of a voxet or an elevation grid: one 64-bit
// elevation per grid node, each possibly missing, kept in an optional masked
// store. A grid without elevation data has no store at all; every operation
// then does nothing.
#pragma once

#include <cstddef>
#include <optional>

#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::grids::elevation_values {

using ElevationStore = std::optional<properties::Float64Store>;

// The stored elevations in node order, missing ones as no value.
class ElevationIter {
public:
  explicit ElevationIter(const properties::Float64Store* store);

  // The next position's elevation (inner empty when missing), or empty at the
  // end.
  std::optional<std::optional<double>> next();
  // The smaller of the values left and the mask bits left.
  std::size_t remaining() const noexcept { return end_ - position_; }

private:
  const properties::Float64Store* store_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

bool is_present(const ElevationStore& store) noexcept;

// Room for `n` more values and mask bits; nothing without a store.
void reserve(ElevationStore& store, std::size_t n);

// Appends `value` (0.0 with mask bit 1 when missing) and gives its position;
// without a store changes nothing and gives 0.
std::size_t push(ElevationStore& store, std::optional<double> value);

// The elevations, or nothing without a store.
std::optional<ElevationIter> values(const ElevationStore& store);

} // namespace wuv_geometry::grids::elevation_values
