// Reaching the property list of any buffered geometry without caring about its kind: a
// counting walk, the count, and a changeable view. A Profile or SubdividedGeometry answers for
// its first part (down nested wrappings), and with nothing when a wrapping on the way has no
// parts. Nothing is copied; results live as long as the geometry stays unchanged in shape.
#pragma once

#include <cstddef>
#include <span>

#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::geometry {

// Walks a property list in order; knows how many containers are still to come.
class PropertyIter {
public:
  PropertyIter() noexcept = default;
  explicit PropertyIter(std::span<const RawPropertyKind> properties) noexcept
      : properties_(properties) {}

  // The next container, or null at the end.
  const RawPropertyKind* next() noexcept {
    return pos_ < properties_.size() ? &properties_[pos_++] : nullptr;
  }
  // The exact number of containers still to come.
  std::size_t remaining() const noexcept { return properties_.size() - pos_; }

private:
  std::span<const RawPropertyKind> properties_;
  std::size_t pos_ = 0;
};

PropertyIter properties_iter(const BufferedGeometryData& g) noexcept;
std::size_t property_count(const BufferedGeometryData& g) noexcept;
// The list through which callers set values in place; the list itself keeps its length.
std::span<RawPropertyKind> get_properties_mut(BufferedGeometryData& g) noexcept;

} // namespace wuv_geometry::buffered_geometry::geometry
