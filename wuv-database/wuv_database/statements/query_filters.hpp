// Statements of the stored query filters: listing the filters a user may see as summaries
// (which parts a filter has, not the parts), rewriting a stored filter, and the two conditions
// with which applying a filter reads its geometries. Builders and the summary reader only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/spatial_selection.hpp"

namespace wuv_database::statements::query_filters {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;
using wuv_database_core::sql_value::Row;
using wuv_geometry::spatial_selection::SpatialFilter;

using Key = std::int64_t;

// A listed filter: which of its four parts are present.
struct QueryFilterSummary {
  Key id = 0;
  std::string name;
  std::int32_t owner_id = 0;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  bool has_attribute_filter = false;
  bool has_fc_filter = false;
  bool has_spatial_filter = false;
  bool has_version_filter = false;
  friend bool operator==(const QueryFilterSummary&, const QueryFilterSummary&) = default;
};
WUV_TEXT_RECORD(QueryFilterSummary, id, name, owner_id, created_at, updated_at,
                has_attribute_filter, has_fc_filter, has_spatial_filter, has_version_filter)

// Every column of the stored filter `id`; an absent part is written as NULL.
struct QueryFilterUpdate {
  std::string name;
  std::int32_t owner_id = 0;
  wuv::Timestamp updated_at;
  std::optional<std::string> attribute_filter;
  std::optional<std::string> fc_filter;
  std::optional<SpatialFilter> spatial_filter; // stored as its compact JSON text
  std::optional<std::string> version_filter;
  Key id = 0;
};

// The filters the user sees: all of them for an administrator, else those the user owns and
// those owned by the mapped user of a group the user belongs to. Binds: true, false four times
// (one pair per part flag), the administrator flag, true, the user id twice. Cacheable.
SelectQuery visible_to_user(std::int32_t user_id, bool is_administrator);
// Reads the nine columns of visible_to_user().
wuv::Result<QueryFilterSummary> read_summary(const Row& row);

// The nine columns of the filter with that id. Binds: id, limit 1. Cacheable.
SelectQuery filter_by_id(Key id);
// query_filters.owner_id of the filters of one chunk of ids (at most 900). Binds: the ids.
SelectQuery owners_of(std::span<const Key> ids);
// Deletes the filters of one chunk of ids (at most 900). Binds: the ids.
DeleteQuery delete_filters(std::span<const Key> ids);
// Gives every filter of `old_owner` to `new_owner`. Binds: new owner, old owner.
UpdateQuery transfer_owner(std::int32_t old_owner, std::int32_t new_owner);
// Sets the owner of one filter. Binds: new owner, id.
UpdateQuery change_owner(Key id, std::int32_t new_owner);

// Binds: name, owner, update time, attribute part, feature-class part, spatial part text,
// version part (absent parts as Text nulls), id. Never cached.
UpdateQuery rewrite(const QueryFilterUpdate& filter);

// (subgeometry_versions.parent_geometry_id IS NULL): the main geometries, for a filter
// without spatial part. No binds; cacheable.
Fragment main_geometries_condition();
// (geometries.id IN (?, …)) over one chunk of ids, (1=0) for none. Not cached unless empty.
Fragment geometry_ids_condition(std::span<const Key> geometry_ids);

} // namespace wuv_database::statements::query_filters
