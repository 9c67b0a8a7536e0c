// Granting, listing and revoking rights on model-management elements, element properties and
// feature classes. One set of operations per rights table, in the namespaces element_rights,
// element_property_rights and fc_rights; a grant names exactly one grantee (a user or a group)
// and never changes an existing right: a second right of one grantee on one object is refused
// by the database. Each operation is one statement on the caller's connection.
#pragma once

#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::statements::moma {
struct Element;
} // namespace wuv_database::statements::moma
namespace wuv_database::moma::moma {
struct ElementProperty;
} // namespace wuv_database::moma::moma

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// The same members in each table's namespace; `object_id` is the element, element property or
// feature class id. add_right_for_user / _for_group insert one row naming that grantee only;
// delete_right_for_user / _for_group remove that grantee's right (a missing right is no
// error); list_granted_rights gives every right on the object in no defined order (a row
// naming no grantee fails the listing).

namespace element_rights {
wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection);
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection);
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection);
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection);
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection);
// Admin for the group on every element its mapped user owns, in one statement: refused as a
// whole when the group already holds a right on one of them.
wuv::Result<void> add_rights_for_all_in_group(const GroupRecord& group,
                                              DatabaseConnection& connection);
// Every right of the group in this table, whoever owns the objects.
wuv::Result<void> delete_all_rights_for_group_by_id(GroupId group_id,
                                                    DatabaseConnection& connection);
} // namespace element_rights

namespace element_property_rights {
wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection);
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection);
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection);
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection);
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection);
wuv::Result<void> add_rights_for_all_in_group(const GroupRecord& group,
                                              DatabaseConnection& connection);
wuv::Result<void> delete_all_rights_for_group_by_id(GroupId group_id,
                                                    DatabaseConnection& connection);
} // namespace element_property_rights

namespace fc_rights {
wuv::Result<void> add_right_for_user(ObjectId object_id, UserId user_id, AccessLevel level,
                                     DatabaseConnection& connection);
wuv::Result<void> add_right_for_group(ObjectId object_id, GroupId group_id, AccessLevel level,
                                      DatabaseConnection& connection);
wuv::Result<void> delete_right_for_user(ObjectId object_id, UserId user_id,
                                        DatabaseConnection& connection);
wuv::Result<void> delete_right_for_group(ObjectId object_id, GroupId group_id,
                                         DatabaseConnection& connection);
wuv::Result<std::vector<GrantedRight>> list_granted_rights(ObjectId object_id,
                                                           DatabaseConnection& connection);
} // namespace fc_rights

// Every right on one object, by the names the owner changes use.
wuv::Result<void> revoke_granted_rights_for_element(ObjectId element_id,
                                                    DatabaseConnection& connection);
wuv::Result<void> revoke_granted_rights_for_element_property(ObjectId element_property_id,
                                                             DatabaseConnection& connection);
wuv::Result<void> revoke_granted_rights_for_feature_class(ObjectId feature_class_id,
                                                          DatabaseConnection& connection);

// A group's Admin right on one object (the group of an object's owner).
wuv::Result<void> add_element_right(const GroupRecord& group,
                                    const statements::moma::Element& element,
                                    DatabaseConnection& connection);
wuv::Result<void> delete_element_right(const GroupRecord& group,
                                       const statements::moma::Element& element,
                                       DatabaseConnection& connection);
wuv::Result<void> add_element_property_right(const GroupRecord& group,
                                             const moma::moma::ElementProperty& property,
                                             DatabaseConnection& connection);
wuv::Result<void> add_fc_right(const GroupRecord& group,
                               const records::FeatureClassDescription& feature_class,
                               DatabaseConnection& connection);

} // namespace wuv_database::user_management
