#include "wuv_geometry/value_kinds.hpp"

namespace wuv_geometry::value_kinds {

std::optional<PropertyHeader> property_header(const SentProperty& property) {
  if (!property.feature_property_id) return std::nullopt;
  return PropertyHeader{
      .kind = property.kind,
      .feature_property_id = *property.feature_property_id,
      .tpe = properties::wire_code(property.type),
      .name = property.name,
  };
}

std::vector<PropertyHeader> property_headers(std::span<const SentProperty> properties) {
  std::vector<PropertyHeader> headers;
  for (const SentProperty& property : properties)
    if (auto header = property_header(property)) headers.push_back(std::move(*header));
  return headers;
}

} // namespace wuv_geometry::value_kinds
