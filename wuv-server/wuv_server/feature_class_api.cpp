#include "wuv_server/feature_class_api.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/user_management.hpp"
#include "wuv_database/web/webuser.hpp"
#include "wuv_server/api_error.hpp"
#include "wuv_server/checked_api.hpp"
#include "wuv_server/helper/lookups.hpp"

namespace wuv_server::feature_class_api {

namespace feature_class = wuv_database::core::feature_class;
using wuv_geometry::enums::AccessLevel;

namespace {

// The codes a client may ask for; 0 (the former default) and the codes that became geometry
// types are no tags.
wuv::Result<feature_class::FeatureClassTags> tags_from_request(
    const std::vector<std::int32_t>& codes) {
  feature_class::FeatureClassTags tags;
  for (std::int32_t code : codes) {
    if (code == static_cast<std::int32_t>(feature_class::FeatureClassTag::TexturedGeometry) ||
        code == static_cast<std::int32_t>(feature_class::FeatureClassTag::SHPCollection)) {
      tags.tags.push_back(static_cast<feature_class::FeatureClassTag>(code));
      continue;
    }
    return std::unexpected(api_error::call_status(
        wuv_grpc::StatusCode::InvalidArgument, fmt::format("Invalid feature class tag {}", code)));
  }
  return tags;
}

} // namespace

wuv::Result<void> protect_feature_class(const ProtectFeatureClassRequest& request,
                                        const AuthenticatedUser& caller,
                                        DatabaseConnection& connection) {
  const FeatureClassDescription fc =
      WUV_TRY(helper::get_feature_class_by_id(connection, request.feature_class_id));
  WUV_TRY(checked_api::assert_feature_class_rights(request, caller, fc, AccessLevel::Admin,
                                                   connection));
  return feature_class::protect(fc.id, connection);
}

wuv::Result<void> assert_deprotect_rights(const DeprotectFeatureClassRequest& request,
                                          const AuthenticatedUser& caller) {
  return checked_api::assert_request_rights(request, caller, AccessLevel::Admin);
}

wuv::Result<void> deprotect_feature_class(const DeprotectFeatureClassRequest& request,
                                          DatabaseConnection& connection) {
  const FeatureClassDescription fc =
      WUV_TRY(helper::get_feature_class_by_id(connection, request.feature_class_id));
  return feature_class::deprotect(fc.id, connection);
}

wuv::Result<void> change_feature_class_tag(const ChangeFeatureClassTagRequest& request,
                                           const AuthenticatedUser& caller,
                                           DatabaseConnection& connection) {
  FeatureClassDescription fc =
      WUV_TRY(helper::get_feature_class_by_id(connection, request.feature_class_id));
  WUV_TRY(checked_api::assert_feature_class_rights(request, caller, fc, AccessLevel::Admin,
                                                   connection));
  feature_class::FeatureClassTags tags = WUV_TRY(tags_from_request(request.new_tags));
  return feature_class::change_tags(fc, std::move(tags), connection);
}

wuv::Result<wuv_database::core::feature_attribute::FeatureAttribute>
resolve_feature_attribute_by_name(const ResolveFeatureAttributeByNameRequest& request,
                                  const AuthenticatedUser& caller, DatabaseConnection& connection) {
  const FeatureClassDescription fc = WUV_TRY(feature_class::get_by_name_and_owner(
      request.feature_class_name, request.owner_name, connection));
  WUV_TRY(checked_api::assert_feature_class_rights(request, caller, fc, AccessLevel::Reader,
                                                   connection));
  std::vector<wuv_database::core::feature_attribute::FeatureAttribute> attributes =
      WUV_TRY(feature_class::get_attributes(fc, connection));
  for (auto& attribute : attributes)
    if (attribute.name == request.attribute_name) return std::move(attribute);
  return std::unexpected(api_error::api_error(
      api_error::ApiErrorKind::AttributeNotFound,
      fmt::format("Feature Attribute with name {} not found", request.attribute_name)));
}

wuv::Result<ModelResetStart> model_reset_start(const ModelResetRequest& request,
                                               const AuthenticatedUser& caller,
                                               DatabaseConnection& connection) {
  ModelResetStart start;
  if (request.username) {
    // The rights come before the lookup, so that a caller without the Admin level cannot tell
    // existing names from unknown ones. User names are unique: the caller's own name is the
    // caller.
    const bool own_tree = *request.username == caller.user.username;
    const AccessLevel required = own_tree ? AccessLevel::Reader : AccessLevel::Admin;
    WUV_TRY(checked_api::assert_request_rights(request, caller, required));
    std::optional<UserLibraryRemote> named =
        WUV_TRY(wuv_database::user_management::get_by_username(*request.username, connection));
    if (!named)
      return std::unexpected(
          api_error::api_error(api_error::ApiErrorKind::InvalidLogin, "Invalid login"));
    start.user = std::move(*named);
  } else {
    WUV_TRY(checked_api::assert_request_rights(request, caller, AccessLevel::Reader));
    start.user = caller.user;
  }

  if (!request.username && caller.web_access_level) {
    start.web_access_level = *caller.web_access_level;
  } else {
    const std::optional<WebAccessLevel> stored =
        WUV_TRY(wuv_database::web::webuser::get_accesslvl_for_wuv_user(start.user, connection));
    start.web_access_level = stored.value_or(WebAccessLevel::Public);
  }

  auto linked = feature_class::get_linked_for_user(start.user, connection);
  if (!linked)
    return std::unexpected(std::move(linked.error()).context("Error getting features classes"));
  start.feature_classes = std::move(*linked);
  return start;
}

} // namespace wuv_server::feature_class_api
