// Password hashing, verification and changes of server users.
#include "wuv_database/user_management/password.hpp"

#include "wuv/trace.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/password.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::user_management {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

wuv::Result<std::string> hash_password(std::string_view password) {
  return wuv_database_core::password::hash_password(password);
}

bool verify_password(std::string_view password, std::string_view stored_hash) noexcept {
  return wuv_database_core::password::verify_password(stored_hash, password);
}

wuv::Result<void> change_password(UserLibraryRemote& user, std::string_view new_password,
                                  DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::change_password").entered();
  std::string hash = WUV_TRY(hash_password(new_password));
  const sv::Statement statement = WUV_TRY(sql::render(
      statements::users::change_password(user.id, sv::Bytes(hash.begin(), hash.end())),
      connection.dialect()));
  WUV_TRY(connection.execute(statement));
  // Only a stored hash reaches the record, so it never shows a password the database refused.
  user.password = std::move(hash);
  return {};
}

} // namespace wuv_database::user_management
