// The one visibility rule of the model-management tree, as conditions and subqueries that
// statements embed unchanged: a thing is visible to a user who owns it, who (directly or through
// a group) holds a granting right on it, or who belongs to a group whose mapped user owns it.
// Builders only; every fragment is an immutable value usable on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "wuv/text.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::statements::moma_visibility {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_geometry::enums::AccessLevel;

using Key = std::int64_t;
using UserId = std::int32_t;

// What a node link points at, stored by its code in node_links.target_type.
enum class TargetType : std::int16_t { Element = 0, Geometry = 1 };
void write_readable(wuv::text::Formatter& f, TargetType type); // "ELEMENT", "GEOMETRY"

// Levels of a rights row that make its object visible; any other level grants nothing.
inline constexpr std::array kGrantingLevels = {AccessLevel::Reader, AccessLevel::Modeler,
                                               AccessLevel::Admin};
std::vector<AccessLevel> granting_levels();

// The rights tables the rule reads; each names its object column and the object's owner.
enum class Rights : std::uint8_t { Element, ElementProperty, FeatureClass };

// One half of the visible node link value: the fields every user-dependent bind comes from.
struct VisibilityHalf {
  std::vector<AccessLevel> levels;
  UserId member = 0;      // user_is_member_of_group.user_id of the group subquery
  UserId mapped = 0;      // groups.mapped_user_id of the group subquery
  UserId holder = 0;      // the rights row's user_id
  UserId owner = 0;       // the object's owner
  UserId group_owner = 0; // the member of the group owner subquery
  TargetType target_type = TargetType::Element;
};

struct VisibleNodeLinks {
  VisibilityHalf element;
  VisibilityHalf geometry;
  Key excluded_ref_id = -1; // the root link's ref_id: the root is never visible
};

// Every user id field set to `user`, both level lists the granting levels, target types 0
// and 1, the root's ref_id excluded.
VisibleNodeLinks visible_node_links_for(UserId user);

// groups.id of the groups `member` belongs to or `mapped` stands for; binds: member, mapped.
SelectQuery user_groups(UserId member, UserId mapped);
// groups.mapped_user_id of the groups `member` belongs to; binds: member.
SelectQuery group_owners(UserId member);

// (rights.access_level IN (levels…)), or (1=0) for no level.
Fragment granting_level(Rights rights, const std::vector<AccessLevel>& levels);
// ((rights.user_id = holder) OR (rights.group_id IN (user groups))); binds: holder, member,
// mapped.
Fragment right_holder(Rights rights, UserId holder, UserId member, UserId mapped);
// (objects.owner IN (group owners)), e.g. (elements.owner_id IN (…)); binds: member.
Fragment owned_through_group(Rights rights, UserId member);

// (node_links_alias.ref_id IN (visible elements)); binds: levels, holder, member, mapped,
// owner, group owner.
Fragment visible_element(const VisibilityHalf& half);
// (geometries.feature_class IN (visible feature classes)); same bind order as above.
Fragment visible_feature_class(const VisibilityHalf& half);
// Main geometries of visible feature classes: the listing of visible geometry ids.
SelectQuery visible_geometries(const VisibilityHalf& half);
// (node_links_alias.ref_id IN (visible geometries)).
Fragment visible_geometry(const VisibilityHalf& half);
// (node_links_alias.target_type = type)
Fragment alias_target_type_is(TargetType type);

// The ids of the links the user may see (never the root); 19 binds with full level lists.
SelectQuery visible_node_link_ids(const VisibleNodeLinks& links);
// (node_links.id IN (visible node link ids)): the form the tree listings embed.
Fragment node_link_is_visible(const VisibleNodeLinks& links);

// (objects.id IN (SELECT rights.object … WHERE ((holder) AND (levels)))), e.g. the granted
// elements; binds: holder, member, mapped, levels (holder first, unlike visible_element).
Fragment granted(Rights rights, UserId holder, UserId member, UserId mapped,
                 const std::vector<AccessLevel>& levels);
// granted() for one user id in every place.
Fragment granted_element(UserId user, const std::vector<AccessLevel>& levels);
// fc_rights.fc_id of the feature classes granted to the user; bind order as granted_element.
SelectQuery granted_feature_classes(UserId user, const std::vector<AccessLevel>& levels);

// (elements.owner_id = user) and (feature_classes.owner = user).
Fragment element_owner_is(UserId user);
Fragment feature_class_owner_is(UserId user);

} // namespace wuv_database::statements::moma_visibility
