// Group membership: adding a user to a group and removing one, finding a group by its name
// and listing the groups a user is a member of. Membership alone carries a group's rights to
// its members; these functions touch no rights row and never refuse or require a group's
// mapped user. Functions on the caller's connection; any thread that holds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// Inserts the membership (user.id, group.id) as its own unit (a savepoint inside an open
// transaction). A membership that exists already fails with the database's key violation
// and leaves the existing row.
wuv::Result<void> add_user(const UserLibraryRemote& user, const GroupRecord& group,
                           DatabaseConnection& connection);

// Deletes the membership (user.id, group.id); a user who is no member succeeds.
wuv::Result<void> remove_user(const UserLibraryRemote& user, const GroupRecord& group,
                              DatabaseConnection& connection);

// The group of exactly this name (no trimming, no case folding), or none. A failed read is
// logged once at ERROR (field `error`) and returned.
wuv::Result<std::optional<GroupRecord>> get_by_group_name(const std::string& group_name,
                                                          DatabaseConnection& connection);

// Every group the user is a member of, each once, in no fixed order.
wuv::Result<std::vector<GroupRecord>> list_groups_for_user(const UserLibraryRemote& user,
                                                           DatabaseConnection& connection);

} // namespace wuv_database::user_management
