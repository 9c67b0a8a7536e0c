// Internal: the PostgreSQL session behind a DatabaseConnection: connecting through libpq on the
// caller's thread, binds with explicit type OIDs, results decoded to SqlValues, named prepared
// statements as a bounded cache, and SQLSTATEs mapped to DbError kinds. One thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "wuv_database_core/backend_connection.hpp"

namespace wuv_database_core::connection::postgres {

// Connects (no set-up statements yet). The error is the message of SetupFailed; libpq's
// messages never repeat the password.
std::expected<std::unique_ptr<BackendConnection>, std::string> open(std::string_view url);

} // namespace wuv_database_core::connection::postgres
