// The one read-access rule of user-scoped queries, as statement values: the main geometries
// of the feature classes a user may read, and the model-management links that point at
// elements or features the user may see. Only builds statements (callers render and run
// them), never touches the database; any thread.
#pragma once

#include <cstdint>

#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::read_access {

// The access levels that allow reading, bound in this order; Blacklist is not among them.
inline constexpr wuv_geometry::enums::AccessLevel kReadingLevels[] = {
    wuv_geometry::enums::AccessLevel::Reader, wuv_geometry::enums::AccessLevel::Modeler,
    wuv_geometry::enums::AccessLevel::Admin};

// `geometries.id` of the main geometries (no subgeometries) of the feature classes that
// `user_id` owns, that belong to the mapped user of one of the user's groups, or on which the
// user or one of the user's groups holds a reading right. Binds: the three reading levels,
// then the user five times.
wuv_database_core::sql::SelectQuery readable_main_geometry_ids(std::int32_t user_id);

// The `node_links` rows (id, ref_id, target_type, parent_id, owner_id, sibling_rank) that
// point at an element readable by the user (target type 0, same rule over `elements` and
// `element_rights`) or at one of readable_main_geometry_ids (target type 1); never the tree
// root's reference -1.
wuv_database_core::sql::SelectQuery visible_node_links(std::int32_t user_id);

} // namespace wuv_database::read_access
