// Granting, listing and revoking rights on elements, element properties and feature classes.
#include "wuv_database/user_management/rights.hpp"

#include "wuv/trace.hpp"
#include "wuv_database/moma/moma.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/statements/rights_inserts.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/user_management/rights_rows.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::user_management {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace users = statements::users;
namespace inserts = statements::rights_inserts;
using inserts::RightsTable;

wuv::Result<void> run(const sql::Fragment& statement, DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  WUV_TRY(connection.execute(rendered)); // the count is not needed: a missing row is no error
  return {};
}

// One new right as its own unit (a savepoint inside the caller's transaction), so that a
// refused grant leaves the caller's other work standing.
wuv::Result<void> grant(RightsTable table, const inserts::NewRight& right,
                        DatabaseConnection& connection) {
  return inserts::insert_rights(connection, table, {right});
}

wuv::Result<std::vector<GrantedRight>> list(RightsTable table, ObjectId object_id,
                                            DatabaseConnection& connection) {
  const sv::Statement rendered =
      WUV_TRY(sql::render(users::rights_on_object(table, object_id), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(rendered));
  return read_granted_rights(rows);
}

wuv::Result<void> grant_on_all_owned(RightsTable table, const GroupRecord& group,
                                     DatabaseConnection& connection) {
  return run(inserts::grant_on_all_owned(table, group.id, group.mapped_user_id, AccessLevel::Admin),
             connection);
}

} // namespace

#define WUV_SPAN_OF(name) \
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::" name).entered()

namespace element_rights {

// The element grants to and revokes from single users open no span of their own.
wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection) {
  return grant(RightsTable::Element, inserts::user_right(object_id, user_id, level), connection);
}
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection) {
  WUV_SPAN_OF("add_right_for_group");
  return grant(RightsTable::Element, inserts::group_right(object_id, group_id, level),
               connection);
}
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection) {
  return run(users::delete_user_right(RightsTable::Element, user_id, object_id), connection);
}
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_right_for_group");
  return run(users::delete_group_right(RightsTable::Element, group_id, object_id), connection);
}
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection) {
  WUV_SPAN_OF("list_granted_rights");
  return list(RightsTable::Element, object_id, connection);
}
wuv::Result<void> add_rights_for_all_in_group(const GroupRecord& group,
                                              DatabaseConnection& connection) {
  WUV_SPAN_OF("add_rights_for_all_in_group");
  return grant_on_all_owned(RightsTable::Element, group, connection);
}
wuv::Result<void> delete_all_rights_for_group_by_id(GroupId group_id,
                                                    DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_all_rights_for_group_by_id");
  return run(users::delete_group_rights(RightsTable::Element, group_id), connection);
}

} // namespace element_rights

namespace element_property_rights {

wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection) {
  WUV_SPAN_OF("add_right_for_user");
  return grant(RightsTable::ElementProperty, inserts::user_right(object_id, user_id, level),
               connection);
}
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection) {
  WUV_SPAN_OF("add_right_for_group");
  return grant(RightsTable::ElementProperty, inserts::group_right(object_id, group_id, level),
               connection);
}
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_right_for_user");
  return run(users::delete_user_right(RightsTable::ElementProperty, user_id, object_id),
             connection);
}
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_right_for_group");
  return run(users::delete_group_right(RightsTable::ElementProperty, group_id, object_id),
             connection);
}
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection) {
  WUV_SPAN_OF("list_granted_rights");
  return list(RightsTable::ElementProperty, object_id, connection);
}
wuv::Result<void> add_rights_for_all_in_group(const GroupRecord& group,
                                              DatabaseConnection& connection) {
  WUV_SPAN_OF("add_rights_for_all_in_group");
  return grant_on_all_owned(RightsTable::ElementProperty, group, connection);
}
wuv::Result<void> delete_all_rights_for_group_by_id(GroupId group_id,
                                                    DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_all_rights_for_group_by_id");
  return run(users::delete_group_rights(RightsTable::ElementProperty, group_id), connection);
}

} // namespace element_property_rights

namespace fc_rights {

wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection) {
  WUV_SPAN_OF("add_right_for_user");
  return grant(RightsTable::FeatureClass, inserts::user_right(object_id, user_id, level),
               connection);
}
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection) {
  WUV_SPAN_OF("add_right_for_group");
  return grant(RightsTable::FeatureClass, inserts::group_right(object_id, group_id, level),
               connection);
}
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_right_for_user");
  return run(users::delete_user_right(RightsTable::FeatureClass, user_id, object_id),
             connection);
}
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_right_for_group");
  return run(users::delete_group_right(RightsTable::FeatureClass, group_id, object_id),
             connection);
}
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection) {
  WUV_SPAN_OF("list_granted_rights");
  return list(RightsTable::FeatureClass, object_id, connection);
}

} // namespace fc_rights

wuv::Result<void> revoke_granted_rights_for_element(ObjectId element_id,
                                                    DatabaseConnection& connection) {
  WUV_SPAN_OF("revoke_granted_rights_for_element");
  return run(users::delete_rights_on_object(RightsTable::Element, element_id), connection);
}
wuv::Result<void> revoke_granted_rights_for_element_property(ObjectId element_property_id,
                                                             DatabaseConnection& connection) {
  WUV_SPAN_OF("revoke_granted_rights_for_element_property");
  return run(users::delete_rights_on_object(RightsTable::ElementProperty, element_property_id),
             connection);
}
wuv::Result<void> revoke_granted_rights_for_feature_class(ObjectId feature_class_id,
                                                          DatabaseConnection& connection) {
  WUV_SPAN_OF("revoke_granted_rights_for_feature_class");
  return run(users::delete_rights_on_object(RightsTable::FeatureClass, feature_class_id),
             connection);
}

wuv::Result<void> add_element_right(const GroupRecord& group,
                                    const statements::moma::Element& element,
                                    DatabaseConnection& connection) {
  WUV_SPAN_OF("add_element_right");
  return element_rights::add_right_for_group(element.id, group.id, AccessLevel::Admin, connection);
}
wuv::Result<void> delete_element_right(const GroupRecord& group,
                                       const statements::moma::Element& element,
                                       DatabaseConnection& connection) {
  WUV_SPAN_OF("delete_element_right");
  return element_rights::delete_right_for_group(element.id, group.id, connection);
}
wuv::Result<void> add_element_property_right(const GroupRecord& group,
                                             const moma::moma::ElementProperty& property,
                                             DatabaseConnection& connection) {
  WUV_SPAN_OF("add_element_property_right");
  return element_property_rights::add_right_for_group(property.id, group.id, AccessLevel::Admin,
                                                      connection);
}
wuv::Result<void> add_fc_right(const GroupRecord& group,
                               const records::FeatureClassDescription& feature_class,
                               DatabaseConnection& connection) {
  WUV_SPAN_OF("add_fc_right");
  return grant(RightsTable::FeatureClass, inserts::full_fc_right(feature_class.id, group.id),
               connection);
}

#undef WUV_SPAN_OF

} // namespace wuv_database::user_management
