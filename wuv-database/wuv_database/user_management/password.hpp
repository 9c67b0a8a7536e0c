// Passwords of server users and web users: hashing a new password into a PHC string (Argon2id
// with the strong parameters of the core password module), verifying a password against
// stored hash bytes (the current form and the older unversioned Argon2i form of early
// accounts), and changing a user's stored hash. Hashing is slow and memory-hard: call these
// only on blocking worker threads. No password or hash is ever logged.
#pragma once

#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// A new PHC string with a fresh random salt: two calls never give the same text.
wuv::Result<std::string> hash_password(std::string_view password);

// True when `password` matches the stored hash bytes; false for a wrong password and for
// anything that is no usable Argon2 PHC string. Never fails.
bool verify_password(std::string_view password, std::string_view stored_hash) noexcept;

// Hashes `new_password` and stores it as the user's password; the record takes the new hash
// only once it is stored. A missing row is no error.
wuv::Result<void> change_password(UserLibraryRemote& user, std::string_view new_password,
                                  DatabaseConnection& connection);

} // namespace wuv_database::user_management
