// Web access levels of server users through their linked web users.
#include "wuv_database/web/webuser.hpp"

#include <utility>
#include <vector>

#include "wuv/text.hpp"
#include "wuv/trace.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::web::webuser {

namespace {
inline constexpr std::string_view kLogTarget = "wuv_database::web::webuser";
// id, login, secret, accesslvl, linked_user_id, allowed_actions
inline constexpr std::size_t kWebUserColumns = 6;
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

wuv::Result<std::optional<std::pair<WebUserRecord, records::UserLibraryRemote>>>
resolve_to_wuv_user(const std::string& web_login, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::web::webuser::resolve_to_wuv_user")
                        .field("web_user", web_login)
                        .entered();
  const sv::Statement statement = WUV_TRY(sql::render(
      statements::users::web_user_with_user_by_login(web_login), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  // The login is unique, so there is one row; rows are taken from the last one returned, and
  // any further row stays undecoded.
  const sv::Row& row = rows.back();
  WebUserRecord web_user = WUV_TRY(statements::users::read_web_user(row, 0));
  records::UserLibraryRemote user = WUV_TRY(statements::users::read_user(row, kWebUserColumns));
  return std::pair{std::move(web_user), std::move(user)};
}

} // namespace wuv_database::web::webuser
