// Web access levels of server users through their linked web users.
#include "wuv_database/web/webuser.hpp"

#include <vector>

#include "wuv/text.hpp"
#include "wuv/trace.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::web::webuser {

namespace {
inline constexpr std::string_view kLogTarget = "wuv_database::web::webuser";
}

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

wuv::Result<std::optional<WebAccessLevel>> get_accesslvl_for_wuv_user(
    const records::UserLibraryRemote& user, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::web::webuser::get_accesslvl_for_wuv_user")
                        .field("wuv_user", wuv::dbg(user))
                        .entered();
  const sv::Statement statement = WUV_TRY(sql::render(
      statements::users::lowest_web_access_level_of_user(user.id), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(webaccesslvl::read(rows.front(), 0));
}

} // namespace wuv_database::web::webuser
