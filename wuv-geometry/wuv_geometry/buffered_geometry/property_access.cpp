// Kind-independent access to the property list of a buffered geometry.
#include "wuv_geometry/buffered_geometry/property_access.hpp"

namespace wuv_geometry::buffered_geometry::geometry {

PropertyIter properties_iter(const BufferedGeometryData& g) noexcept {
  return PropertyIter(get_properties(g));
}

std::size_t property_count(const BufferedGeometryData& g) noexcept {
  return get_properties(g).size();
}

std::span<RawPropertyKind> get_properties_mut(BufferedGeometryData& g) noexcept {
  // A loop rather than recursion: nesting depth is not bounded.
  BufferedGeometryData* current = &g;
  while (ReadableSubdividedGeometry* collection = as_collection(*current)) {
    if (collection->parts.empty()) return {};
    current = &collection->parts.front();
  }
  return metadata(*current).properties;
}

} // namespace wuv_geometry::buffered_geometry::geometry
