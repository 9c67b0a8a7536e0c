// Property value types as a geometry download announces them: the header that tells the
// client the name, kind number, feature property id and value-type code of each property
// (the codes themselves sit with PropertyKind). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wuv/text.hpp"
#include "wuv_geometry/properties.hpp"

namespace wuv_geometry::value_kinds {

// The value type of a property is its in-memory kind; one enumeration serves both.
using PropertyType = properties::PropertyKind;

// A property as the mesh sender hands it over.
struct SentProperty {
  std::string name;
  std::int32_t kind = 0; // the stored kind number, passed on unchanged
  PropertyType type = PropertyType::Integer;
  std::optional<std::int64_t> feature_property_id;
};
WUV_TEXT_RECORD(SentProperty, name, kind, type, feature_property_id)

// The fields of the protocol's property header message.
struct PropertyHeader {
  std::int32_t kind = 0;
  std::int64_t feature_property_id = 0;
  std::int32_t tpe = 0; // wire_code of the property's type
  std::string name;

  friend bool operator==(const PropertyHeader&, const PropertyHeader&) = default;
};
WUV_TEXT_RECORD(PropertyHeader, kind, feature_property_id, tpe, name)

// Only properties that belong to a feature property get a header; the others are not
// announced.
std::optional<PropertyHeader> property_header(const SentProperty& property);
// The headers of the properties that have one, in property order.
std::vector<PropertyHeader> property_headers(std::span<const SentProperty> properties);

} // namespace wuv_geometry::value_kinds
