// The database side of the stable attribute service's alias write: finds the feature attribute
// an alias belongs to (directly, or through a constrained value column), checks Read/Write on
// its feature class and stores the alias, all on the closure's connection. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/feature_attribute_alias.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/authenticated_user.hpp"

namespace wuv_server::stable_api::feature_attribute_api {

using authenticated_user::AuthenticatedUser;
using wuv_database::core::feature_attribute_alias::AttributeAliasEntry;
using wuv_database_core::connection::DatabaseConnection;

// The alias of the request (until the protocol message exists, the handler fills this from
// it). `feature_attribute_id` names a constrained value column when `is_constraint` is set.
struct FeatureAttributeAlias {
  std::int32_t web_access_level = 0;
  std::int64_t feature_attribute_id = 0;
  std::string alias;
  bool is_constraint = false;
};
WUV_TEXT_RECORD(FeatureAttributeAlias, web_access_level, feature_attribute_id, alias,
                is_constraint)

struct CreateUpdateFeatureAttributeAliasRequest {
  std::optional<FeatureAttributeAlias> feature_attribute_alias;
};
WUV_TEXT_RECORD(CreateUpdateFeatureAttributeAliasRequest, feature_attribute_alias)

// Without an alias in the request: an internal error before any statement. Then the owning
// attribute ("Record not found" for an unknown value column, "Constrained field had no id for
// feature attribute." for one of an element property only), the attribute and its class
// (the shared lookups' errors), Read/Write on the class (PermissionDenied with the refusal's
// text), and the write: web access levels 1 and 2 are kept, any other number stores 0. The
// alias is stored under the request's id (the value column's id for a constrained one).
wuv::Result<AttributeAliasEntry> create_update_feature_attribute_alias_in_db(
    DatabaseConnection& connection, const CreateUpdateFeatureAttributeAliasRequest& request,
    const AuthenticatedUser& caller);

} // namespace wuv_server::stable_api::feature_attribute_api
