// Owner changes of feature classes and the group rights that move with them.
#include "wuv_database/core/feature_class_owner.hpp"

#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/statements/rights_inserts.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/user_management/checks.hpp"
#include "wuv_database/user_management/rights.hpp"
#include "wuv_database/user_management/user_tables.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::enums::AccessLevel;
using statements::rights_inserts::RightsTable;

wuv::Result<void> execute(const sql::Fragment& statement, DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  WUV_TRY(connection.execute(rendered));
  return {};
}

} // namespace

namespace core::feature_class {

wuv::Result<void> transfer_owner(std::int32_t old_owner, std::int32_t new_owner,
                                 DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::transfer_owner").entered();
  WUV_TRY(execute(user_management::hand_over_all_query(user_management::OwnedTable::FeatureClasses,
                                                       old_owner, new_owner),
                  connection));
  const auto old_group =
      WUV_TRY(user_management::get_optional_mapped_group_by_id(old_owner, connection));
  if (old_group) WUV_TRY(user_management::delete_all_fc_rights(*old_group, connection));
  const auto new_group =
      WUV_TRY(user_management::get_optional_mapped_group_by_id(new_owner, connection));
  if (!new_group) return {};
  return user_management::add_rights_for_all_fcs(*new_group, connection);
}

wuv::Result<void> chown(std::int64_t feature_class_id, std::int32_t new_owner,
                        DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::chown").entered();
  return execute(user_management::chown_query(feature_class_id, new_owner), connection);
}

wuv::Result<void> chown_and_rename(std::int64_t feature_class_id, std::int32_t new_owner,
                                   const std::string& new_name, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::chown_and_rename").entered();
  return execute(user_management::chown_and_rename_query(feature_class_id, new_owner, new_name),
                 connection);
}

wuv::Result<void> chown_feature_class_in_transaction(
    const std::optional<GroupRecord>& new_owner_group,
    const records::FeatureClassDescription& feature_class, const std::string& new_name,
    std::int32_t new_owner, std::int32_t current_owner, DatabaseConnection& connection) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    if (new_owner_group)
      WUV_TRY(user_management::revoke_granted_rights_for_feature_class(feature_class.id, c));
    if (new_name.empty())
      WUV_TRY(chown(feature_class.id, new_owner, c));
    else
      WUV_TRY(chown_and_rename(feature_class.id, new_owner, new_name, c));
    // The owner before the change, as the caller read it.
    const auto old_group =
        WUV_TRY(user_management::get_optional_mapped_group_by_id(current_owner, c));
    if (old_group) WUV_TRY(user_management::delete_fc_right(*old_group, feature_class, c));
    if (new_owner_group)
      WUV_TRY(user_management::add_fc_right(*new_owner_group, feature_class, c));
    return {};
  });
}

} // namespace core::feature_class

namespace user_management {

wuv::Result<void> delete_all_fc_rights(const GroupRecord& group, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::delete_all_fc_rights").entered();
  return execute(statements::users::delete_group_rights(RightsTable::FeatureClass, group.id),
                 connection);
}

wuv::Result<void> add_rights_for_all_fcs(const GroupRecord& group, DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::user_management::add_rights_for_all_fcs").entered();
  return execute(statements::rights_inserts::grant_on_all_owned(
                     RightsTable::FeatureClass, group.id, group.mapped_user_id, AccessLevel::Admin),
                 connection);
}

wuv::Result<void> delete_fc_right(const GroupRecord& group,
                                  const records::FeatureClassDescription& feature_class,
                                  DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::delete_fc_right").entered();
  return execute(statements::users::delete_group_right(RightsTable::FeatureClass, group.id,
                                                      feature_class.id),
                 connection);
}

} // namespace user_management
} // namespace wuv_database
