// Users' stored query filters (rows of `query_filters`): loading one, listing what a user may
// see, rewriting, re-owning and deleting them, the rights decisions that depend on who owns
// them, and turning a filter's spatial part into a lock area in a feature class's reference
// system. Operations run on the caller's connection inside its database closure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/query_filters.hpp"
#include "wuv_database/versioning/lock.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/spatial_selection.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_helper::gdal_helper {
struct ProjSrsCache;
}

namespace wuv_database::query_filter {

inline constexpr std::string_view kLogTarget = "wuv_database::query_filter";

using wuv_database::records::FeatureClassDescription;
using wuv_database::records::UserLibraryRemote;
using wuv_database::statements::query_filters::QueryFilterSummary;
using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::spatial_selection::SpatialFilter;
using wuv_geometry::spatial_selection::SpatialSelection;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;

// One row of `query_filters`. The three text parts are kept exactly as the client gave them.
struct QueryFilter {
  std::int64_t id = 0;
  std::string name;
  std::int32_t owner_id = 0;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  std::optional<std::string> attribute_filter;
  std::optional<std::string> fc_filter;
  std::optional<SpatialFilter> spatial_filter;
  std::optional<std::string> version_filter;
  friend bool operator==(const QueryFilter&, const QueryFilter&) = default;
};
WUV_TEXT_RECORD(QueryFilter, id, name, owner_id, created_at, updated_at, attribute_filter,
                fc_filter, spatial_filter, version_filter)

// The values a client's new filter converts to; both times are the time of the conversion.
struct NewQueryFilter {
  std::string name;
  std::int32_t owner_id = 0;
  std::optional<std::string> attribute_filter;
  std::optional<std::string> fc_filter;
  std::optional<SpatialFilter> spatial_filter;
  std::optional<std::string> version_filter;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  friend bool operator==(const NewQueryFilter&, const NewQueryFilter&) = default;
};
WUV_TEXT_RECORD(NewQueryFilter, name, owner_id, attribute_filter, fc_filter, spatial_filter,
                version_filter, created_at, updated_at)

// ---- Lock areas --------------------------------------------------------------------------

// The region an edit lock reserves, in the feature class's reference system: the lock
// module's own type.
namespace lock_area = versioning::lock::area;
using versioning::lock::LockArea;

// ---- Loading and listing -------------------------------------------------------------------

// The spatial filter stored in column `column` of a loaded row: none for NULL, else the
// decoded JSON text. A missing column or a text that does not decode fails the row; the
// failure names the column (context "error deserializing field `spatial_filter`: …").
wuv::Result<std::optional<SpatialFilter>> spatial_filter_at(
    const wuv_database_core::sql_value::Row& row, std::size_t column);

// The filter with that id; "Record not found" when there is none.
wuv::Result<QueryFilter> get_by_id(DatabaseConnection& conn, std::int64_t id);

// Every filter the user may see, in the order the database gives them: all of them for an
// administrator, else the user's own and those of the mapped user of each of his groups.
wuv::Result<std::vector<QueryFilterSummary>> get_for_user(DatabaseConnection& conn,
                                                          const UserLibraryRemote& user);

// The owners of the listed filters that exist (not de-duplicated), 900 ids per statement.
wuv::Result<std::vector<std::int32_t>> get_owners_for_list(DatabaseConnection& conn,
                                                           std::span<const std::int64_t> id_list);

// ---- Changes -------------------------------------------------------------------------------

// Deletes the listed filters, 900 ids per statement; chunks done before a failure stay done.
wuv::Result<void> delete_list(DatabaseConnection& conn, std::span<const std::int64_t> id_list);

// Gives every filter of `old_owner` to `new_owner` in one statement (all or none move).
wuv::Result<void> transfer_owner(DatabaseConnection& conn, std::int32_t old_owner,
                                 std::int32_t new_owner);

// Replaces the whole stored filter (a part `new_info` lacks becomes NULL; created_at stays).
// On success `self` holds the new values; on failure it is unchanged.
wuv::Result<void> update(DatabaseConnection& conn, QueryFilter& self,
                         const NewQueryFilter& new_info);

// Sets the owner of that one filter; updated_at stays.
wuv::Result<void> chown(DatabaseConnection& conn, const QueryFilter& self,
                        std::int32_t new_owner);

// ---- Service closures with their rights decisions ------------------------------------------
// A refusal is the AccessDenied report of user_management::assert_rights.

// Admin callers may delete anything; others need Read/Write when every listed filter that
// exists is theirs, else Admin. Nothing is deleted on refusal.
wuv::Result<void> delete_for_caller(DatabaseConnection& conn, const UserLibraryRemote& caller,
                                    std::span<const std::int64_t> id_list);
// The owner may always update; anybody else needs Read/Write. Returns the updated record.
wuv::Result<QueryFilter> update_for_caller(DatabaseConnection& conn,
                                           const UserLibraryRemote& caller, std::int64_t id,
                                           const NewQueryFilter& new_info);
// The owner may always re-own; anybody else needs Admin.
wuv::Result<void> chown_for_caller(DatabaseConnection& conn, const UserLibraryRemote& caller,
                                   std::int64_t id, std::int32_t new_owner);

// ---- Selections and lock areas -------------------------------------------------------------

// The filter's selection in the feature class's reference system. The feature class's system
// is resolved first (its failure wins, also for TakeAll); no transformation is made for
// `Current`, or for a `DbId` equal to the resolved record's id in traditional GIS order.
wuv::Result<SpatialSelection> get_transformed_selection(
    DatabaseConnection& conn, const SpatialFilter& filter,
    const FeatureClassDescription& feature_class,
    const wuv_helper::gdal_helper::ProjSrsCache& proj_srs);

// The lock area of the filter in the feature class's reference system. A safe-area width must
// not be negative nor come with `load_primitives_touching_selection` (InvalidSafeAreaWidth),
// and needs a box or polygons (SafeAreaWidthMissingBox).
wuv::Result<LockArea> grab_lock_area(DatabaseConnection& conn, const SpatialFilter& filter,
                                     const FeatureClassDescription& feature_class,
                                     const wuv_helper::gdal_helper::ProjSrsCache& proj_srs);

// The box grown by `width` on every side along its own three directions; an edge shorter
// than 2^-52 in every component stays zero.
BoundingBox safe_area_box(const BoundingBox& box, double width);

// One safe-area ring per ring that has a ring kind (outer rings grow, holes shrink), with the
// selection's height range; fails when a ring cannot be offset in either orientation.
wuv::Result<ExtensiblePolygons> safe_area_polygons(const ExtensiblePolygons& polygons,
                                                   double width);

} // namespace wuv_database::query_filter
