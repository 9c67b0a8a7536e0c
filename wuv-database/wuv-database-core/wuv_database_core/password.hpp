// Password hashes as PHC strings: new hashes are Argon2id with current parameters; stored
// Argon2i and Argon2id strings (with or without a version field) verify. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "wuv/report.hpp"

namespace wuv_database_core::password {

// Argon2id, t=3, m=65536 KiB, p=1, 16 random salt bytes, 32-byte hash.
wuv::Result<std::string> hash_password(std::string_view password);

// False for a wrong password and for any text that is no Argon2i or Argon2id string (such as
// the unusable hash that seeded accounts get).
bool verify_password(std::string_view encoded, std::string_view password) noexcept;

} // namespace wuv_database_core::password
