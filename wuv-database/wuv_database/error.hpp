// DatabaseError: the failures that the metadata database code detects itself (a missing row,
// a refused right, a lock conflict, a value of the wrong type, a failed pooled task). Each
// kind has one fixed display text (the message of a wuv::Report made from it), a readable
// text for full reports and its own maintenance exit code. Errors of the statement layer and
// of the pool's checkout are never wrapped into it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_database::error {

using wuv_geometry::enums::AccessLevel;
using wuv_geometry::types::TypedAttributeValue;

// The access a user holds on an object, as the rights check found it.
struct UserLevel {
  AccessLevel level = AccessLevel::Reader;
};
struct GroupLevel {
  AccessLevel level = AccessLevel::Reader;
};
struct NoLevel {};
WUV_TEXT_TUPLE(UserLevel, level)
WUV_TEXT_TUPLE(GroupLevel, level)
WUV_TEXT_RECORD(NoLevel)
// The order of the alternatives is fixed: UserLevel, GroupLevel, NoLevel.
using AccessInfo = std::variant<UserLevel, GroupLevel, NoLevel>;

// "Read (user-based)", "Admin (group-based)", "no".
std::string display_text(const AccessInfo& info);

// `details` follows "Access denied " directly; the own-level check passes "" on purpose.
struct AccessDenied {
  std::string details;
  AccessInfo access_info = NoLevel{};
  AccessLevel requested_access_level = AccessLevel::Reader;
};
struct ProtectedFCAccessDenied {};
struct AttributeTypeMismatch {
  std::string attribute;
  std::string expected;
  std::string got;
};
struct FeatureClassOwnerNameUniqueViolated {};
struct IdNotFound {
  std::int64_t id = 0;
};
struct MissingConstrainedValue {
  TypedAttributeValue key;
};
struct InvalidConstrainedAttributeKey {
  TypedAttributeValue key;
};
struct MissingConstrainedDatabaseConnection {
  std::string url;
};
struct MissingConstrainedDatabase {
  std::int32_t id = 0;
};
struct MismatchedConstrainedPropertyValue {};
struct PoisonedError {};
struct AreaAlreadyLocked {
  std::string feature_name;
};
struct GeometryFullyLocked {
  std::string feature_name;
};
struct CannotLockSubgeometry {
  std::string feature_name;
};
struct CannotLockGeometryFully {
  std::string feature_name;
};
struct GeometryNotFound {
  std::int64_t id = 0;
};
struct VersionNotFound {
  std::int64_t id = 0;
};
struct GeometryHasNoVersion {
  std::int64_t id = 0;
};
struct NaNCoordinateInsert {};
struct InternalDatabaseError {
  std::string msg;
};
struct InvalidFeatureClassTagCombination {};
struct InvalidQueryFilter {
  std::string msg;
};
struct InvalidSafeAreaWidth {};
struct SafeAreaWidthMissingBox {};
struct InvalidUserName {
  std::string name;
};
// The description of a failed pooled task, shown as it is.
struct PoolError {
  std::string text;
};

WUV_TEXT_RECORD(AccessDenied, details, access_info, requested_access_level)
WUV_TEXT_RECORD(ProtectedFCAccessDenied)
WUV_TEXT_RECORD(AttributeTypeMismatch, attribute, expected, got)
WUV_TEXT_RECORD(FeatureClassOwnerNameUniqueViolated)
WUV_TEXT_TUPLE(IdNotFound, id)
WUV_TEXT_RECORD(MissingConstrainedValue, key)
WUV_TEXT_RECORD(InvalidConstrainedAttributeKey, key)
WUV_TEXT_RECORD(MissingConstrainedDatabaseConnection, url)
WUV_TEXT_TUPLE(MissingConstrainedDatabase, id)
WUV_TEXT_RECORD(MismatchedConstrainedPropertyValue)
WUV_TEXT_RECORD(PoisonedError)
WUV_TEXT_RECORD(AreaAlreadyLocked, feature_name)
WUV_TEXT_RECORD(GeometryFullyLocked, feature_name)
WUV_TEXT_RECORD(CannotLockSubgeometry, feature_name)
WUV_TEXT_RECORD(CannotLockGeometryFully, feature_name)
WUV_TEXT_TUPLE(GeometryNotFound, id)
WUV_TEXT_TUPLE(VersionNotFound, id)
WUV_TEXT_TUPLE(GeometryHasNoVersion, id)
WUV_TEXT_RECORD(NaNCoordinateInsert)
WUV_TEXT_RECORD(InternalDatabaseError, msg)
WUV_TEXT_RECORD(InvalidFeatureClassTagCombination)
WUV_TEXT_RECORD(InvalidQueryFilter, msg)
WUV_TEXT_RECORD(InvalidSafeAreaWidth)
WUV_TEXT_RECORD(SafeAreaWidthMissingBox)
WUV_TEXT_RECORD(InvalidUserName, name)
WUV_TEXT_TUPLE(PoolError, text)

// The alternative's index is the kind's number (0 to 25); do not reorder. The single kinds
// have no display text of their own, so a report can only be made from the variant and
// `root_as<DatabaseError>()` always finds it: `return std::unexpected(report(IdNotFound{id}));`
using DatabaseError =
    std::variant<AccessDenied, ProtectedFCAccessDenied, AttributeTypeMismatch,
                 FeatureClassOwnerNameUniqueViolated, IdNotFound, MissingConstrainedValue,
                 InvalidConstrainedAttributeKey, MissingConstrainedDatabaseConnection,
                 MissingConstrainedDatabase, MismatchedConstrainedPropertyValue, PoisonedError,
                 AreaAlreadyLocked, GeometryFullyLocked, CannotLockSubgeometry,
                 CannotLockGeometryFully, GeometryNotFound, VersionNotFound,
                 GeometryHasNoVersion, NaNCoordinateInsert, InternalDatabaseError,
                 InvalidFeatureClassTagCombination, InvalidQueryFilter, InvalidSafeAreaWidth,
                 SafeAreaWidthMissingBox, InvalidUserName, PoolError>;

// The fixed display text of the kind.
std::string display_text(const DatabaseError& e);

// A report whose root is `e`, recording the raising location.
wuv::Report report(DatabaseError e,
                   std::source_location where = std::source_location::current());

// The maintenance mode's process exit code of the kind (205 to 234).
int maintenance_exit_code(const DatabaseError& e) noexcept;
// Nothing when the report's root is not a database error.
std::optional<int> maintenance_exit_code(const wuv::Report& report) noexcept;

} // namespace wuv_database::error

template <>
struct fmt::formatter<wuv_database::error::DatabaseError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_database::error::DatabaseError& e,
                                       fmt::format_context& ctx) const;
};
