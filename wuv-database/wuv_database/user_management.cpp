// Rights checks of server users: the method check and the object checks, group access and
// the groups users stand for.
#include "wuv_database/user_management.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/moma/moma.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/user_management/rights_rows.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::user_management {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace users = statements::users;
using statements::rights_inserts::RightsTable;

wuv::Result<std::vector<sv::Row>> load(const sql::Fragment& statement,
                                       DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

// The object checks past write protection: owner, global Admin, then the highest right of
// the user or of one of the user's groups. `details` names the object in a refusal.
wuv::Result<void> check_object(const UserLibraryRemote& user, AccessLevel required,
                               UserId owner_id, RightsTable table, ObjectId object_id,
                               std::string details, DatabaseConnection& connection) {
  if (user.id == owner_id) return {};
  if (user.access_level == AccessLevel::Admin) return {};

  const std::vector<sv::Row> rows =
      WUV_TRY(load(users::rights_of_user(table, user.id, object_id), connection));
  const std::vector<RightsCheckRow> checked = WUV_TRY(read_check_rows(rows));
  std::optional<RightsCheckRow> effective;
  for (const RightsCheckRow& rights : checked) {
    // Of equal levels the last one handed out decides whether a refusal says user-based or
    // group-based; the level itself is the same either way.
    if (!effective || at_least(rights.access_level, effective->access_level)) effective = rights;
  }

  AccessDenied refusal{.details = std::move(details),
                       .access_info = NoLevel{},
                       .requested_access_level = required};
  if (effective) {
    if (at_least(effective->access_level, required)) return {};
    if (effective->user_id)
      refusal.access_info = UserLevel{effective->access_level};
    else
      refusal.access_info = GroupLevel{effective->access_level};
  }
  return std::unexpected(error::report(std::move(refusal)));
}

wuv::Result<std::optional<GroupRecord>> mapped_group(UserId user_id,
                                                     DatabaseConnection& connection) {
  const std::vector<sv::Row> rows = WUV_TRY(load(users::mapped_group_of_user(user_id), connection));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(users::read_group(rows.front()));
}

} // namespace

wuv::Result<void> assert_rights(const UserLibraryRemote& user, AccessLevel required) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::assert_rights").entered();
  if (at_least(user.access_level, required)) return {};
  return std::unexpected(error::report(AccessDenied{.details = "",
                                                    .access_info = UserLevel{user.access_level},
                                                    .requested_access_level = required}));
}

wuv::Result<void> assert_right_for_fc(const UserLibraryRemote& user, AccessLevel required,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::assert_right_for_fc").entered();
  // Write protection binds owners and administrators alike.
  if (feature_class.is_protected &&
      (required == AccessLevel::Modeler || required == AccessLevel::Admin))
    return std::unexpected(error::report(ProtectedFCAccessDenied{}));
  return check_object(user, required, feature_class.owner.id, RightsTable::FeatureClass,
                      feature_class.id,
                      fmt::format("for feature class \"{}\" ({})", feature_class.name,
                                  feature_class.id),
                      connection);
}

wuv::Result<void> assert_right_for_element(const UserLibraryRemote& user, AccessLevel required,
                                           const statements::moma::Element& element,
                                           DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::assert_right_for_element").entered();
  return check_object(user, required, element.owner_id, RightsTable::Element, element.id,
                      fmt::format("for MoMa element \"{}\" ({})", element.label, element.id),
                      connection);
}

namespace {

template <class Property>
wuv::Result<void> check_element_property(const UserLibraryRemote& user, AccessLevel required,
                                         const Property& property,
                                         DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::assert_right_for_element_property")
          .entered();
  return check_object(user, required, property.owner_id, RightsTable::ElementProperty,
                      property.id,
                      fmt::format("for MoMa element property \"{}\" ({})",
                                  property.name.value_or(""), property.id),
                      connection);
}

} // namespace

wuv::Result<void> assert_right_for_element_property(const UserLibraryRemote& user,
                                                    AccessLevel required,
                                                    const moma::moma::ElementProperty& property,
                                                    DatabaseConnection& connection) {
  return check_element_property(user, required, property, connection);
}

wuv::Result<void> assert_right_for_element_property(
    const UserLibraryRemote& user, AccessLevel required,
    const statements::moma::PropertyDescription& property, DatabaseConnection& connection) {
  return check_element_property(user, required, property, connection);
}

wuv::Result<void> assert_group_access(const UserLibraryRemote& user,
                                      const UserLibraryRemote& mapped_user,
                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::assert_group_access").entered();
  const std::vector<sv::Row> rows =
      WUV_TRY(load(users::memberships_through_mapped_user(mapped_user.id, user.id), connection));
  std::int64_t count = 0;
  if (!rows.empty()) count = WUV_TRY(sv::int_at(rows.front(), 0));
  if (count > 0) return {};
  return std::unexpected(error::report(AccessDenied{
      .details = "", .access_info = NoLevel{}, .requested_access_level = AccessLevel::Reader}));
}

wuv::Result<std::optional<GroupRecord>> get_optional_mapped_group(const UserLibraryRemote& user,
                                                                  DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::get_optional_mapped_group").entered();
  return mapped_group(user.id, connection);
}

wuv::Result<std::optional<GroupRecord>> get_optional_mapped_group_by_id(
    UserId user_id, DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::get_optional_mapped_group_by_id").entered();
  return mapped_group(user_id, connection);
}

} // namespace wuv_database::user_management
