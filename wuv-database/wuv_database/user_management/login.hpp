// The password check behind every login by name and password. A name that begins with the
// five bytes "web$$" is the login of a web user, who is verified against its own secret and
// then acts as the server user it is linked to; any other name is a server user's. The check
// is one statement and at most a few Argon2 computations: run it on a blocking worker inside
// a database closure. Nothing of a password, hash or secret is ever logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database/web/webuser.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;
using web::webuser::WebUserRecord;

// Compared byte for byte and case-sensitively with the start of a login name.
inline constexpr std::string_view kWebLoginPrefix = "web$$";

// An accepted login: the server user the caller is, and the web user for a web login.
struct AcceptedLogin {
  UserLibraryRemote user;
  std::optional<WebUserRecord> web_user;
};
WUV_TEXT_RECORD(AcceptedLogin, user, web_user)

// Accepted (a value), refused (nothing: unknown name or wrong password, told apart by nothing,
// and nothing logged), or failed (the lookup's database or decoding error). The user's access
// level takes no part: the rights checks refuse a blocked user later. An unknown name costs
// the same hash work as a wrong password, so the time taken does not tell the two apart.
wuv::Result<std::optional<AcceptedLogin>> check_login_credentials(const std::string& username,
                                                                  std::string_view password,
                                                                  DatabaseConnection& connection);

// Whether the password matches the user's stored hash. Never fails.
bool check_password(const UserLibraryRemote& user, std::string_view password);

// Whether the password matches the web user's secret, either as it is or as the 32 lower-case
// hexadecimal digits of its MD5 digest (the form some web clients send). Never fails.
bool check_web_user_secret(const WebUserRecord& web_user, std::string_view password);

// The 32 lower-case hexadecimal digits of the MD5 digest of the bytes.
std::string md5_hex(std::string_view bytes);

} // namespace wuv_database::user_management
