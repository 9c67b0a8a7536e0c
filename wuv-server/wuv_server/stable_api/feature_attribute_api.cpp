#include "wuv_server/stable_api/feature_attribute_api.hpp"

#include "wuv_database/core/constrained_attributes/definitions.hpp"
#include "wuv_server/api_error.hpp"
#include "wuv_server/checked_api.hpp"
#include "wuv_server/helper/lookups.hpp"

namespace wuv_server::stable_api::feature_attribute_api {

namespace alias = wuv_database::core::feature_attribute_alias;
namespace constrained = wuv_database::core::constrained_attributes;
using WebAccessLevel = alias::WebAccessLevel;

namespace {

WebAccessLevel requested_level(std::int32_t number) {
  if (number == 1) return WebAccessLevel::Partner;
  if (number == 2) return WebAccessLevel::Private;
  return WebAccessLevel::Public;
}

} // namespace

wuv::Result<AttributeAliasEntry> create_update_feature_attribute_alias_in_db(
    DatabaseConnection& connection, const CreateUpdateFeatureAttributeAliasRequest& request,
    const AuthenticatedUser& caller) {
  if (!request.feature_attribute_alias)
    return std::unexpected(api_error::api_error(api_error::ApiErrorKind::Internal,
                                                "The request carries no feature attribute alias"));
  const FeatureAttributeAlias& wanted = *request.feature_attribute_alias;
  const std::int64_t attribute_id = WUV_TRY(
      constrained::alias_owner_attribute(connection, wanted.feature_attribute_id, wanted.is_constraint));
  const auto attribute = WUV_TRY(helper::get_feature_attribute_by_id(connection, attribute_id));
  const auto feature_class = WUV_TRY(helper::get_feature_class_by_id(connection, attribute.feature_class));
  WUV_TRY(checked_api::assert_feature_class_rights(request, caller, feature_class,
                                                   checked_api::AccessLevel::Modeler, connection));
  const alias::AttributeAliasInput input{wanted.alias, wanted.feature_attribute_id,
                                         requested_level(wanted.web_access_level)};
  return alias::insert_or_update(input, connection, wanted.is_constraint);
}

} // namespace wuv_server::stable_api::feature_attribute_api
