// The rights steps of the service handlers: the caller's own level against the level a method
// requires, and the caller's level on one feature class. Both log the call (request text and
// user id), set the call's rights-checked flag before deciding, and turn any refusal into the
// PermissionDenied status whose message is the refusal's text. Any thread; the feature-class
// form runs inside a database closure on its connection.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_server/authenticated_user.hpp"

namespace wuv_server::checked_api {

inline constexpr std::string_view kLogTarget = "wuv_server::checked_api";

using authenticated_user::AuthenticatedUser;
using wuv_database::records::FeatureClassDescription;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::enums::AccessLevel;

// The diagnostic text of a request for the call event, made only when the event is enabled.
using BodyText = std::function<std::string()>;

// The INFO call event of target wuv_server::checked_api: fields `body` and `user_id`, no
// message. `body` is called only when the event is enabled.
void log_call(const BodyText& body, std::int32_t user_id);

// Marks the call as rights-checked, then checks the caller's own level against `required`.
// A refusal is a report carrying the CallStatus PermissionDenied with the refusal's text
// ("Access denied . You need Read/Write access, but have Read (user-based) access.").
wuv::Result<void> check_request_rights(const AuthenticatedUser& caller, AccessLevel required);

// Marks the call as rights-checked, then checks the caller's level on `feature_class`. Any
// failure of the check (a refusal or a failed read of the rights) becomes the CallStatus
// PermissionDenied whose message is the failure's display text.
wuv::Result<void> check_feature_class_rights(const AuthenticatedUser& caller,
                                             const FeatureClassDescription& feature_class,
                                             AccessLevel required,
                                             DatabaseConnection& connection);

// The request's diagnostic text: its readable text when it has one; otherwise (a protocol
// message without a printer) its type name only, so that no secret field reaches the log.
template <class Request>
std::string request_body_text(const Request& request) {
  if constexpr (requires(wuv::text::Formatter& f) { write_readable(f, request); }) {
    return wuv::text::to_readable(request);
  } else if constexpr (requires { request.GetTypeName(); }) {
    return std::string(request.GetTypeName());
  } else {
    return std::string("<request>");
  }
}

// The rights step of a method entry: logs the call, marks it rights-checked and compares the
// caller's own level with `required`.
template <class Request>
wuv::Result<void> assert_request_rights(const Request& request, const AuthenticatedUser& caller,
                                        AccessLevel required) {
  log_call([&request] { return request_body_text(request); }, caller.user.id);
  return check_request_rights(caller, required);
}

// The rights step on one feature class inside a database closure.
template <class Request>
wuv::Result<void> assert_feature_class_rights(const Request& request,
                                              const AuthenticatedUser& caller,
                                              const FeatureClassDescription& feature_class,
                                              AccessLevel required,
                                              DatabaseConnection& connection) {
  log_call([&request] { return request_body_text(request); }, caller.user.id);
  return check_feature_class_rights(caller, feature_class, required, connection);
}

} // namespace wuv_server::checked_api
