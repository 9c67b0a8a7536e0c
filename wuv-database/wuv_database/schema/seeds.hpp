// The rows a new metadata database starts with, and the identity positions that follow them,
// as SQL per executed dialect. The administrator gets a hash that matches no password: the real
// one is written when the installation's initial password is applied. The default colour
// schemes are seeded separately. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::schema {

using wuv_database_core::sql_value::Dialect;

// A hash in no password-hash format, so that no password verifies against it.
inline constexpr std::string_view kUnusablePasswordHash = "!";

// The next value the identity of `table` hands out once the seeds are applied.
struct IdentityPosition {
  std::string table;
  std::int64_t next = 1;
};

// Tables whose identity does not start at its first value after seeding.
const std::vector<IdentityPosition>& seeded_identity_positions();

// The seed inserts, then the statements that set the identity positions. `dialect` must be
// Sqlite or Postgres (panic otherwise). Run after `create_statements`, on an empty schema.
std::vector<std::string> seed_statements(Dialect dialect);

} // namespace wuv_database::schema
