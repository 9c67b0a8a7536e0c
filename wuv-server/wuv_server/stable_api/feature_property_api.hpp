// The database side of the stable property service's rename: reads the property and its
// feature class, checks Read/Write on the class and renames, all in one transaction on the
// closure's connection, and describes the renamed property as the reply does. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/authenticated_user.hpp"

namespace wuv_server::stable_api::feature_property_api {

using authenticated_user::AuthenticatedUser;
using wuv_database_core::connection::DatabaseConnection;

// The fields of the rename request (until the protocol message exists, the handler fills this
// from it).
struct RenameFeaturePropertyRequest {
  std::int64_t feature_property_id = 0;
  std::string new_name;
};
WUV_TEXT_RECORD(RenameFeaturePropertyRequest, feature_property_id, new_name)

// The property kind in the protocol's numbering.
enum class PropertyKind : std::int32_t { Vertex = 0, Primitive = 1 };
WUV_TEXT_ENUM(PropertyKind, Vertex, Primitive)

// The reply's description of a property; `value_type` in the protocol's numbering.
struct PropertyDescription {
  std::int64_t id = 0;
  std::string name;
  std::int32_t value_type = 0;
  PropertyKind kind = PropertyKind::Primitive;
  friend bool operator==(const PropertyDescription&, const PropertyDescription&) = default;
};
WUV_TEXT_RECORD(PropertyDescription, id, name, value_type, kind)

// In one transaction: the property and its class (Internal "Error getting property" /
// PropertyNotFound "Property not found", then the class lookup's errors), Read/Write on the
// class (PermissionDenied with the refusal's text), the rename (the database's error for a
// name the class already has, one too long, or an empty one). Any failure rolls back.
wuv::Result<PropertyDescription> rename_property_in_db(DatabaseConnection& connection,
                                                       const RenameFeaturePropertyRequest& request,
                                                       const AuthenticatedUser& caller);

} // namespace wuv_server::stable_api::feature_property_api
