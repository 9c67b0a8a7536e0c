// The errors of the service layer: ApiError (a kind and the message a client sees) and a
// carried call status, both root errors of a wuv::Report. The kind decides the gRPC status
// code the call ends with; a carried status passes through as it is. Plain values; any thread.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_grpc/call.hpp"

namespace wuv_server::api_error {

// The order is fixed (the wire codes are looked up by name, not by position).
enum class ApiErrorKind : std::uint8_t {
  Internal,
  UserNotFound,
  InvalidLogin,
  AccessDenied,
  GeometryNotFound,
  FeatureClassNotFound,
  FeatureAttributeAliasNotFound,
  FeaturePropertyAliasNotFound,
  SrsNotFound,
  CoordinatesystemNotFound,
  LevelOfDetailNotFound,
  PropertyNotFound,
  InvalidUuid,
  LockNotFound,
  AreaLocked,
  FeatureLockedInFeatureClass,
  PropertyMismatch,
  AttributeNotFound,
  GroupNotFound,
  DynamicColorscaleNotFound,
  ColormapNotFound,
  UnknownSrsFormat,
  SrsStillInUse,
  NodeLinkNotFound,
  ElementNotFound,
  ElementPropertyNotFound,
  ElementNameNotUnique,
  NoSelectorGiven,
  InvalidScaleType,
  FeatureReferencedInMoma,
  ElementReferencedInMoma,
  LinkHasChildLinks,
  ColumnNotFound,
  CommitNotFound,
  SafeAreaWidthMissingBox,
  ProbablyDbStorageMismatch,
  AdminNotFound,
  ColorSchemeNotFound,
  EmptyCollection,
  SrsInvalidDescription,
  SrsInsertionError,
};
WUV_TEXT_ENUM(ApiErrorKind, Internal, UserNotFound, InvalidLogin, AccessDenied, GeometryNotFound,
              FeatureClassNotFound, FeatureAttributeAliasNotFound, FeaturePropertyAliasNotFound,
              SrsNotFound, CoordinatesystemNotFound, LevelOfDetailNotFound, PropertyNotFound,
              InvalidUuid, LockNotFound, AreaLocked, FeatureLockedInFeatureClass,
              PropertyMismatch, AttributeNotFound, GroupNotFound, DynamicColorscaleNotFound,
              ColormapNotFound, UnknownSrsFormat, SrsStillInUse, NodeLinkNotFound,
              ElementNotFound, ElementPropertyNotFound, ElementNameNotUnique, NoSelectorGiven,
              InvalidScaleType, FeatureReferencedInMoma, ElementReferencedInMoma,
              LinkHasChildLinks, ColumnNotFound, CommitNotFound, SafeAreaWidthMissingBox,
              ProbablyDbStorageMismatch, AdminNotFound, ColorSchemeNotFound, EmptyCollection,
              SrsInvalidDescription, SrsInsertionError)

// "Internal", "UserNotFound", ...: the kind's name, also the name of its wire code.
std::string_view kind_name(ApiErrorKind kind) noexcept;

// The gRPC status code a call failing with this kind ends with (UserNotFound and InvalidLogin
// Unauthenticated, AccessDenied PermissionDenied, the *NotFound kinds NotFound, ...).
wuv_grpc::StatusCode status_code(ApiErrorKind kind) noexcept;

// Its display text is `msg` alone.
struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Internal;
  std::string msg;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};
WUV_TEXT_RECORD(ApiError, kind, msg)

// A finished call status carried in a report (for example the PermissionDenied of a rights
// check); the error conversion hands it to the client unchanged. Its display text is the
// message.
struct CallStatus {
  wuv_grpc::StatusCode code = wuv_grpc::StatusCode::Internal;
  std::string message;
  friend bool operator==(const CallStatus&, const CallStatus&) = default;
};
// `CallStatus { code: PermissionDenied, message: "…" }`
void write_readable(wuv::text::Formatter& f, const CallStatus& status);

// A report whose root is ApiError{kind, msg}.
wuv::Report api_error(ApiErrorKind kind, std::string msg,
                      std::source_location where = std::source_location::current());
// A report whose root is CallStatus{code, message}.
wuv::Report call_status(wuv_grpc::StatusCode code, std::string message,
                        std::source_location where = std::source_location::current());

} // namespace wuv_server::api_error

template <>
struct fmt::formatter<wuv_server::api_error::ApiError> : fmt::formatter<std::string_view> {
  auto format(const wuv_server::api_error::ApiError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.msg, ctx);
  }
};
template <>
struct fmt::formatter<wuv_server::api_error::CallStatus> : fmt::formatter<std::string_view> {
  auto format(const wuv_server::api_error::CallStatus& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
