// Web users as the rest of the server needs them: the web access level that a server user
// has through the web users linked to it, and the lookup of a web login together with the
// server user it acts as. Free functions on the caller's connection; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/web/webaccesslvl.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::web::webuser {

using wuv_database_core::connection::DatabaseConnection;
using webaccesslvl::WebAccessLevel;
// A row of webusers; its text form masks the secret.
using WebUserRecord = statements::users::WebUser;

// The lowest web access level among the web users linked to `user`; nothing when no web
// user is linked or none of them has a level. Failures (statement, undecodable level) are
// returned without an event of their own.
wuv::Result<std::optional<WebAccessLevel>> get_accesslvl_for_wuv_user(
    const records::UserLibraryRemote& user, DatabaseConnection& connection);

// The web user of this login with its linked server user, read by one joined statement; nothing
// when no web user has the login. A failed statement or a row that cannot be decoded (for
// example a stored access level of the linked user other than 1, 2, 4, 8) is returned as it
// is, without an event of its own. Examines no password.
wuv::Result<std::optional<std::pair<WebUserRecord, records::UserLibraryRemote>>>
resolve_to_wuv_user(const std::string& web_login, DatabaseConnection& connection);

} // namespace wuv_database::web::webuser
