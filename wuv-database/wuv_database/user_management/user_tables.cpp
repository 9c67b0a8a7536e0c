// Writing statements of the user tables and the owner hand-overs.
#include "wuv_database/user_management/user_tables.hpp"

#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/users.hpp"

namespace wuv_database::user_management {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using schema::table_def;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

struct OwnerColumn {
  std::string_view table;
  std::string_view column;
};

OwnerColumn owner_column(OwnedTable table) {
  switch (table) {
  case OwnedTable::FeatureClasses: return {"feature_classes", "owner"};
  case OwnedTable::Elements: return {"elements", "owner_id"};
  case OwnedTable::ElementProperties: return {"element_properties", "owner_id"};
  case OwnedTable::NodeLinks: return {"node_links", "owner_id"};
  }
  wuv::panic("unknown owned table");
}

} // namespace

sql::InsertQuery insert_user_query(const NewUser& user) {
  // The hash is a credential: it binds as bytes and prints masked in every log form.
  sv::Bytes hash(user.password.begin(), user.password.end());
  return sql::insert_into(table_def("users"))
      .required("username", sv::Bind{user.username})
      .required("password", sv::Bind{std::move(hash), true})
      .required("access_level", sv::Bind{to_stored(user.access_level)})
      .returning_row();
}

wuv::Result<UserLibraryRemote> insert_user(const NewUser& user, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::insert_user").entered();
  const sv::Statement statement = WUV_TRY(sql::render(insert_user_query(user), connection.dialect()));
  const sv::Row row = WUV_TRY(connection.load_one(statement));
  return statements::users::read_user(row);
}

sql::InsertQuery insert_membership_query(UserId user_id, GroupId group_id) {
  return sql::insert_into(table_def("user_is_member_of_group"))
      .required("user_id", sv::Bind{user_id})
      .required("group_id", sv::Bind{group_id});
}

sql::UpdateQuery chown_query(ObjectId feature_class_id, UserId new_owner) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "owner"), sv::SqlValue{new_owner})
      .where(sql::eq(col("feature_classes", "id"), sv::SqlValue{feature_class_id}));
}

sql::UpdateQuery chown_and_rename_query(ObjectId feature_class_id, UserId new_owner,
                                        std::string new_name) {
  return sql::update(table_def("feature_classes"))
      .set(col("feature_classes", "owner"), sv::SqlValue{new_owner})
      .set(col("feature_classes", "name"), sv::SqlValue{std::move(new_name)})
      .where(sql::eq(col("feature_classes", "id"), sv::SqlValue{feature_class_id}));
}

sql::UpdateQuery hand_over_all_query(OwnedTable table, UserId old_owner, UserId new_owner) {
  const OwnerColumn owner = owner_column(table);
  const sql::Column column = col(owner.table, owner.column);
  return sql::update(table_def(owner.table))
      .set(column, sv::SqlValue{new_owner})
      .where(sql::eq(column, sv::SqlValue{old_owner}));
}

wuv::Result<std::uint64_t> hand_over_all(OwnedTable table, UserId old_owner, UserId new_owner,
                                         DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::user_management::hand_over_all").entered();
  const sv::Statement statement =
      WUV_TRY(sql::render(hand_over_all_query(table, old_owner, new_owner), connection.dialect()));
  return connection.execute(statement);
}

} // namespace wuv_database::user_management
