// Password hashes as PHC strings: new hashes are Argon2id with current parameters; stored
// Argon2i and Argon2id strings (with or without a version field) verify. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "wuv/report.hpp"

namespace wuv_database_core::password {

// Argon2id, t=3, m=65536 KiB, p=1, 16 random salt bytes, 32-byte hash.
wuv::Result<std::string> hash_password(std::string_view password);

// True when `password` matches the PHC string `encoded` (Argon2d, Argon2i or Argon2id): first
// read as a standard PHC string (a missing version is 0x13, missing m, t, p take 19456, 2, 1,
// `data` is associated data), then, failing that, as an older string (a missing version is
// 0x10, m, t and p required, other parameters ignored, salt and digest the last two fields).
// A text that does not parse whole is parsed again cut to 88 bytes. False for a wrong
// password and for anything unusable (not UTF-8, another scheme, a damaged string, a cost
// above 1 GiB or 64 passes, the unusable hash that seeded accounts get). Never fails.
bool verify_password(std::string_view encoded, std::string_view password) noexcept;

} // namespace wuv_database_core::password
