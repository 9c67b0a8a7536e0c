// Access levels as stored, and the texts of the user-management records.
#include "wuv_database/user_management/records.hpp"

#include <limits>

#include "wuv/trace.hpp"

namespace wuv_database::user_management {

namespace sv = wuv_database_core::sql_value;

wuv::Result<AccessLevel> decode_access_level(std::int16_t stored) {
  for (const AccessLevel level : wuv_geometry::enums::kAccessLevels)
    if (to_stored(level) == stored) return level;
  WUV_ERROR("Invalid value for access level found: {}", stored);
  return std::unexpected(wuv::Report(InvalidEnumValueError{stored}));
}

wuv::Result<AccessLevel> read_access_level(const sv::Row& row, std::size_t column) {
  const std::int64_t number = WUV_TRY(sv::int_at(row, column));
  if (number < std::numeric_limits<std::int16_t>::min() ||
      number > std::numeric_limits<std::int16_t>::max())
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "",
        fmt::format("Column {} holds {}, beyond 16 bits", column, number), std::nullopt}));
  return decode_access_level(static_cast<std::int16_t>(number));
}

void write_readable(wuv::text::Formatter& f, const NewUser& user) {
  // The hash is a credential and texts end up in logs.
  wuv::text::RecordText(f, "NewUser")
      .field("username", user.username)
      .field("password", std::string_view("xxx"))
      .field("access_level", user.access_level)
      .finish();
}

} // namespace wuv_database::user_management
