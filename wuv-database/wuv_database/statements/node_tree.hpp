// The recursive statement that lists the property values of every element above a feature in
// the model-management tree (climbing from the feature's links to the root, restricted to what
// the user may see), and the record its rows are read into. Builders only; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/statements/moma_visibility.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::node_tree {

using moma_visibility::Key;
using moma_visibility::UserId;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Row;
using wuv_database_core::sql_value::Statement;
using wuv_geometry::enums::AccessLevel;

// Who may see an element (or a property description) in the main select: a granting right,
// the Admin flag, ownership, or ownership through a group.
struct ItemVisibility {
  std::vector<AccessLevel> levels;
  UserId member = 0;
  UserId mapped = 0;
  UserId holder = 0;
  bool admin = false;
  UserId owner = 0;
  UserId group_owner = 0;
};

// The statement's values in the order it holds them.
struct PropertyValuesOfParents {
  moma_visibility::VisibleNodeLinks links;
  ItemVisibility element;
  ItemVisibility property;
  std::int64_t child_count_limit = 1;
  Fragment anchor; // where the climb starts, rendered in its own pair of parentheses
  bool admin = false;
};

// ((node_links.ref_id = geometry) AND (node_links.target_type = GEOMETRY))
Fragment geometry_links_anchor(Key geometry_id);

// The statement for `user` (Admin flag from the user's access level) starting at the links of
// the feature's geometry.
PropertyValuesOfParents property_values_of_feature_parents(UserId user, bool admin,
                                                           Key geometry_id);

// Text, binds (63 with full level lists) and cache decision (never cached). PostgreSQL gets
// WITH RECURSIVE, which it needs to name node_tree inside its own definition.
wuv::Result<Statement> render(const PropertyValuesOfParents& query, Dialect dialect);

struct ParentPropertyValue {
  moma::NodeLink link;
  moma::Element element;
  std::int64_t child_count = 0;
  moma::PropertyValue value;
  moma::PropertyDescription description;
  friend bool operator==(const ParentPropertyValue&, const ParentPropertyValue&) = default;
};
WUV_TEXT_RECORD(ParentPropertyValue, link, element, child_count, value, description)

// The 18 columns of one row, in select order.
wuv::Result<ParentPropertyValue> read_parent_property_value(const Row& row);

} // namespace wuv_database::statements::node_tree
