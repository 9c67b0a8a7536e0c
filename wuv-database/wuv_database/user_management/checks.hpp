// Rights checks of server users. The method check compares the caller's own level with the
// level a method requires; the object checks decide one user's level on one feature class,
// model-management element or element property (write protection, owner, global Admin, then
// the highest right of the user or of one of the user's groups); the group-access check says
// whether a user may act for the group a given user stands for. Free functions on the
// caller's connection; they never write and keep no state.
#pragma once

#include <optional>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::statements::moma {
struct Element;
struct PropertyDescription;
} // namespace wuv_database::statements::moma
namespace wuv_database::moma::moma {
struct ElementProperty;
} // namespace wuv_database::moma::moma

namespace wuv_database::user_management {

using records::FeatureClassDescription;
using wuv_database_core::connection::DatabaseConnection;

// Passes when the user's own level is at least `required`; otherwise AccessDenied with empty
// details and the user's level as user-based. Touches no database.
wuv::Result<void> assert_rights(const UserLibraryRemote& user, AccessLevel required);

// Passes when `user` holds at least `required` on `feature_class`. In order: a protected class
// refuses Read/Write and Admin to everybody (ProtectedFCAccessDenied); the owner and users of
// global level Admin pass; otherwise the highest rights row of the user or of one of the
// user's groups decides, a refusal being AccessDenied naming the class as
// `for feature class "<name>" (<id>)`. A failed read of the rights comes back unchanged.
wuv::Result<void> assert_right_for_fc(const UserLibraryRemote& user, AccessLevel required,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection);

// As assert_right_for_fc without write protection, over element_rights; refusals name
// `for MoMa element "<label>" (<id>)`.
wuv::Result<void> assert_right_for_element(const UserLibraryRemote& user, AccessLevel required,
                                           const statements::moma::Element& element,
                                           DatabaseConnection& connection);

// As assert_right_for_element over element_property_rights; refusals name
// `for MoMa element property "<name>" (<id>)` (an unnamed property shows "").
wuv::Result<void> assert_right_for_element_property(
    const UserLibraryRemote& user, AccessLevel required,
    const moma::moma::ElementProperty& property, DatabaseConnection& connection);
wuv::Result<void> assert_right_for_element_property(
    const UserLibraryRemote& user, AccessLevel required,
    const statements::moma::PropertyDescription& property, DatabaseConnection& connection);

// Passes when `user` is a member of a group whose mapped user is `mapped_user`; otherwise
// "Access denied . You need Read access, but have no access.". No shortcut for the mapped user
// itself or for Admins: callers skip the call for those.
wuv::Result<void> assert_group_access(const UserLibraryRemote& user,
                                      const UserLibraryRemote& mapped_user,
                                      DatabaseConnection& connection);

// The group the user stands for, or nothing (no error).
wuv::Result<std::optional<GroupRecord>> get_optional_mapped_group(const UserLibraryRemote& user,
                                                                  DatabaseConnection& connection);
wuv::Result<std::optional<GroupRecord>> get_optional_mapped_group_by_id(
    UserId user_id, DatabaseConnection& connection);

} // namespace wuv_database::user_management
