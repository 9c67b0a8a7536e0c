#include "wuv_database/statements/users.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database/web/webaccesslvl.hpp"

namespace wuv_database::statements::users {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using schema::table_def;
using sql::Column;
using sv::Bind;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

// Row conversion failures are the statement layer's own error, like the typed reads'.
wuv::Report row_error(std::string message) {
  return wuv::Report(sv::DbError{sv::DbErrorKind::Other, "", std::move(message), std::nullopt});
}

struct RightsNames {
  std::string_view table;
  std::string_view object_column;
};

RightsNames names_of(RightsTable table) {
  switch (table) {
  case RightsTable::Element: return {"element_rights", "element_id"};
  case RightsTable::ElementProperty: return {"element_property_rights", "element_property_id"};
  case RightsTable::FeatureClass: return {"fc_rights", "fc_id"};
  }
  wuv::panic("An unknown rights table");
}

} // namespace

std::string_view description(WebAccessLevel level) noexcept {
  switch (level) {
  case WebAccessLevel::Public: return "public access";
  case WebAccessLevel::Partner: return "public partner access";
  case WebAccessLevel::Private: return "partner access";
  }
  return {};
}

std::optional<WebAccessLevel> web_access_level_from_code(std::int64_t code) noexcept {
  if (code < 0 || code > 2) return std::nullopt;
  return static_cast<WebAccessLevel>(code);
}

std::optional<AccessLevel> access_level_from_code(std::int64_t code) noexcept {
  for (AccessLevel level : wuv_geometry::enums::kAccessLevels)
    if (static_cast<std::int64_t>(level) == code) return level;
  return std::nullopt;
}

void write_readable(wuv::text::Formatter& f, const WebUser& user) {
  // The secret authenticates the web user: logs must never carry it.
  wuv::text::RecordText(f, "WebUser")
      .field("id", user.id)
      .field("login", user.login)
      .field("secret", std::string_view("***"))
      .field("accesslvl", user.accesslvl)
      .field("linked_user_id", user.linked_user_id)
      .field("allowed_actions", user.allowed_actions)
      .finish();
}

Fragment user_select_list() { return sql::all_columns(table_def("users")); }

Fragment web_user_select_list() { return sql::all_columns(table_def("webusers")); }

SelectQuery groups_of_user(UserId user_id) {
  return sql::select(sql::select_list({col("groups", "id")}))
      .from(sql::inner_join(sql::table(table_def("groups")),
                            sql::table(table_def("user_is_member_of_group")),
                            sql::eq(col("user_is_member_of_group", "group_id"), col("groups", "id"))))
      .where(sql::eq(col("user_is_member_of_group", "user_id"), user_id));
}

Fragment web_users_with_users() {
  return sql::inner_join(sql::table(table_def("webusers")), sql::table(table_def("users")),
                         sql::eq(col("webusers", "linked_user_id"), col("users", "id")));
}

SelectQuery mapped_group_of_user(UserId user_id) {
  const auto& groups = table_def("groups");
  return sql::select(sql::all_columns(groups))
      .from(sql::table(groups))
      .where(sql::eq(col("groups", "mapped_user_id"), user_id))
      .first();
}

SelectQuery user_by_name(std::string username) {
  return sql::select(user_select_list())
      .from(sql::table(table_def("users")))
      .where(sql::eq(col("users", "username"), std::move(username)))
      .first();
}

Fragment change_password(UserId user_id, Bytes password_hash) {
  const Column password = col("users", "password");
  return sql::update(table_def("users"))
      .set(password, sql::value(password, Bind{std::move(password_hash), true}))
      .where(sql::eq(col("users", "id"), user_id));
}

SelectQuery rights_of_user(RightsTable table, UserId user_id, Key object_id) {
  const RightsNames names = names_of(table);
  const auto& t = table_def(names.table);
  // The user's groups are resolved inside the same statement: one round trip per check.
  return sql::select(sql::all_columns(t))
      .from(sql::table(t))
      .where(sql::and_(sql::or_(sql::eq(sql::column(t, "user_id"), user_id),
                                sql::in_select(sql::column(t, "group_id"), groups_of_user(user_id))),
                       sql::eq(sql::column(t, names.object_column), object_id)))
      .order_by(sql::column(t, "access_level"), sql::Order::Descending);
}

