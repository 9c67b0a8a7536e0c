// Database work of the user-management methods on users and groups.
#include "wuv_server/user_api.hpp"

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class_owner.hpp"
#include "wuv_database/user_management/group_membership.hpp"
#include "wuv_database/user_management/lookups.hpp"
#include "wuv_database/versioning/lock_listings.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::user_api {

namespace {

namespace um = wuv_database::user_management;
using api_error::ApiErrorKind;

// The shared handler lookup of a user: no row is UserNotFound "User not found", a failed
// read Internal "Error getting user" (its cause is not passed on).
wuv::Result<UserLibraryRemote> get_user_by_id(std::int32_t user_id,
                                              DatabaseConnection& connection) {
  auto user = um::get_by_id<UserLibraryRemote>(user_id, connection);
  if (!user) return std::unexpected(api_error::api_error(ApiErrorKind::Internal, "Error getting user"));
  if (!*user) return std::unexpected(api_error::api_error(ApiErrorKind::UserNotFound, "User not found"));
  return std::move(**user);
}

// The model-management records have no owner hand-over yet. Until they do, dropping a user
// is refused (and rolled back) rather than leaving the dropped user's elements behind while
// reporting success.
wuv::Result<void> model_management_hand_over_missing(std::int32_t, std::int32_t,
                                                     DatabaseConnection&) {
  return std::unexpected(wuv::Report::message(
      "Handing model-management elements to another user is not available in this build"));
}

// The group, then the user of a membership request; each missing record is its own answer.
struct Member {
  UserLibraryRemote user;
  GroupRecord group;
};
wuv::Result<Member> load_member(DatabaseConnection& connection, std::int32_t user_id,
                                std::int32_t group_id) {
  auto group = WUV_TRY(um::get_by_id<GroupRecord>(group_id, connection));
  if (!group)
    return std::unexpected(api_error::api_error(ApiErrorKind::GroupNotFound,
                                                fmt::format("Group with id {} not found", group_id)));
  auto user = WUV_TRY(um::get_by_id<UserLibraryRemote>(user_id, connection));
  if (!user)
    return std::unexpected(api_error::api_error(ApiErrorKind::UserNotFound,
                                                fmt::format("User with id {} not found", user_id)));
  return Member{std::move(*user), std::move(*group)};
}

} // namespace

wuv::Result<void> drop_user_keep_data_in_db(DatabaseConnection& connection,
                                            std::int32_t user_to_drop,
                                            std::int32_t user_to_inherit) {
  return drop_user_keep_data_in_db(connection, user_to_drop, user_to_inherit,
                                   &model_management_hand_over_missing);
}

wuv::Result<void> drop_user_keep_data_in_db(DatabaseConnection& connection,
                                            std::int32_t user_to_drop,
                                            std::int32_t user_to_inherit,
                                            OwnerHandOver hand_over_model_management) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    WUV_TRY(hand_over_model_management(user_to_drop, user_to_inherit, c));
    WUV_TRY(wuv_database::core::feature_class::transfer_owner(user_to_drop, user_to_inherit, c));
    // The locks close; the inheriting user gets none of them.
    WUV_TRY(wuv_database::versioning::lock::close_all_for_user(c, user_to_drop));
    UserLibraryRemote dropped = WUV_TRY(get_user_by_id(user_to_drop, c));
    return um::change_access_level(dropped, c);
  });
}

wuv::Result<void> add_user_to_group_in_db(DatabaseConnection& connection,
                                          const AddUserToGroupRequest& request) {
  const Member member = WUV_TRY(load_member(connection, request.user_id, request.group_id));
  return um::add_user(member.user, member.group, connection);
}

wuv::Result<void> drop_user_from_group_in_db(DatabaseConnection& connection,
                                             const DropUserFromGroupRequest& request) {
  const Member member = WUV_TRY(load_member(connection, request.user_id, request.group_id));
  return um::remove_user(member.user, member.group, connection);
}

wuv::Result<GroupRecord> get_group_by_name_in_db(DatabaseConnection& connection,
                                                 const GetGroupByNameRequest& request) {
  auto group = WUV_TRY(um::get_by_group_name(request.group_name, connection));
  if (!group)
    return std::unexpected(api_error::api_error(
        ApiErrorKind::GroupNotFound, fmt::format("Group with name {} not found", request.group_name)));
  return std::move(*group);
}

wuv::Result<std::vector<std::string>> current_user_group_names_in_db(
    DatabaseConnection& connection, const UserLibraryRemote& caller) {
  std::vector<GroupRecord> groups = WUV_TRY(um::list_groups_for_user(caller, connection));
  std::vector<std::string> names;
  names.reserve(groups.size());
  for (GroupRecord& group : groups) names.push_back(std::move(group.group_name));
  return names;
}

} // namespace wuv_server::user_api
