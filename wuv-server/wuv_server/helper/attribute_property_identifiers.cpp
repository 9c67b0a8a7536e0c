#include "wuv_server/helper/attribute_property_identifiers.hpp"

#include <fmt/format.h>

#include "wuv_database/core/feature_property_alias.hpp"
#include "wuv_server/api_error.hpp"
#include "wuv_server/checked_api.hpp"
#include "wuv_server/helper/lookups.hpp"

namespace wuv_server::helper::attribute_property_identifiers {

namespace property = wuv_database::core::property;
using api_error::ApiErrorKind;

wuv::Result<PropertyWithFeatureClass> get_property_with_feature_class(
    DatabaseConnection& connection, std::int64_t property_id) {
  auto read = property::get_by_id(property_id, connection);
  if (!read) return std::unexpected(api_error::api_error(ApiErrorKind::Internal, "Error getting property"));
  if (!*read)
    return std::unexpected(api_error::api_error(ApiErrorKind::PropertyNotFound, "Property not found"));
  FeatureClassDescription feature_class =
      WUV_TRY(lookups::get_feature_class_by_id(connection, (*read)->feature_class));
  return PropertyWithFeatureClass{**std::move(read), std::move(feature_class)};
}

wuv::Result<PropertyWithFeatureClass> resolve_property_identifier(
    DatabaseConnection& connection, const std::optional<FeaturePropertyIdentifier>& identifier) {
  if (!identifier)
    return std::unexpected(wuv::Report::message("property identifier will be set"));
  if (!identifier->feature_property)
    return std::unexpected(wuv::Report::message("oneof field will be set"));
  if (const auto* by_id = std::get_if<FeaturePropertyId>(&*identifier->feature_property))
    return get_property_with_feature_class(connection, by_id->id);

  const auto& by_name = std::get<FeaturePropertyNameAndId>(*identifier->feature_property);
  FeatureClassDescription feature_class =
      WUV_TRY(lookups::get_feature_class_by_id(connection, by_name.feature_class_id));
  std::optional<Property> found = WUV_TRY(property::get_for_name_and_feature_class(
      connection, by_name.feature_property_name, feature_class.id));
  if (!found)
    return std::unexpected(wuv::Report::message(
        fmt::format("Property ({}) not found.", by_name.feature_property_name)));
  return PropertyWithFeatureClass{*std::move(found), std::move(feature_class)};
}

wuv::Result<PropertyAlias> get_property_alias_in_db(DatabaseConnection& connection,
                                                    const PropertyAliasIdRequest& request,
                                                    const AuthenticatedUser& caller) {
  const auto [found, feature_class] =
      WUV_TRY(resolve_property_identifier(connection, request.property_identifier));
  WUV_TRY(checked_api::assert_feature_class_rights(request, caller, feature_class,
                                                   checked_api::AccessLevel::Reader, connection));
  const auto alias =
      WUV_TRY(wuv_database::core::feature_property_alias::get_by_id(found.id, connection));
  return PropertyAlias{alias.feature_property_id, alias.alias,
                       static_cast<std::int32_t>(alias.web_access_level)};
}

} // namespace wuv_server::helper::attribute_property_identifiers
