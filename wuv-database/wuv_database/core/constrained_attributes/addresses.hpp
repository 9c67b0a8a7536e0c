// Addresses of the external (constrained-search) databases: the rows of `constrained_urls`, the
// kind of database a new URL is registered as, and the three statements on the table. The
// server registers its configured URLs with these at start-up (wuv_database/constrained.hpp);
// metadata tables refer to a database by the id of its row. Each operation runs on the
// caller's metadata connection.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::core::constrained_attributes {

using wuv_database_core::connection::DatabaseConnection;

// constrained_urls.database_type.
enum class ConstrainedDatabaseType : std::int16_t { Postgresql = 1, Sqlite = 2, Oracle = 3 };
WUV_TEXT_ENUM(ConstrainedDatabaseType, Postgresql, Sqlite, Oracle)
inline constexpr std::array kConstrainedDatabaseTypes = {
    ConstrainedDatabaseType::Postgresql, ConstrainedDatabaseType::Sqlite,
    ConstrainedDatabaseType::Oracle};

// One row of `constrained_urls`. The stored URL never carries a password: the registration
// stores and compares the masked form (see wuv_database::context::stored_url).
struct ConstrainedUrl {
  std::int32_t id = 0;
  std::string url;
  ConstrainedDatabaseType database_type = ConstrainedDatabaseType::Sqlite;
  friend bool operator==(const ConstrainedUrl&, const ConstrainedUrl&) = default;
};
WUV_TEXT_RECORD(ConstrainedUrl, id, url, database_type)

// The kind a new URL is registered as, by its first bytes, case-sensitively: "postgres" gives
// Postgresql, "oracle" or "oci" Oracle, anything else (shorter texts included) Sqlite.
ConstrainedDatabaseType database_type_of_url(std::string_view url) noexcept;

// id (32-bit), url, database_type (16-bit code). A code outside 1 to 3 logs an ERROR event
// naming it and fails with InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<ConstrainedUrl> read_constrained_url(const wuv_database_core::sql_value::Row& row);

// Every row, in the order the database returns them; one unreadable row fails the whole read.
wuv::Result<std::vector<ConstrainedUrl>> list_constrained_urls(DatabaseConnection& connection);

// The row whose URL is exactly `url` (byte for byte); no row fails with "Record not found".
wuv::Result<ConstrainedUrl> get_constrained_url_by_url(DatabaseConnection& connection,
                                                       std::string_view url);

// Inserts a row and returns it as stored. A failure is the statement's own (its root is the
// backend's DbError), so that a caller can tell a violated unique constraint
// (DbErrorKind::UniqueViolation) from other failures. The insert runs in a level of its own
// (a savepoint inside an open transaction), so a refused insert leaves the caller's
// transaction usable on every backend.
wuv::Result<ConstrainedUrl> insert_constrained_url(DatabaseConnection& connection,
                                                   std::string_view url,
                                                   ConstrainedDatabaseType database_type);

// Whether a failure of insert_constrained_url is the unique constraint of `url`.
bool is_unique_violation(const wuv::Report& failure) noexcept;

} // namespace wuv_database::core::constrained_attributes
