// The rights steps of the service handlers.
#include "wuv_server/checked_api.hpp"

#include "wuv/trace.hpp"
#include "wuv_database/user_management.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::checked_api {

namespace {

// Any failure of a rights check, refusal or failed read alike, ends the call as
// PermissionDenied with the failure's own text.
wuv::Result<void> as_permission_denied(wuv::Result<void> checked) {
  if (checked) return {};
  return std::unexpected(
      api_error::call_status(wuv_grpc::StatusCode::PermissionDenied, checked.error().display()));
}

} // namespace

void log_call(const BodyText& body, std::int32_t user_id) {
  WUV_INFO("").field("body", body()).field("user_id", static_cast<std::int64_t>(user_id));
}

wuv::Result<void> check_request_rights(const AuthenticatedUser& caller, AccessLevel required) {
  // Set before deciding, so that a refused call counts as checked too.
  caller.mark_rights_checked();
  return as_permission_denied(wuv_database::user_management::assert_rights(caller.user, required));
}

wuv::Result<void> check_feature_class_rights(const AuthenticatedUser& caller,
                                             const FeatureClassDescription& feature_class,
                                             AccessLevel required,
                                             DatabaseConnection& connection) {
  caller.mark_rights_checked();
  return as_permission_denied(wuv_database::user_management::assert_right_for_fc(
      caller.user, required, feature_class, connection));
}

} // namespace wuv_server::checked_api
