// Web users as the rest of the server needs them: the web access level that a server user
// has through the web users linked to it. Free functions on the caller's connection; any
// thread.
#pragma once

#include <optional>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/web/webaccesslvl.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::web::webuser {

using wuv_database_core::connection::DatabaseConnection;
using webaccesslvl::WebAccessLevel;

// The lowest web access level among the web users linked to `user`; nothing when no web
// user is linked or none of them has a level. Failures (statement, undecodable level) are
// returned without an event of their own.
wuv::Result<std::optional<WebAccessLevel>> get_accesslvl_for_wuv_user(
    const records::UserLibraryRemote& user, DatabaseConnection& connection);

} // namespace wuv_database::web::webuser
