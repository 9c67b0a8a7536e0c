#include "wuv_database/read_access.hpp"

#include <string_view>
#include <vector>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"

namespace wuv_database::read_access {

namespace {

namespace sql = wuv_database_core::sql;
using sql::column;
using sql::SelectQuery;
using wuv_database::schema::table_def;

// The rights check of one kind of object: who owns it and which table grants rights on it.
struct Guarded {
  std::string_view objects;
  std::string_view owner;
  std::string_view rights;
  std::string_view rights_object;
};

constexpr Guarded kFeatureClasses{"feature_classes", "owner", "fc_rights", "fc_id"};
constexpr Guarded kElements{"elements", "owner_id", "element_rights", "element_id"};

// Groups are found through the membership table, so a group without members never counts,
// not even for its mapped user.
sql::Fragment groups_with_members() {
  const sql::TableDef& groups = table_def("groups");
  const sql::TableDef& members = table_def("user_is_member_of_group");
  return sql::inner_join(sql::table(groups), sql::table(members),
                         sql::eq(column(members, "group_id"), column(groups, "id")));
}

// G(u): the groups the user is a member of, or whose mapped user the user is.
SelectQuery groups_of(std::int32_t user_id) {
  const sql::TableDef& groups = table_def("groups");
  const sql::TableDef& members = table_def("user_is_member_of_group");
  return sql::select(column(groups, "id"))
      .from(groups_with_members())
      .where(sql::or_(sql::eq(column(members, "user_id"), user_id),
                      sql::eq(column(groups, "mapped_user_id"), user_id)));
}

// M(u): the mapped users of the groups the user is a member of.
SelectQuery mapped_users_of(std::int32_t user_id) {
  const sql::TableDef& groups = table_def("groups");
  const sql::TableDef& members = table_def("user_is_member_of_group");
  return sql::select(column(groups, "mapped_user_id"))
      .from(groups_with_members())
      .where(sql::eq(column(members, "user_id"), user_id));
}

SelectQuery readable(const Guarded& kind, std::int32_t user_id) {
  const sql::TableDef& objects = table_def(kind.objects);
  const sql::TableDef& rights = table_def(kind.rights);
  const sql::Fragment right_found = sql::and_(
      statements::enum_binds::access_levels_in(column(rights, "access_level"), kReadingLevels),
      sql::or_(sql::eq(column(rights, "user_id"), user_id),
               sql::in_select(column(rights, "group_id"), groups_of(user_id))));
  const sql::Column owner = column(objects, kind.owner);
  return sql::select(column(objects, "id"))
      .from(sql::left_outer_join(sql::table(objects), sql::table(rights),
                                 sql::eq(column(rights, kind.rights_object), column(objects, "id"))))
      .where(sql::or_(sql::or_(right_found, sql::eq(owner, user_id)),
                      sql::in_select(owner, mapped_users_of(user_id))));
}

} // namespace

SelectQuery readable_main_geometry_ids(std::int32_t user_id) {
  const sql::TableDef& geometries = table_def("geometries");
  const sql::TableDef& subgeometries = table_def("subgeometry_versions");
  return sql::select(column(geometries, "id"))
      .from(sql::left_outer_join(sql::table(geometries), sql::table(subgeometries),
                                 sql::eq(column(subgeometries, "subgeometry_id"), column(geometries, "id"))))
      .where(sql::in_select(column(geometries, "feature_class"), readable(kFeatureClasses, user_id)))
      .where(sql::is_null(column(subgeometries, "subgeometry_id")));
}

SelectQuery visible_node_links(std::int32_t user_id) {
  const sql::TableDef& links = table_def("node_links");
  constexpr std::string_view kAlias = "nl2el";
  const sql::Column target_type = column(links, kAlias, "target_type");
  const sql::Column ref_id = column(links, kAlias, "ref_id");
  const sql::Fragment element_rule =
      sql::and_(sql::eq(target_type, std::int64_t{0}), sql::in_select(ref_id, readable(kElements, user_id)));
  const sql::Fragment feature_rule = sql::and_(sql::eq(target_type, std::int64_t{1}),
                                               sql::in_select(ref_id, readable_main_geometry_ids(user_id)));
  const SelectQuery visible = sql::select(column(links, kAlias, "id"))
                                  .from(sql::table(links, kAlias))
                                  .where(sql::or_(element_rule, feature_rule))
                                  .where(sql::ne(ref_id, std::int64_t{-1}));
  return sql::select(sql::all_columns(links))
      .from(sql::table(links))
      .where(sql::in_select(column(links, "id"), visible));
}

} // namespace wuv_database::read_access
