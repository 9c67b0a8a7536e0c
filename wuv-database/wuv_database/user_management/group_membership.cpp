// Group membership: the rows of user_is_member_of_group and the group lookups around them.
#include "wuv_database/user_management/group_membership.hpp"

#include <ranges>
#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/user_management/user_tables.hpp"
#include "wuv_database_core/insert.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::user_management {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

// Values of one membership row: user, group.
inline constexpr std::size_t kMembershipColumns = 2;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

// ---- Statements the user catalogue lacks -----------------------------------------------------

// DELETE FROM user_is_member_of_group WHERE (group_id = ?) AND (user_id = ?)
sql::Fragment delete_membership(UserId user_id, GroupId group_id) {
  return sql::delete_from(schema::table_def("user_is_member_of_group"))
      .where(sql::and_(sql::eq(col("user_is_member_of_group", "group_id"), sv::SqlValue{group_id}),
                       sql::eq(col("user_is_member_of_group", "user_id"), sv::SqlValue{user_id})));
}

// Every column of groups; binds: name, limit 1.
sql::SelectQuery group_by_name(const std::string& group_name) {
  const auto& groups = schema::table_def("groups");
  return sql::select(sql::all_columns(groups))
      .from(sql::table(groups))
      .where(sql::eq(col("groups", "group_name"), sv::SqlValue{group_name}))
      .first();
}

// Every column of the groups the user is a member of; binds: user.
sql::SelectQuery groups_of_member(UserId user_id) {
  const auto& groups = schema::table_def("groups");
  return sql::select(sql::all_columns(groups))
      .from(sql::inner_join(sql::table(groups),
                            sql::table(schema::table_def("user_is_member_of_group")),
                            sql::eq(col("user_is_member_of_group", "group_id"), col("groups", "id"))))
      .where(sql::eq(col("user_is_member_of_group", "user_id"), sv::SqlValue{user_id}));
}

wuv::Result<std::vector<sv::Row>> load(const sql::Fragment& statement,
                                       DatabaseConnection& connection) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  return connection.load(rendered);
}

} // namespace

wuv::Result<void> add_user(const UserLibraryRemote& user, const GroupRecord& group,
                           DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("add_user").entered();
  const sv::Dialect dialect = connection.dialect();
  const std::pair<UserId, GroupId> membership{user.id, group.id};
  return wuv_database_core::connection::insert_in_chunks(
      connection, std::views::single(membership), kMembershipColumns,
      [dialect](const std::pair<UserId, GroupId>& row) {
        return sql::render(insert_membership_query(row.first, row.second), dialect);
      });
}

wuv::Result<void> remove_user(const UserLibraryRemote& user, const GroupRecord& group,
                              DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("remove_user").entered();
  const sv::Statement rendered =
      WUV_TRY(sql::render(delete_membership(user.id, group.id), connection.dialect()));
  WUV_TRY(connection.execute(rendered));
  return {};
}

wuv::Result<std::optional<GroupRecord>> get_by_group_name(const std::string& group_name,
                                                          DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_group_name").entered();
  auto found = [&]() -> wuv::Result<std::optional<GroupRecord>> {
    const std::vector<sv::Row> rows = WUV_TRY(load(group_by_name(group_name), connection));
    if (rows.empty()) return std::nullopt;
    return WUV_TRY(statements::users::read_group(rows.front()));
  }();
  if (!found) WUV_ERROR("").field("error", found.error().display());
  return found;
}

wuv::Result<std::vector<GroupRecord>> list_groups_for_user(const UserLibraryRemote& user,
                                                           DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("list_groups_for_user").entered();
  const std::vector<sv::Row> rows = WUV_TRY(load(groups_of_member(user.id), connection));
  std::vector<GroupRecord> groups;
  groups.reserve(rows.size());
  for (const sv::Row& row : rows) groups.push_back(WUV_TRY(statements::users::read_group(row)));
  return groups;
}

} // namespace wuv_database::user_management
