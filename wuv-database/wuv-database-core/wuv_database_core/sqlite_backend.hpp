// Internal: the SQLite session behind a DatabaseConnection: opening a file (WAL, foreign keys,
// busy timeout), a bounded cache of prepared statements, typed binds, error codes mapped to
// DbError kinds, and the process-wide writer lock that every outermost transaction takes
// before BEGIN IMMEDIATE. One thread at a time, like the connection.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "wuv_database_core/backend_connection.hpp"

namespace wuv_database_core::connection::sqlite {

// The file path or "file:" URI a SQLite URL names: "sqlite://PATH" and "sqlite:PATH" lose
// their prefix, anything else is taken as it is.
std::string path_of_url(std::string_view url);

// Opens the database (no set-up statements yet; the connection runs them instrumented).
// The error is the message of SetupFailed.
std::expected<std::unique_ptr<BackendConnection>, std::string> open(
    std::string_view url, std::chrono::milliseconds busy_timeout);

} // namespace wuv_database_core::connection::sqlite
