// The stored form of the web access level (columns `accesslvl` and `web_access_level`): a
// small integer 0, 1 or 2. Reading is strict: any other number is logged and refused, so a
// row never carries a level that the web front end does not know. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::web::webaccesslvl {

inline constexpr std::string_view kLogTarget = "wuv_database::web::webaccesslvl";

using statements::users::WebAccessLevel;

// 0, 1, 2 give the level of that number. Any other number logs the ERROR event
// "Invalid value for access level found: <number>" and fails with InvalidEnumValueError.
wuv::Result<WebAccessLevel> from_stored(std::int64_t number);

// Reads column `column` of `row` as a small integer and decodes it with from_stored; a NULL
// fails with the row layer's unexpected-null error.
wuv::Result<WebAccessLevel> read(const wuv_database_core::sql_value::Row& row,
                                 std::size_t column);

// The number a level is stored (and bound) as.
constexpr std::int16_t to_stored(WebAccessLevel level) noexcept {
  return static_cast<std::int16_t>(level);
}

} // namespace wuv_database::web::webaccesslvl