SelectQuery fc_rights_of_user(UserId user_id, Key feature_class_id) {
  return rights_of_user(RightsTable::FeatureClass, user_id, feature_class_id);
}

SelectQuery element_rights_of_user(UserId user_id, Key element_id) {
  return rights_of_user(RightsTable::Element, user_id, element_id);
}

SelectQuery element_property_rights_of_user(UserId user_id, Key element_property_id) {
  return rights_of_user(RightsTable::ElementProperty, user_id, element_property_id);
}

SelectQuery rights_on_object(RightsTable table, Key object_id) {
  const RightsNames names = names_of(table);
  const auto& t = table_def(names.table);
  return sql::select(sql::all_columns(t))
      .from(sql::table(t))
      .where(sql::eq(sql::column(t, names.object_column), object_id));
}

Fragment delete_user_right(RightsTable table, UserId user_id, Key object_id) {
  const RightsNames names = names_of(table);
  const auto& t = table_def(names.table);
  return sql::delete_from(t).where(sql::and_(sql::eq(sql::column(t, "user_id"), user_id),
                                             sql::eq(sql::column(t, names.object_column), object_id)));
}

Fragment delete_group_right(RightsTable table, GroupId group_id, Key object_id) {
  const RightsNames names = names_of(table);
  const auto& t = table_def(names.table);
  return sql::delete_from(t).where(sql::and_(sql::eq(sql::column(t, "group_id"), group_id),
                                             sql::eq(sql::column(t, names.object_column), object_id)));
}

Fragment delete_group_rights(RightsTable table, GroupId group_id) {
  const auto& t = table_def(names_of(table).table);
  return sql::delete_from(t).where(sql::eq(sql::column(t, "group_id"), group_id));
}

Fragment delete_rights_on_object(RightsTable table, Key object_id) {
  const RightsNames names = names_of(table);
  const auto& t = table_def(names.table);
  return sql::delete_from(t).where(sql::eq(sql::column(t, names.object_column), object_id));
}

SelectQuery user_by_id(UserId user_id) {
  return sql::select(user_select_list())
      .from(sql::table(table_def("users")))
      .where(sql::eq(col("users", "id"), user_id))
      .first();
}

SelectQuery group_by_id(GroupId group_id) {
  const auto& groups = table_def("groups");
  return sql::select(sql::all_columns(groups))
      .from(sql::table(groups))
      .where(sql::eq(col("groups", "id"), group_id))
      .first();
}

Fragment delete_user(UserId user_id) {
  return sql::delete_from(table_def("users")).where(sql::eq(col("users", "id"), user_id));
}

Fragment change_access_level(UserId user_id, AccessLevel level) {
  const Column access_level = col("users", "access_level");
  return sql::update(table_def("users"))
      .set(access_level, sql::value(access_level, enum_binds::bind(level)))
      .where(sql::eq(col("users", "id"), user_id));
}

SelectQuery memberships_through_mapped_user(UserId mapped_user_id, UserId user_id) {
  return sql::select(sql::count_rows())
      .from(sql::inner_join(sql::table(table_def("groups")),
                            sql::table(table_def("user_is_member_of_group")),
                            sql::eq(col("user_is_member_of_group", "group_id"), col("groups", "id"))))
      .where(sql::and_(sql::eq(col("groups", "mapped_user_id"), mapped_user_id),
                       sql::eq(col("user_is_member_of_group", "user_id"), user_id)));
}

SelectQuery web_user_by_login(std::string login) {
  return sql::select(web_user_select_list())
      .from(sql::table(table_def("webusers")))
      .where(sql::eq(col("webusers", "login"), std::move(login)))
      .first();
}

SelectQuery lowest_web_access_level_of_user(UserId user_id) {
  // The smallest level first: the same answer as min() over the linked web users, since the
  // rows without a level are left out and no row stands for "no level".
  const Column level = col("webusers", "accesslvl");
  return sql::select(sql::select_list({level}))
      .from(sql::table(table_def("webusers")))
      .where(sql::and_(sql::eq(col("webusers", "linked_user_id"), user_id), sql::is_not_null(level)))
      .order_by(level, sql::Order::Ascending)
      .first();
}

SelectQuery web_user_with_user_by_login(std::string login) {
  return sql::select(sql::select_list({web_user_select_list(), user_select_list()}))
      .from(web_users_with_users())
      .where(sql::eq(col("webusers", "login"), std::move(login)));
}

