// The vocabulary of users, groups and rights: access levels (order, stored form, strict
// decoding of stored values), the group record, the record of a user about to be created and
// one right as the listing of an object's rights returns it. The refusals a rights check
// returns are the DatabaseError kinds AccessDenied and ProtectedFCAccessDenied. Plain values and
// pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::user_management {

// Every module of user_management logs under this one target.
inline constexpr std::string_view kLogTarget = "wuv_database::user_management";

using records::UserLibraryRemote;
using wuv_geometry::enums::AccessLevel; // BlackList 1 < Reader 2 < Modeler 4 < Admin 8
using wuv_geometry::enums::InvalidEnumValueError;
using error::AccessDenied;
using error::AccessInfo; // UserLevel, GroupLevel or NoLevel
using error::GroupLevel;
using error::NoLevel;
using error::ProtectedFCAccessDenied;
using error::UserLevel;

using UserId = std::int32_t;
using GroupId = std::int32_t;
using ObjectId = std::int64_t;

// A level includes every lower one; levels compare by their stored number.
constexpr bool at_least(AccessLevel held, AccessLevel required) noexcept {
  return std::to_underlying(held) >= std::to_underlying(required);
}

// The number an access level is stored and bound as (1, 2, 4 or 8).
constexpr std::int16_t to_stored(AccessLevel level) noexcept {
  return static_cast<std::int16_t>(std::to_underlying(level));
}

// 1, 2, 4 and 8 give their level. Any other number logs the ERROR event "Invalid value for
// access level found: <number>" and fails with InvalidEnumValueError carrying the number;
// nothing is ever read as a nearby level.
wuv::Result<AccessLevel> decode_access_level(std::int16_t stored);

// Reads an access-level column of a loaded row: a number beyond 16 bits or a NULL fails like
// an unreadable column, any other number goes through decode_access_level.
wuv::Result<AccessLevel> read_access_level(const wuv_database_core::sql_value::Row& row,
                                           std::size_t column);

// A row of `groups`. The mapped user stands for the group: what it owns is the group's.
struct GroupRecord {
  GroupId id = 0;
  std::string group_name;
  UserId mapped_user_id = 0;
  friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};
WUV_TEXT_RECORD(GroupRecord, id, group_name, mapped_user_id)

// A user about to be inserted; `password` holds the PHC hash string, never the clear text.
// Built by new_user (user_management/lookups.hpp), which refuses the web-login prefix.
struct NewUser {
  std::string username;
  std::string password;
  AccessLevel access_level = AccessLevel::Reader;
  friend bool operator==(const NewUser&, const NewUser&) = default;
};
// The hash shows as "xxx", like the user record's.
void write_readable(wuv::text::Formatter& f, const NewUser& user);

// Who holds a right: a user (rows with user_id set) or a group (user_id empty).
namespace grantee {
struct User {
  UserId id = 0;
  friend bool operator==(const User&, const User&) = default;
};
struct Group {
  GroupId id = 0;
  friend bool operator==(const Group&, const Group&) = default;
};
WUV_TEXT_TUPLE(User, id)
WUV_TEXT_TUPLE(Group, id)
} // namespace grantee
using Grantee = std::variant<grantee::User, grantee::Group>;

// One right granted on an object, as listed.
struct GrantedRight {
  Grantee grantee = grantee::User{};
  AccessLevel access_level = AccessLevel::Reader;
  friend bool operator==(const GrantedRight&, const GrantedRight&) = default;
};
WUV_TEXT_RECORD(GrantedRight, grantee, access_level)

} // namespace wuv_database::user_management
