// Owner changes of feature classes together with the group rights that follow ownership: a
// group holds Admin on every feature class its mapped user owns, so when feature classes pass
// to or from a mapped user, that group's rights are revoked or granted in the same unit.
// Functions on the caller's connection; any thread that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::feature_class {

using user_management::GroupRecord;
using wuv_database_core::connection::DatabaseConnection;

// Hands every feature class of `old_owner` to `new_owner` (names kept), revokes every
// feature-class right of the old owner's mapped group and grants the new owner's mapped
// group Admin on everything the new owner then owns. Opens no transaction: the caller's
// transaction makes it atomic. The first failing statement ends it (a name the new owner
// already uses, a right the new owner's group already holds).
wuv::Result<void> transfer_owner(std::int32_t old_owner, std::int32_t new_owner,
                                 DatabaseConnection& connection);

// UPDATE of the class's owner; no transaction of its own.
wuv::Result<void> chown(std::int64_t feature_class_id, std::int32_t new_owner,
                        DatabaseConnection& connection);
// UPDATE of the class's owner and name in one statement; no transaction of its own.
wuv::Result<void> chown_and_rename(std::int64_t feature_class_id, std::int32_t new_owner,
                                   const std::string& new_name, DatabaseConnection& connection);

// Hands one feature class to `new_owner` as one transaction level (a savepoint inside an open
// transaction): with a mapped group of the new owner every right on the class is revoked and
// that group alone gets Admin; otherwise only the right of the current owner's mapped group
// goes. An empty `new_name` keeps the name. A failure leaves owner, name and rights as they
// were. The caller has checked the caller's rights and that no geometry of the class is
// locked, and looked up `new_owner_group`.
wuv::Result<void> chown_feature_class_in_transaction(
    const std::optional<GroupRecord>& new_owner_group,
    const records::FeatureClassDescription& feature_class, const std::string& new_name,
    std::int32_t new_owner, std::int32_t current_owner, DatabaseConnection& connection);

} // namespace wuv_database::core::feature_class

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// The group rights that follow feature-class ownership, each one statement on the caller's
// connection (no transaction of its own).

// Revokes every feature-class right of the group, on any feature class.
wuv::Result<void> delete_all_fc_rights(const GroupRecord& group, DatabaseConnection& connection);
// Admin for the group on every feature class its mapped user owns, in one INSERT … SELECT:
// refused as a whole when the group already holds a right on one of them.
wuv::Result<void> add_rights_for_all_fcs(const GroupRecord& group, DatabaseConnection& connection);
// Revokes the group's right on the one feature class; a missing right is no error.
wuv::Result<void> delete_fc_right(const GroupRecord& group,
                                  const records::FeatureClassDescription& feature_class,
                                  DatabaseConnection& connection);

} // namespace wuv_database::user_management
