#include "wuv_database/statements/moma_visibility.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"

namespace wuv_database::statements::moma_visibility {

namespace sql = wuv_database_core::sql;
using schema::table_def;
using sql::and_;
using sql::Column;
using sql::eq;
using sql::in_select;
using sql::or_;
using sql::select;
using sql::select_list;
using sql::SqlValue;

namespace {

constexpr std::string_view kLinkAlias = "node_links_alias";

struct RightsNames {
  std::string_view rights;
  std::string_view object_column; // the rights row's object
  std::string_view objects;
  std::string_view owner;
};

RightsNames names_of(Rights rights) {
  switch (rights) {
  case Rights::Element:
    return {"element_rights", "element_id", "elements", "owner_id"};
  case Rights::ElementProperty:
    return {"element_property_rights", "element_property_id", "element_properties", "owner_id"};
  case Rights::FeatureClass:
    return {"fc_rights", "fc_id", "feature_classes", "owner"};
  }
  return {"element_rights", "element_id", "elements", "owner_id"};
}

Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

Column link_alias(std::string_view name) {
  return sql::column(table_def("node_links"), kLinkAlias, name);
}

Fragment from(std::string_view table) { return sql::table(table_def(table)); }

Fragment membership_join() {
  return sql::inner_join(from("groups"), from("user_is_member_of_group"),
                         eq(col("user_is_member_of_group", "group_id"), col("groups", "id")));
}

// The objects of `names` visible through a right or an ownership (the WHERE of F and G):
// ((((levels) AND (holder)) OR (owner = ?)) OR (owner IN (group owners))).
SelectQuery visible_objects(Rights rights, const VisibilityHalf& half) {
  const RightsNames n = names_of(rights);
  return select(select_list({col(n.objects, "id")}))
      .from(sql::left_outer_join(from(n.objects), from(n.rights),
                                 eq(col(n.rights, n.object_column), col(n.objects, "id"))))
      .where(or_(or_(and_(granting_level(rights, half.levels),
                          right_holder(rights, half.holder, half.member, half.mapped)),
                     eq(col(n.objects, n.owner), SqlValue{half.owner})),
                 owned_through_group(rights, half.group_owner)));
}

} // namespace

void write_readable(wuv::text::Formatter& f, TargetType type) {
  switch (type) {
  case TargetType::Element:
    f.write("ELEMENT");
    return;
  case TargetType::Geometry:
    f.write("GEOMETRY");
    return;
  }
  f.write(fmt::format("{}", std::to_underlying(type)));
}

std::vector<AccessLevel> granting_levels() {
  return {kGrantingLevels.begin(), kGrantingLevels.end()};
}

VisibleNodeLinks visible_node_links_for(UserId user) {
  const auto half = [user](TargetType type) {
    return VisibilityHalf{granting_levels(), user, user, user, user, user, type};
  };
  return VisibleNodeLinks{half(TargetType::Element), half(TargetType::Geometry), -1};
}

SelectQuery user_groups(UserId member, UserId mapped) {
  return select(select_list({col("groups", "id")}))
      .from(membership_join())
      .where(or_(eq(col("user_is_member_of_group", "user_id"), SqlValue{member}),
                 eq(col("groups", "mapped_user_id"), SqlValue{mapped})));
}

SelectQuery group_owners(UserId member) {
  return select(select_list({col("groups", "mapped_user_id")}))
      .from(membership_join())
      .where(eq(col("user_is_member_of_group", "user_id"), SqlValue{member}));
}

Fragment granting_level(Rights rights, const std::vector<AccessLevel>& levels) {
  return enum_binds::access_levels_in(col(names_of(rights).rights, "access_level"), levels);
}

Fragment right_holder(Rights rights, UserId holder, UserId member, UserId mapped) {
  const std::string_view table = names_of(rights).rights;
  return or_(eq(col(table, "user_id"), SqlValue{holder}),
             in_select(col(table, "group_id"), user_groups(member, mapped)));
}

Fragment owned_through_group(Rights rights, UserId member) {
  const RightsNames n = names_of(rights);
  return in_select(col(n.objects, n.owner), group_owners(member));
}

Fragment visible_element(const VisibilityHalf& half) {
  return in_select(link_alias("ref_id"), visible_objects(Rights::Element, half));
}

Fragment visible_feature_class(const VisibilityHalf& half) {
  return in_select(col("geometries", "feature_class"),
                   visible_objects(Rights::FeatureClass, half));
}

SelectQuery visible_geometries(const VisibilityHalf& half) {
  return select(select_list({col("geometries", "id")}))
      .from(sql::left_outer_join(
          from("geometries"), from("subgeometry_versions"),
          eq(col("subgeometry_versions", "subgeometry_id"), col("geometries", "id"))))
      .where(and_(visible_feature_class(half),
                  sql::is_null(col("subgeometry_versions", "subgeometry_id"))));
}

Fragment visible_geometry(const VisibilityHalf& half) {
  return in_select(link_alias("ref_id"), visible_geometries(half));
}

Fragment alias_target_type_is(TargetType type) {
  return enum_binds::equals(link_alias("target_type"), type);
}

SelectQuery visible_node_link_ids(const VisibleNodeLinks& links) {
  return select(select_list({link_alias("id")}))
      .from(sql::table(table_def("node_links"), kLinkAlias))
      .where(and_(or_(and_(alias_target_type_is(links.element.target_type),
                           visible_element(links.element)),
                      and_(alias_target_type_is(links.geometry.target_type),
                           visible_geometry(links.geometry))),
                  sql::ne(link_alias("ref_id"), SqlValue{links.excluded_ref_id})));
}

Fragment node_link_is_visible(const VisibleNodeLinks& links) {
  return in_select(col("node_links", "id"), visible_node_link_ids(links));
}

Fragment granted(Rights rights, UserId holder, UserId member, UserId mapped,
                 const std::vector<AccessLevel>& levels) {
  const RightsNames n = names_of(rights);
  return in_select(col(n.objects, "id"),
                   select(select_list({col(n.rights, n.object_column)}))
                       .from(from(n.rights))
                       .where(and_(right_holder(rights, holder, member, mapped),
                                   granting_level(rights, levels))));
}

Fragment granted_element(UserId user, const std::vector<AccessLevel>& levels) {
  return granted(Rights::Element, user, user, user, levels);
}

SelectQuery granted_feature_classes(UserId user, const std::vector<AccessLevel>& levels) {
  return select(select_list({col("fc_rights", "fc_id")}))
      .from(from("fc_rights"))
      .where(and_(right_holder(Rights::FeatureClass, user, user, user),
                  granting_level(Rights::FeatureClass, levels)));
}

Fragment element_owner_is(UserId user) {
  return eq(col("elements", "owner_id"), SqlValue{user});
}

Fragment feature_class_owner_is(UserId user) {
  return eq(col("feature_classes", "owner"), SqlValue{user});
}

} // namespace wuv_database::statements::moma_visibility