SelectQuery all_web_users_with_user_names() {
  return sql::select(sql::select_list({web_user_select_list(), col("users", "username")}))
      .from(web_users_with_users());
}

Fragment update_web_user(UserId web_user_id, const WebUserChange& change) {
  auto query = sql::update(table_def("webusers"));
  if (change.login) query = query.set(col("webusers", "login"), *change.login);
  if (change.allowed_actions)
    query = query.set(col("webusers", "allowed_actions"), *change.allowed_actions);
  if (change.secret) {
    const Column secret = col("webusers", "secret");
    query = query.set(secret, sql::value(secret, Bind{*change.secret, true}));
  }
  if (change.accesslvl)
    query = query.set(col("webusers", "accesslvl"), static_cast<std::int16_t>(*change.accesslvl));
  if (change.linked_user_id)
    query = query.set(col("webusers", "linked_user_id"), *change.linked_user_id);
  return query.where(sql::eq(col("webusers", "id"), web_user_id));
}

Fragment change_web_user_secret(UserId web_user_id, Bytes secret) {
  const Column column = col("webusers", "secret");
  return sql::update(table_def("webusers"))
      .set(column, sql::value(column, Bind{std::move(secret), true}))
      .where(sql::eq(col("webusers", "id"), web_user_id));
}

namespace {

wuv::Result<std::int32_t> int32_at(const Row& row, std::size_t column) {
  auto v = WUV_TRY(sv::int_at(row, column));
  if (v < INT32_MIN || v > INT32_MAX)
    return std::unexpected(row_error(fmt::format("Column {} holds {}, beyond 32 bits", column, v)));
  return static_cast<std::int32_t>(v);
}

wuv::Result<AccessLevel> access_level_at(const Row& row, std::size_t column) {
  return sv::in_field(user_management::read_access_level(row, column), "access_level");
}

} // namespace

wuv::Result<records::UserLibraryRemote> read_user(const Row& row, std::size_t first) {
  records::UserLibraryRemote user;
  user.id = WUV_TRY(int32_at(row, first));
  user.username = WUV_TRY(sv::text_at(row, first + 1));
  auto hash = WUV_TRY(sv::bytes_at(row, first + 2));
  user.password.assign(hash.begin(), hash.end());
  user.access_level = WUV_TRY(access_level_at(row, first + 3));
  return user;
}

wuv::Result<user_management::GroupRecord> read_group(const Row& row, std::size_t first) {
  user_management::GroupRecord group;
  group.id = WUV_TRY(int32_at(row, first));
  group.group_name = WUV_TRY(sv::text_at(row, first + 1));
  group.mapped_user_id = WUV_TRY(int32_at(row, first + 2));
  return group;
}

wuv::Result<WebUser> read_web_user(const Row& row, std::size_t first) {
  WebUser user;
  user.id = WUV_TRY(int32_at(row, first));
  user.login = WUV_TRY(sv::text_at(row, first + 1));
  user.secret = WUV_TRY(sv::bytes_at(row, first + 2));
  user.accesslvl = WUV_TRY(web::webaccesslvl::read(row, first + 3));
  user.linked_user_id = WUV_TRY(int32_at(row, first + 4));
  auto actions = WUV_TRY(sv::text_at(row, first + 5));
  // The parser refuses anything but whitespace after the document, as a stored value must be.
  auto json = nlohmann::json::parse(actions, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return std::unexpected(row_error(
        fmt::format("Column {} holds no single JSON document", first + 5)));
  user.allowed_actions = json.dump();
  return user;
}

wuv::Result<RightsRow> read_rights_row(const Row& row, std::size_t first) {
  RightsRow rights;
  rights.id = WUV_TRY(sv::int_at(row, first));
  rights.object_id = WUV_TRY(sv::int_at(row, first + 1));
  auto group = WUV_TRY(sv::opt_int_at(row, first + 2));
  auto user = WUV_TRY(sv::opt_int_at(row, first + 3));
  if (group) rights.group_id = WUV_TRY(int32_at(row, first + 2));
  if (user) rights.user_id = WUV_TRY(int32_at(row, first + 3));
  rights.access_level = WUV_TRY(access_level_at(row, first + 4));
  return rights;
}

} // namespace wuv_database::statements::users
