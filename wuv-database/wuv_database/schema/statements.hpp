// Ready-made statements over the metadata tables and the predicates, joins and select lists
// from which the stores compose their own statements. Each function only builds the statement
// (rendered and executed by the caller's connection); binds follow the order documented here.
// Keys bind as 64-bit integers, user and group ids as 32-bit, access levels as 16-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::schema::statements {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_geometry::enums::AccessLevel;

using Key = std::int64_t;
using UserId = std::int32_t;

// ---- Geometries, versions, grids, hulls and locks -----------------------------------------

// Every column of the box; binds: id, limit 1.
SelectQuery bounding_box_by_key(Key id);
// id, created_at, geometry_id, commit_id of the newest version; binds: geometry, limit 1.
SelectQuery latest_version_of_geometry(Key geometry_id);
// binds: geometry, version, limit 1.
SelectQuery hull_of_geometry_version(Key geometry_id, Key version_id);
// Locks of the geometry not yet closed; binds: geometry.
SelectQuery open_locks_of_geometry(Key geometry_id);
// id, c1, c2, c3; an empty list selects nothing.
SelectQuery grid_points_by_keys(const std::vector<Key>& ids);
// The grid record of the geometry, or of one of its subgeometries (the database picks which
// when several qualify, since nothing is ordered); binds: geometry, parent, limit 1, limit 1.
SelectQuery grid_geometry_of_geometry_or_subgeometry(Key geometry_id, Key parent_geometry_id);
// binds: index (a null when absent), geometry.
Fragment set_next_point_index(std::optional<Key> next_point_index, Key geometry_id);
// COUNT(*); binds: reference system.
SelectQuery count_feature_classes_using_srs(std::int32_t srs);
// binds: reference system (a null when absent), code type, code name.
Fragment set_srs_of_feature_classes_with_code(std::optional<std::int32_t> srs,
                                              std::string code_type, std::string code_name);

// ---- Feature attribute values ---------------------------------------------------------------

// feature_attribute, geometry, value, version (the whole table, in this order).
Fragment value_select_list();
// binds: geometry, version, then the excluded attribute keys; an empty list excludes nothing.
SelectQuery attribute_values_of_version_except(Key geometry_id, Key version_id,
                                               const std::vector<Key>& excluded_attributes);

// ---- Users, groups and rights -----------------------------------------------------------------

// users.id, users.username, users.access_level
Fragment user_select_list();
// groups.id, groups.group_name
Fragment group_select_list();
// user_is_member_of_group.group_id = groups.id AND user_is_member_of_group.user_id = user
Fragment membership_condition(UserId user_id);

SelectQuery all_users();
SelectQuery all_groups();
SelectQuery members_of_group(std::int32_t group_id);
SelectQuery groups_of_user(UserId user_id);
// The users that stand for the groups the user belongs to.
SelectQuery users_mapped_to_groups_of_user(UserId user_id);
// Items the user owns, or for which a right of one of `levels` names the user, a group the
// user belongs to, or a group the user is mapped to. Binds: the user three times, the levels,
// the user once more. An empty list of levels leaves only the owned items.
SelectQuery feature_classes_visible_to(UserId user_id, const std::vector<AccessLevel>& levels);
SelectQuery elements_visible_to(UserId user_id, const std::vector<AccessLevel>& levels);

// ---- Model-management tree ----------------------------------------------------------------
// Updates bind the new value first, then the key.

Fragment rename_element_property(Key property_id, std::string name);
Fragment rename_element(Key element_id, std::string label);
Fragment hand_element_property_to(Key property_id, UserId owner_id);
Fragment move_element_property(Key property_id, std::int32_t ordering);
Fragment delete_element_property(Key property_id);
Fragment delete_element(Key element_id);
// binds: element link, element property.
Fragment delete_property_value_of_element_link(Key element_link_id, Key element_property_id);
Fragment delete_node_link(Key node_link_id);

// ---- Colour maps, colour scales and colour schemes -----------------------------------------

SelectQuery all_colormaps();
Fragment delete_colormap_constraint(Key colormap_id);
SelectQuery all_dynamic_color_scales();
// The lists below select nothing when empty.
SelectQuery intervals_of_dynamic_color_scales(const std::vector<Key>& scale_ids);
SelectQuery quantums_of_dynamic_color_scales(const std::vector<Key>& scale_ids);
Fragment delete_dynamic_color_scale_constraint(Key scale_id);
SelectQuery quanta_of_color_schemes(const std::vector<Key>& scheme_ids);
SelectQuery segments_of_color_schemes(const std::vector<Key>& scheme_ids);

// ---- Commits and constrained attribute tables ---------------------------------------------

SelectQuery all_commits();
SelectQuery constrained_attribute_tables_by_keys(const std::vector<Key>& ids);
// The table with its URL, then the field definitions (constrained_attribute_table,
// constrained_urls and constrained_attribute_fields must all be in the source).
Fragment constrained_source_select_list();

// ---- Joins and predicates for the attribute value listings ---------------------------------

Fragment geometry_key_is(Key geometry_id);
Fragment geometries_of_feature_class(Key feature_class_id);
Fragment subgeometries_of_geometry(Key parent_geometry_id);
// The attribute belongs to the whole feature, not to a subfeature kind.
Fragment attribute_of_whole_feature();
// geometries.id = subgeometry_versions.subgeometry_id
Fragment subgeometry_join_condition();
// feature_attributes.feature_class = geometries.feature_class
Fragment attribute_join_condition();
// The value row of the geometry and the attribute.
Fragment value_join_condition();
// ((geometries INNER JOIN feature_attributes ON attribute join) LEFT OUTER JOIN
// feature_attribute_values ON `on`): every attribute of each geometry, with its values if any.
Fragment attribute_value_join(Fragment on);
// The value join condition narrowed to the newest version of each geometry and attribute;
// binds only the subselect's limit (1).
Fragment latest_value_condition();

// Filters the stores combine at run time.
Fragment geometry_key_in(const std::vector<Key>& geometry_ids);
Fragment value_version_is(Key version_id);
Fragment subfeature_kind_is(std::int32_t subfeature_kind_id);
// The attribute belongs to the subfeature kind named `kind_name` of the feature class, or is
// named `attribute_name`. binds: kind name, feature class, limit 1, attribute name.
Fragment named_subfeature_kind_or_attribute(std::string kind_name, Key feature_class_id,
                                            std::string attribute_name);
Fragment geometry_of_feature_class(Key geometry_id, Key feature_class_id);
// Needs subgeometry_versions in the source (outer-joined): geometries that are no part.
Fragment top_level_geometries_of_feature_class(Key feature_class_id);
// binds: feature class, geometry, parent geometry.
Fragment feature_class_and_geometry_or_parent(Key feature_class_id, Key geometry_id,
                                              Key parent_geometry_id);
// (filter AND (flag = 1)): a false flag turns the filter off.
Fragment filter_and_flag(Fragment filter, bool flag);
Fragment filter_and_whole_feature(Fragment filter);
Fragment filter_and_subfeature_kind(Fragment filter, std::int32_t subfeature_kind_id);
Fragment filter_and_named_subfeature_kind(Fragment filter, std::string kind_name,
                                          Key feature_class_id, std::string attribute_name);

} // namespace wuv_database::schema::statements
