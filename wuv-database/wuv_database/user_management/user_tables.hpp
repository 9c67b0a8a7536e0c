// The writing statements of the user tables and the objects users own: a new user (handed
// back whole by its INSERT), a group membership, the owner change of one feature class (with
// or without a new name) and the hand-over of every feature class, element, element property
// or node link of one user to another, one set-based statement per table. Each binds every
// value; the caller's transaction makes several of them one unit. Any thread that holds the
// connection.
#pragma once

#include <cstdint>
#include <string>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/user_management/records.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::user_management {

using wuv_database_core::connection::DatabaseConnection;

// ---- Inserts ----------------------------------------------------------------------------------

// INSERT INTO users (username, password, access_level) VALUES (?, ?, ?), handing back the
// stored row (id, username, password, access_level). The hash binds as its bytes, sensitive.
wuv_database_core::sql::InsertQuery insert_user_query(const NewUser& user);

// Stores the user in one round trip and decodes the returned row like a loaded user row (the
// id is the one the identity column assigned). A taken name fails with the database's
// unique-key error and stores nothing.
wuv::Result<UserLibraryRemote> insert_user(const NewUser& user, DatabaseConnection& connection);

// INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (?, ?); binds user, group.
wuv_database_core::sql::InsertQuery insert_membership_query(UserId user_id, GroupId group_id);

// ---- Owner changes ----------------------------------------------------------------------------

// UPDATE feature_classes SET owner = ? WHERE (feature_classes.id = ?); binds owner, class.
wuv_database_core::sql::UpdateQuery chown_query(ObjectId feature_class_id, UserId new_owner);
// UPDATE feature_classes SET owner = ?, name = ? WHERE (feature_classes.id = ?).
wuv_database_core::sql::UpdateQuery chown_and_rename_query(ObjectId feature_class_id,
                                                           UserId new_owner,
                                                           std::string new_name);

// The tables whose rows a user owns and hands over as a whole.
enum class OwnedTable : std::uint8_t {
  FeatureClasses,    // feature_classes.owner
  Elements,          // elements.owner_id
  ElementProperties, // element_properties.owner_id
  NodeLinks,         // node_links.owner_id
};
WUV_TEXT_ENUM(OwnedTable, FeatureClasses, Elements, ElementProperties, NodeLinks)

// UPDATE <table> SET <owner> = ? WHERE (<table>.<owner> = ?); binds new owner, old owner.
wuv_database_core::sql::UpdateQuery hand_over_all_query(OwnedTable table, UserId old_owner,
                                                        UserId new_owner);

// Gives every row of `old_owner` in the table to `new_owner`; the number of rows changed.
// Feature classes whose name the new owner already uses make the whole statement fail with
// the unique-key error on (owner, name), changing nothing.
wuv::Result<std::uint64_t> hand_over_all(OwnedTable table, UserId old_owner, UserId new_owner,
                                         DatabaseConnection& connection);

} // namespace wuv_database::user_management
