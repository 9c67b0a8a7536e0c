// Starting containers for the tilers: one new, empty store per tile, each with room already
// reserved for the values (and missing bits) the tile will receive, so that filling a tile
// never reallocates.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::common::property_container_types {

// `count(context)` new holders, each held alone, the i-th with room for `capacity(context)`
// entries. count is asked once, capacity once per holder (never for a count of 0). Any store
// type works; the tilers use the integer, 32-bit float, time stamp and list stores.
template <properties::PropertyValues Store, class Context, class CapacityFn, class CountFn>
  requires std::convertible_to<std::invoke_result_t<CapacityFn&, const Context&>, std::size_t> &&
           std::convertible_to<std::invoke_result_t<CountFn&, const Context&>, std::size_t>
std::vector<properties::CachedPropertyContainer<Store>> containers_for_tiles(const Context& context,
                                                                             CapacityFn capacity,
                                                                             CountFn count) {
  const std::size_t n = count(context);
  std::vector<properties::CachedPropertyContainer<Store>> holders;
  if (n > holders.max_size()) properties::detail::capacity_overflow();
  holders.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Store store;
    store.reserve(capacity(context));
    holders.emplace_back(std::move(store));
  }
  return holders;
}

} // namespace wuv_geometry::common::property_container_types
