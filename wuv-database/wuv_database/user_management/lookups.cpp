// Users and groups by name and id; deleting, blocking and building users.
#include "wuv_database/user_management/lookups.hpp"

#include <utility>
#include <vector>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/user_management/password.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::user_management {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace users = statements::users;

// The first row of a row-limited lookup through `read`, or nothing.
template <class Record, class Read>
wuv::Result<std::optional<Record>> load_first(const sql::Fragment& statement, Read read,
                                              DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(rendered));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(read(rows.front(), 0));
}

// Lookups log their own failure once, with the error's text as the only field.
template <class T> wuv::Result<T> logged(wuv::Result<T> result) {
  if (!result) WUV_ERROR("").field("error", result.error().display());
  return result;
}

} // namespace

wuv::Result<std::optional<UserLibraryRemote>> get_by_username(const std::string& username,
                                                              DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::get_by_username").entered();
  return logged(load_first<UserLibraryRemote>(users::user_by_name(username), users::read_user,
                                              connection));
}

wuv::Result<std::optional<UserLibraryRemote>> get_by_name(const std::string& username,
                                                          DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::get_by_name").entered();
  return get_by_username(username, connection);
}

template <>
wuv::Result<std::optional<UserLibraryRemote>> get_by_id<UserLibraryRemote>(
    std::int32_t id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::get_by_id").entered();
  return logged(load_first<UserLibraryRemote>(users::user_by_id(id), users::read_user, connection));
}

template <>
wuv::Result<std::optional<GroupRecord>> get_by_id<GroupRecord>(std::int32_t id,
                                                               DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::get_by_id").entered();
  return logged(load_first<GroupRecord>(users::group_by_id(id), users::read_group, connection));
}

wuv::Result<void> delete_user(const UserLibraryRemote& user, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::delete").entered();
  return logged([&]() -> wuv::Result<void> {
    const sv::Statement statement =
        WUV_TRY(sql::render(users::delete_user(user.id), connection.dialect()));
    WUV_TRY(connection.execute(statement)); // no row left to delete is fine
    return {};
  }());
}

wuv::Result<void> change_access_level(UserLibraryRemote& user, DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::change_access_level").entered();
  const sv::Statement statement = WUV_TRY(sql::render(
      users::change_access_level(user.id, AccessLevel::BlackList), connection.dialect()));
  WUV_TRY(connection.execute(statement));
  user.access_level = AccessLevel::BlackList;
  return {};
}

wuv::Result<NewUser> new_user(std::string username, std::string_view password,
                              AccessLevel access_level) {
  // Logins with this prefix are web logins; a server user of such a name could never log in
  // and would shadow a web user.
  if (username.starts_with("web$$"))
    return std::unexpected(error::report(error::InvalidUserName{std::move(username)}));
  std::string hash = WUV_TRY(hash_password(password));
  return NewUser{std::move(username), std::move(hash), access_level};
}

} // namespace wuv_database::user_management
