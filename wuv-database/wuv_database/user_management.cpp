// Rights checks and user lookups of server users.
#include "wuv_database/user_management.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::user_management {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::user_management";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace users = statements::users;

bool at_least(AccessLevel held, AccessLevel required) noexcept {
  return std::to_underlying(held) >= std::to_underlying(required);
}

wuv::Result<std::vector<sv::Row>> load(const sql::Fragment& statement,
                                       DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

} // namespace

wuv::Result<void> assert_rights(const UserLibraryRemote& user, AccessLevel required) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::assert_rights").entered();
  if (at_least(user.access_level, required)) return {};
  return std::unexpected(error::report(error::AccessDenied{
      .details = "",
      .access_info = error::UserLevel{user.access_level},
      .requested_access_level = required}));
}

wuv::Result<void> assert_right_for_fc(const UserLibraryRemote& user, AccessLevel required,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::assert_right_for_fc").entered();
  // Write protection binds owners and administrators alike.
  if (feature_class.is_protected &&
      (required == AccessLevel::Modeler || required == AccessLevel::Admin))
    return std::unexpected(error::report(error::ProtectedFCAccessDenied{}));
  if (user.id == feature_class.owner.id) return {};
  if (user.access_level == AccessLevel::Admin) return {};

  const std::vector<sv::Row> rows =
      WUV_TRY(load(users::fc_rights_of_user(user.id, feature_class.id), connection));
  std::optional<users::RightsRow> effective;
  for (const sv::Row& row : rows) {
    users::RightsRow rights = WUV_TRY(users::read_rights_row(row));
    // The rows arrive highest level first; of equal levels the first delivered one decides
    // whether a refusal says user-based or group-based.
    if (!effective || std::to_underlying(rights.access_level) >
                          std::to_underlying(effective->access_level))
      effective = std::move(rights);
  }

  error::AccessDenied refusal{
      .details = fmt::format("for feature class \"{}\" ({})", feature_class.name, feature_class.id),
      .access_info = error::NoLevel{},
      .requested_access_level = required};
  if (effective) {
    if (at_least(effective->access_level, required)) return {};
    if (effective->user_id)
      refusal.access_info = error::UserLevel{effective->access_level};
    else
      refusal.access_info = error::GroupLevel{effective->access_level};
  }
  return std::unexpected(error::report(std::move(refusal)));
}

wuv::Result<std::optional<UserLibraryRemote>> get_by_username(const std::string& username,
                                                              DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::get_by_username").entered();
  auto found = [&]() -> wuv::Result<std::optional<UserLibraryRemote>> {
    const std::vector<sv::Row> rows = WUV_TRY(load(users::user_by_name(username), connection));
    if (rows.empty()) return std::nullopt;
    return WUV_TRY(users::read_user(rows.front()));
  }();
  if (!found) WUV_ERROR("").field("error", found.error().display());
  return found;
}

} // namespace wuv_database::user_management
