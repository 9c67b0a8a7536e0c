// Which edit locks are open across several geometries, a feature class or one geometry with
// the names of their holders, and closing every open lock of one user. Functions on the
// caller's connection (inside its transaction when it has one open); they open none and check
// no rights. Any thread that holds the connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/versioning/lock.hpp"

namespace wuv_database::versioning::lock {

// The open locks of the listed main geometries, the locks of each chunk of 900 ids after
// those of the earlier chunks. A subgeometry anywhere in the list fails the call with
// "Subgeometry should not have lock." before anything is read; an empty list reads nothing.
// Ids are not de-duplicated: a geometry listed in two chunks has its locks twice.
wuv::Result<std::vector<Lock>> get_open_locks_for_main_geometries(
    DatabaseConnection& connection, std::span<const records::DbGeometry> geometries);

// The number of open locks on geometries of the feature class (locks, not geometries;
// subgeometries included), counted by the database.
wuv::Result<std::int64_t> get_open_lock_count_for_geometries_in_fc(DatabaseConnection& connection,
                                                                   std::int64_t feature_class_id);

// The open locks covering the geometry (its main geometry's for a subgeometry), each with the
// user name of its holder.
wuv::Result<std::vector<std::pair<Lock, std::string>>> get_open_locks_with_owner_names_for_geometry(
    DatabaseConnection& connection, const records::DbGeometry& geometry);

// Stamps one current UTC time into every open lock of the user, in one statement. Closed
// locks keep their time; a user without open locks succeeds and changes nothing.
wuv::Result<void> close_all_for_user(DatabaseConnection& connection, std::int32_t user_id);

} // namespace wuv_database::versioning::lock
