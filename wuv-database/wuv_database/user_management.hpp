// Rights checks of server users: the own-level check that guards whole methods and the check
// of one user's level on one feature class (owner, global Admin, rights rows of the user and of
// the user's groups, write protection), plus the lookup of a user by name. Free functions on
// the caller's connection; no state, any thread.
#pragma once

#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::user_management {

using records::FeatureClassDescription;
using records::UserLibraryRemote;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::enums::AccessLevel;

// Passes when the user's own level is at least `required`; otherwise the DatabaseError
// AccessDenied with empty details and the user's level as user-based. Touches no database.
wuv::Result<void> assert_rights(const UserLibraryRemote& user, AccessLevel required);

// Passes when `user` holds at least `required` on `feature_class`. In order: a protected class
// refuses Read/Write and Admin to everybody (ProtectedFCAccessDenied); the owner and users of
// global level Admin pass; otherwise the highest rights row of the user or of one of the
// user's groups decides, a refusal being AccessDenied naming the class as
// `for feature class "<name>" (<id>)`. A failed read of the rights comes back unchanged.
wuv::Result<void> assert_right_for_fc(const UserLibraryRemote& user, AccessLevel required,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection);

// The user of exactly this name, or nothing. A failed statement or an undecodable row is
// logged once at ERROR (field `error`) and returned.
wuv::Result<std::optional<UserLibraryRemote>> get_by_username(const std::string& username,
                                                              DatabaseConnection& connection);

} // namespace wuv_database::user_management
