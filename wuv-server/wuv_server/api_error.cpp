// Names and status codes of the API error kinds.
#include "wuv_server/api_error.hpp"

#include <array>
#include <utility>

namespace wuv_server::api_error {

namespace {

using Code = wuv_grpc::StatusCode;

struct KindEntry {
  std::string_view name;
  Code code;
};

// Indexed by the kind's position.
constexpr std::array<KindEntry, 41> kKinds = {{
    {"Internal", Code::Internal},
    {"UserNotFound", Code::Unauthenticated},
    {"InvalidLogin", Code::Unauthenticated},
    {"AccessDenied", Code::PermissionDenied},
    {"GeometryNotFound", Code::NotFound},
    {"FeatureClassNotFound", Code::NotFound},
    {"FeatureAttributeAliasNotFound", Code::NotFound},
    {"FeaturePropertyAliasNotFound", Code::NotFound},
    {"SrsNotFound", Code::NotFound},
    {"CoordinatesystemNotFound", Code::NotFound},
    {"LevelOfDetailNotFound", Code::NotFound},
    {"PropertyNotFound", Code::NotFound},
    {"InvalidUuid", Code::InvalidArgument},
    {"LockNotFound", Code::NotFound},
    {"AreaLocked", Code::FailedPrecondition},
    {"FeatureLockedInFeatureClass", Code::FailedPrecondition},
    {"PropertyMismatch", Code::InvalidArgument},
    {"AttributeNotFound", Code::NotFound},
    {"GroupNotFound", Code::NotFound},
    {"DynamicColorscaleNotFound", Code::NotFound},
    {"ColormapNotFound", Code::NotFound},
    {"UnknownSrsFormat", Code::InvalidArgument},
    {"SrsStillInUse", Code::InvalidArgument},
    {"NodeLinkNotFound", Code::NotFound},
    {"ElementNotFound", Code::NotFound},
    {"ElementPropertyNotFound", Code::NotFound},
    {"ElementNameNotUnique", Code::FailedPrecondition},
    {"NoSelectorGiven", Code::InvalidArgument},
    {"InvalidScaleType", Code::InvalidArgument},
    {"FeatureReferencedInMoma", Code::FailedPrecondition},
    {"ElementReferencedInMoma", Code::FailedPrecondition},
    {"LinkHasChildLinks", Code::FailedPrecondition},
    {"ColumnNotFound", Code::NotFound},
    {"CommitNotFound", Code::NotFound},
    {"SafeAreaWidthMissingBox", Code::InvalidArgument},
    {"ProbablyDbStorageMismatch", Code::InvalidArgument},
    {"AdminNotFound", Code::NotFound},
    {"ColorSchemeNotFound", Code::NotFound},
    {"EmptyCollection", Code::NotFound},
    {"SrsInvalidDescription", Code::InvalidArgument},
    {"SrsInsertionError", Code::InvalidArgument},
}};

static_assert(std::to_underlying(ApiErrorKind::SrsInsertionError) + 1 == kKinds.size());

} // namespace

std::string_view kind_name(ApiErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(std::to_underlying(kind));
  return index < kKinds.size() ? kKinds[index].name : std::string_view("Internal");
}

wuv_grpc::StatusCode status_code(ApiErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(std::to_underlying(kind));
  return index < kKinds.size() ? kKinds[index].code : Code::Internal;
}

void write_readable(wuv::text::Formatter& f, const CallStatus& status) {
  wuv::text::RecordText(f, "CallStatus")
      .field("code", wuv_grpc::status_code_name(status.code))
      .field("message", status.message)
      .finish();
}

wuv::Report api_error(ApiErrorKind kind, std::string msg, std::source_location where) {
  return wuv::Report(ApiError{kind, std::move(msg)}, where);
}

wuv::Report call_status(wuv_grpc::StatusCode code, std::string message,
                        std::source_location where) {
  return wuv::Report(CallStatus{code, std::move(message)}, where);
}

} // namespace wuv_server::api_error
