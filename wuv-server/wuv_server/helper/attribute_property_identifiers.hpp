// How a request names a property definition (by id, or by name within a feature class), its
// resolution into the property with its feature class, and the database step of the property
// alias read built on it (resolve, check Read on the class, read the alias). Everything runs
// inside the caller's database closure on its connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/authenticated_user.hpp"

namespace wuv_server::helper::attribute_property_identifiers {

using authenticated_user::AuthenticatedUser;
using wuv_database::core::property::Property;
using wuv_database::records::FeatureClassDescription;
using wuv_database_core::connection::DatabaseConnection;

// The fields of the request messages that name a property (until the protocol messages
// exist, the handlers fill these from them).
struct FeaturePropertyId {
  std::int64_t id = 0;
};
WUV_TEXT_TUPLE(FeaturePropertyId, id)
struct FeaturePropertyNameAndId {
  std::string feature_property_name;
  std::int64_t feature_class_id = 0;
};
WUV_TEXT_RECORD(FeaturePropertyNameAndId, feature_property_name, feature_class_id)
// None set is possible on the wire.
struct FeaturePropertyIdentifier {
  std::optional<std::variant<FeaturePropertyId, FeaturePropertyNameAndId>> feature_property;
};
WUV_TEXT_RECORD(FeaturePropertyIdentifier, feature_property)
struct PropertyAliasIdRequest {
  std::optional<FeaturePropertyIdentifier> property_identifier;
};
WUV_TEXT_RECORD(PropertyAliasIdRequest, property_identifier)

// The alias of a property as the reply carries it.
struct PropertyAlias {
  std::int64_t feature_property_id = 0;
  std::string alias;
  std::int32_t web_access_level = 0;
  friend bool operator==(const PropertyAlias&, const PropertyAlias&) = default;
};
WUV_TEXT_RECORD(PropertyAlias, feature_property_id, alias, web_access_level)

using PropertyWithFeatureClass = std::pair<Property, FeatureClassDescription>;

// The property by id, then its class. Internal "Error getting property" (cause dropped) /
// PropertyNotFound "Property not found", then the errors of get_feature_class_by_id.
wuv::Result<PropertyWithFeatureClass> get_property_with_feature_class(
    DatabaseConnection& connection, std::int64_t property_id);

// No identifier: "property identifier will be set"; no choice: "oneof field will be set"
// (both before any statement). By id: get_property_with_feature_class. By name: the class
// first (its lookup errors), then the property of exactly that name in it, else
// "Property ({name}) not found.".
wuv::Result<PropertyWithFeatureClass> resolve_property_identifier(
    DatabaseConnection& connection, const std::optional<FeaturePropertyIdentifier>& identifier);

// Resolves the property, checks Read on its class (PermissionDenied with the refusal's text)
// and reads its alias (IdNotFound with the property id when it has none). Writes nothing.
wuv::Result<PropertyAlias> get_property_alias_in_db(DatabaseConnection& connection,
                                                    const PropertyAliasIdRequest& request,
                                                    const AuthenticatedUser& caller);

} // namespace wuv_server::helper::attribute_property_identifiers

namespace wuv_server::helper {
using attribute_property_identifiers::get_property_with_feature_class;
} // namespace wuv_server::helper
