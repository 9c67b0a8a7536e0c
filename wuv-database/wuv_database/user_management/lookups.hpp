// Single-row operations on users and groups: the lookups by name and by id, deleting and
// blocking a user, and building the record of a user about to be created (hashing its
// password). Each sends at most one statement on the caller's connection and opens no
// transaction. Lookups give nothing for an absent row; that is no error and is not logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// The user of exactly this name (no trimming, no case folding), or nothing. A failed statement
// or an undecodable row is logged once at ERROR (field `error`) and returned.
wuv::Result<std::optional<UserLibraryRemote>> get_by_username(const std::string& username,
                                                              DatabaseConnection& connection);
// The same lookup under its second name.
wuv::Result<std::optional<UserLibraryRemote>> get_by_name(const std::string& username,
                                                          DatabaseConnection& connection);

// The record type chooses the table: `get_by_id<UserLibraryRemote>(id, c)` reads `users`,
// `get_by_id<GroupRecord>(id, c)` reads `groups`. Failures are logged as by get_by_username.
template <class Record>
wuv::Result<std::optional<Record>> get_by_id(std::int32_t id, DatabaseConnection& connection) = delete;
template <>
wuv::Result<std::optional<UserLibraryRemote>> get_by_id<UserLibraryRemote>(
    std::int32_t id, DatabaseConnection& connection);
template <>
wuv::Result<std::optional<GroupRecord>> get_by_id<GroupRecord>(std::int32_t id,
                                                               DatabaseConnection& connection);

// Deletes the user's row; what refers to it goes by the schema's cascades (commits keep their
// rows without author). An already deleted user is no error. Failures are logged once.
wuv::Result<void> delete_user(const UserLibraryRemote& user, DatabaseConnection& connection);

// Blocks the account: stores BlackList as the user's level and, once stored, sets it on the
// record too. A missing row is no error.
wuv::Result<void> change_access_level(UserLibraryRemote& user, DatabaseConnection& connection);

// The name must not begin with the web-login prefix "web$$" (InvalidUserName, checked before
// any hashing); the password is hashed with hash_password.
wuv::Result<NewUser> new_user(std::string username, std::string_view password,
                              AccessLevel access_level);

} // namespace wuv_database::user_management
