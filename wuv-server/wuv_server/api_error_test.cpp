#include "wuv_server/api_error.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wuv_server::api_error {
namespace {

using Code = wuv_grpc::StatusCode;

TEST(ApiErrors, KindsEndCallsWithTheirStatusCodes) {
  const std::vector<std::tuple<ApiErrorKind, std::string_view, Code>> cases{
      {ApiErrorKind::Internal, "Internal", Code::Internal},
      {ApiErrorKind::UserNotFound, "UserNotFound", Code::Unauthenticated},
      {ApiErrorKind::InvalidLogin, "InvalidLogin", Code::Unauthenticated},
      {ApiErrorKind::AccessDenied, "AccessDenied", Code::PermissionDenied},
      {ApiErrorKind::GeometryNotFound, "GeometryNotFound", Code::NotFound},
      {ApiErrorKind::FeatureClassNotFound, "FeatureClassNotFound", Code::NotFound},
      {ApiErrorKind::PropertyNotFound, "PropertyNotFound", Code::NotFound},
      {ApiErrorKind::InvalidUuid, "InvalidUuid", Code::InvalidArgument},
      {ApiErrorKind::AreaLocked, "AreaLocked", Code::FailedPrecondition},
      {ApiErrorKind::LinkHasChildLinks, "LinkHasChildLinks", Code::FailedPrecondition},
      {ApiErrorKind::EmptyCollection, "EmptyCollection", Code::NotFound},
      {ApiErrorKind::SrsStillInUse, "SrsStillInUse", Code::InvalidArgument},
      {ApiErrorKind::SrsInsertionError, "SrsInsertionError", Code::InvalidArgument},
  };
  for (const auto& [kind, name, code] : cases) {
    EXPECT_EQ(kind_name(kind), name);
    EXPECT_EQ(status_code(kind), code) << name;
    EXPECT_EQ(fmt::format("{}", wuv::dbg(kind)), name);
  }
  // A number that is no kind is an internal failure.
  EXPECT_EQ(status_code(static_cast<ApiErrorKind>(200)), Code::Internal);
}

TEST(ApiErrors, ReportsShowTheMessageAlone) {
  const wuv::Report report = api_error(ApiErrorKind::FeatureClassNotFound, "Feature class not found");
  EXPECT_EQ(report.display(), "Feature class not found");
  const auto* e = report.root_as<ApiError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, (ApiError{ApiErrorKind::FeatureClassNotFound, "Feature class not found"}));
  EXPECT_EQ(fmt::format("{}", wuv::dbg(*e)),
            "ApiError { kind: FeatureClassNotFound, msg: \"Feature class not found\" }");

  const wuv::Report status = call_status(Code::PermissionDenied, "Access denied");
  EXPECT_EQ(status.display(), "Access denied");
  ASSERT_NE(status.root_as<CallStatus>(), nullptr);
  EXPECT_EQ(status.root_as<CallStatus>()->code, Code::PermissionDenied);
}

} // namespace
} // namespace wuv_server::api_error
