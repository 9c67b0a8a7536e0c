#include "wuv_geometry/attribute_conversion.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace wuv_geometry::attribute_conversion {

namespace {

using Json = nlohmann::json;

wuv::Report unsupported(const Json& value) {
  // Replacing malformed UTF-8 instead of throwing: the text is only for the message.
  return wuv::Report::message("Unsupported JSON -> ObjectAttributeValue conversion: " +
                              value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

wuv::Result<types::TypedAttributeValue> to_typed_value(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null: return types::NotSet{};
  case Json::value_t::boolean: return value.get<bool>();
  case Json::value_t::number_integer: return value.get<std::int64_t>();
  case Json::value_t::number_unsigned: {
    // The reader keeps every non-negative integer unsigned; only the large ones do not fit.
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(unsupported(value));
    return static_cast<std::int64_t>(u);
  }
  case Json::value_t::number_float: return value.get<double>();
  case Json::value_t::string: return value.get<std::string>();
  default: return std::unexpected(unsupported(value));
  }
}

} // namespace

wuv::Result<std::vector<NamedAttributeValue>> json_to_object_attribute_values(
    const std::optional<ClassAttributes>& attributes, std::string_view key) {
  std::vector<NamedAttributeValue> converted;
  if (!attributes) return converted;
  const auto entry = attributes->find(key);
  if (entry == attributes->end()) return converted;
  const Json& object = entry->second;
  if (!object.is_object()) return std::unexpected(unsupported(object));
  converted.reserve(object.size());
  for (const auto& [name, value] : object.items())
    converted.push_back(NamedAttributeValue{name, WUV_TRY(to_typed_value(value))});
  return converted;
}

} // namespace wuv_geometry::attribute_conversion
