// The database work of the user-management methods on users and groups: dropping a user
// while keeping the user's data for another user (one transaction), and the group-membership
// methods (add, remove, find a group by name, the caller's group names) with the lookups and
// not-found answers that come before the membership operations. Each runs inside the
// method's database closure on the connection it is given, after the method's rights check
// (Admin; Reader for the caller's own groups). Any thread that holds the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_server::user_api {

inline constexpr std::string_view kLogTarget = "wuv_server::user_api";

using wuv_database::records::UserLibraryRemote;
using wuv_database::user_management::GroupRecord;
using wuv_database_core::connection::DatabaseConnection;

struct DropUserKeepDataRequest {
  std::int32_t user_to_drop = 0;
  std::int32_t user_to_inherit = 0;
};
WUV_TEXT_RECORD(DropUserKeepDataRequest, user_to_drop, user_to_inherit)
struct AddUserToGroupRequest {
  std::int32_t user_id = 0;
  std::int32_t group_id = 0;
};
WUV_TEXT_RECORD(AddUserToGroupRequest, user_id, group_id)
struct DropUserFromGroupRequest {
  std::int32_t user_id = 0;
  std::int32_t group_id = 0;
};
WUV_TEXT_RECORD(DropUserFromGroupRequest, user_id, group_id)
struct GetGroupByNameRequest {
  std::string group_name;
};
WUV_TEXT_RECORD(GetGroupByNameRequest, group_name)

// In one transaction: hands the dropped user's model-management objects and feature classes
// (with the group rights that follow them) to the inheriting user, closes the dropped user's
// open locks (they are not handed over) and sets the dropped user's level to BlackList; the
// user row stays. Any failure rolls everything back and is returned; a dropped user without a
// row fails with UserNotFound "User not found", a failed lookup with Internal "Error getting
// user".
wuv::Result<void> drop_user_keep_data_in_db(DatabaseConnection& connection,
                                            std::int32_t user_to_drop,
                                            std::int32_t user_to_inherit);

// The model-management hand-over step of drop_user_keep_data_in_db: old owner, new owner.
using OwnerHandOver = wuv::Result<void> (*)(std::int32_t, std::int32_t, DatabaseConnection&);
// drop_user_keep_data_in_db with the model-management hand-over given (for tests of the
// transaction; the plain form passes the model-management records' own step).
wuv::Result<void> drop_user_keep_data_in_db(DatabaseConnection& connection,
                                            std::int32_t user_to_drop,
                                            std::int32_t user_to_inherit,
                                            OwnerHandOver hand_over_model_management);

// Loads the group, then the user ("Group with id {} not found" / "User with id {} not found",
// the group first), then adds the membership; a second add fails with the database's key
// violation.
wuv::Result<void> add_user_to_group_in_db(DatabaseConnection& connection,
                                          const AddUserToGroupRequest& request);
// Loads the group and the user as above, then removes the membership (a non-member succeeds).
wuv::Result<void> drop_user_from_group_in_db(DatabaseConnection& connection,
                                             const DropUserFromGroupRequest& request);
// The group of exactly this name, or "Group with name {} not found" (GroupNotFound).
wuv::Result<GroupRecord> get_group_by_name_in_db(DatabaseConnection& connection,
                                                 const GetGroupByNameRequest& request);
// The names of the groups the caller is a member of, in the order they were listed.
wuv::Result<std::vector<std::string>> current_user_group_names_in_db(
    DatabaseConnection& connection, const UserLibraryRemote& caller);

} // namespace wuv_server::user_api
