// Free JSON turned into typed attribute values: the attributes a colour-map class stores
// (name -> any JSON value) become attributes of the faces that class colours. The stored
// form of one typed value is in types.hpp. Pure functions; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_geometry::attribute_conversion {

struct NamedAttributeValue {
  std::string name;
  types::TypedAttributeValue value;

  friend bool operator==(const NamedAttributeValue&, const NamedAttributeValue&) = default;
};
WUV_TEXT_RECORD(NamedAttributeValue, name, value)

// Per class key, a JSON object from attribute name to value.
using ClassAttributes = std::map<std::string, nlohmann::json, std::less<>>;

// The attributes stored under `key`, in ascending byte order of their names: null is NotSet,
// true/false Bool, an integer that fits in 64 signed bits Integer, a number with a fraction
// or exponent Float, a string String. Absent attributes or no entry under the key give an
// empty list. The first array, object or integer above 9223372036854775807 fails the whole
// conversion with the message "Unsupported JSON -> ObjectAttributeValue conversion: " and that
// value as compact JSON; so does an entry under the key that is not an object.
wuv::Result<std::vector<NamedAttributeValue>> json_to_object_attribute_values(
    const std::optional<ClassAttributes>& attributes, std::string_view key);

} // namespace wuv_geometry::attribute_conversion
