// Statements of the user and rights operations: users by name, the group a user stands for,
// password changes, the rights rows an access check decides from, and the web users of the
// web front end with the server users they act as; plus the web access levels and the readers
// of user, rights and web user rows. Builders only: callers render and run them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/rights_inserts.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::users {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql_value::Bytes;
using wuv_database_core::sql_value::Row;
using wuv_geometry::enums::AccessLevel;

using Key = std::int64_t;
using UserId = std::int32_t;
using GroupId = std::int32_t;
using rights_inserts::RightsTable;

// Level of a web user (webusers.accesslvl); the value is the stored code.
enum class WebAccessLevel : std::int16_t { Public = 0, Partner = 1, Private = 2 };
WUV_TEXT_ENUM(WebAccessLevel, Public, Partner, Private)
// The stored description of webaccesslvls: "public access", "public partner access",
// "partner access"; empty for a number that is no level.
std::string_view description(WebAccessLevel level) noexcept;
std::optional<WebAccessLevel> web_access_level_from_code(std::int64_t code) noexcept;
std::optional<AccessLevel> access_level_from_code(std::int64_t code) noexcept;

// A row of webusers. `allowed_actions` is the stored JSON document, normalised to compact text
// when read. The text form shows the secret as "***".
struct WebUser {
  std::int32_t id = 0;
  std::string login;
  Bytes secret;
  WebAccessLevel accesslvl = WebAccessLevel::Public;
  std::int32_t linked_user_id = 0;
  std::string allowed_actions;
};
void write_readable(wuv::text::Formatter& f, const WebUser& user);

// A row of fc_rights, element_rights or element_property_rights; exactly one of group_id and
// user_id is set on a well-formed row.
struct RightsRow {
  std::int64_t id = 0;
  std::int64_t object_id = 0;
  std::optional<std::int32_t> group_id;
  std::optional<std::int32_t> user_id;
  AccessLevel access_level = AccessLevel::Reader;
};
WUV_TEXT_RECORD(RightsRow, id, object_id, group_id, user_id, access_level)

// The change record of a web user; absent fields keep their stored value.
struct WebUserChange {
  std::optional<std::string> login;
  std::optional<std::string> allowed_actions; // a JSON document, sent as compact text
  std::optional<Bytes> secret;
  std::optional<WebAccessLevel> accesslvl;
  std::optional<UserId> linked_user_id;
};

// ---- Pieces ----------------------------------------------------------------------------------

// users.id, users.username, users.password, users.access_level
Fragment user_select_list();
// The six columns of webusers in stored order.
Fragment web_user_select_list();
// SELECT groups.id … WHERE (user_is_member_of_group.user_id = ?): the groups the user is a
// member of. binds: user.
SelectQuery groups_of_user(UserId user_id);
// (webusers INNER JOIN users ON (webusers.linked_user_id = users.id))
Fragment web_users_with_users();

// ---- Statements ------------------------------------------------------------------------------

// The group the user stands for; binds: user, limit 1.
SelectQuery mapped_group_of_user(UserId user_id);
// binds: name, limit 1.
SelectQuery user_by_name(std::string username);
// binds: hash (sensitive), user.
Fragment change_password(UserId user_id, Bytes password_hash);
// Rights granted to the user or to a group the user is a member of, highest level first.
// binds: user, user, object.
SelectQuery fc_rights_of_user(UserId user_id, Key feature_class_id);
SelectQuery element_rights_of_user(UserId user_id, Key element_id);
SelectQuery element_property_rights_of_user(UserId user_id, Key element_property_id);
// The same for any of the three rights tables; binds: user, user, object.
SelectQuery rights_of_user(RightsTable table, UserId user_id, Key object_id);
// Every right granted on the object, in no order; binds: object.
SelectQuery rights_on_object(RightsTable table, Key object_id);
// Revokes: the user's right on the object (binds: user, object), the group's right on the
// object (binds: group, object), every right of the group (binds: group), every right on the
// object (binds: object).
Fragment delete_user_right(RightsTable table, UserId user_id, Key object_id);
Fragment delete_group_right(RightsTable table, GroupId group_id, Key object_id);
Fragment delete_group_rights(RightsTable table, GroupId group_id);
Fragment delete_rights_on_object(RightsTable table, Key object_id);

// binds: user, limit 1.
SelectQuery user_by_id(UserId user_id);
// binds: group, limit 1.
SelectQuery group_by_id(GroupId group_id);
// binds: user.
Fragment delete_user(UserId user_id);
// binds: level, user.
Fragment change_access_level(UserId user_id, AccessLevel level);
// COUNT(*) of the groups the mapped user stands for and the user is a member of; binds:
// mapped user, user.
SelectQuery memberships_through_mapped_user(UserId mapped_user_id, UserId user_id);

// binds: login, limit 1.
SelectQuery web_user_by_login(std::string login);
// The lowest web access level of the web users linked to the user (those without a level
// left out), as one row, or no row. binds: user, limit 1.
SelectQuery lowest_web_access_level_of_user(UserId user_id);
// The web user columns followed by the linked user's four; binds: login.
SelectQuery web_user_with_user_by_login(std::string login);
// The web user columns followed by users.username; no binds.
SelectQuery all_web_users_with_user_names();
// Assigns the given fields in record order (secret sensitive), then binds the web user's id.
// Without any given field, rendering fails with "There are no changes to save. This query
// cannot be built" and nothing is sent.
Fragment update_web_user(UserId web_user_id, const WebUserChange& change);
// binds: secret (sensitive), web user.
Fragment change_web_user_secret(UserId web_user_id, Bytes secret);

// ---- Row readers -----------------------------------------------------------------------------
// Each reads the record's columns starting at column `first`.

// users.id, username, password (the stored hash, kept as bytes in a string), access_level.
// An access level other than 1, 2, 4 or 8 is logged and fails with InvalidEnumValueError,
// wrapped as a failed field `access_level`; so do the rights rows.
wuv::Result<records::UserLibraryRemote> read_user(const Row& row, std::size_t first = 0);

// Fails on a NULL or unknown accesslvl (the strict web access level decoder, which logs the
// unknown number) and on allowed_actions that are not one JSON document.
wuv::Result<WebUser> read_web_user(const Row& row, std::size_t first = 0);
wuv::Result<RightsRow> read_rights_row(const Row& row, std::size_t first = 0);
// groups.id, group_name, mapped_user_id.
wuv::Result<user_management::GroupRecord> read_group(const Row& row, std::size_t first = 0);

} // namespace wuv_database::statements::users
