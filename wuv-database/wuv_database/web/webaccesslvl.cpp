// Strict decoding of stored web access levels.
#include "wuv_database/web/webaccesslvl.hpp"

#include "wuv/trace.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::web::webaccesslvl {

namespace sv = wuv_database_core::sql_value;

wuv::Result<WebAccessLevel> from_stored(std::int64_t number) {
  if (auto level = statements::users::web_access_level_from_code(number)) return *level;
  WUV_ERROR("Invalid value for access level found: {}", number);
  // The error holds the 16-bit column value; a wider number cannot come from the column, and
  // is clamped only so that the error still says which side it lay on.
  const auto held = static_cast<std::int16_t>(
      number < INT16_MIN ? INT16_MIN : (number > INT16_MAX ? INT16_MAX : number));
  return std::unexpected(wuv::Report(wuv_geometry::enums::InvalidEnumValueError{held}));
}

wuv::Result<WebAccessLevel> read(const sv::Row& row, std::size_t column) {
  const std::int64_t number = WUV_TRY(sv::int_at(row, column));
  return from_stored(number);
}

} // namespace wuv_database::web::webaccesslvl
