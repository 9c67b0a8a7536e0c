// Statements on the additional metadata of geometries (`additional_feature_metadata`: a vertex
// count and whether it is up to date): the read and the deletion for a list of geometries and
// the insertion of one row, which together replace a geometry's metadata (rows are never
// updated in place). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::feature_metadata {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;

using Key = std::int64_t;

// A stored metadata row. The column admits NULL, but no row of this system holds one: reading
// such a row fails.
struct AdditionalFeatureMetadata {
  Key id = 0;
  Key geometry_id = 0;
  bool up_to_date = false;
  std::int64_t vertex_count = 0;
  friend bool operator==(const AdditionalFeatureMetadata&,
                         const AdditionalFeatureMetadata&) = default;
};
WUV_TEXT_RECORD(AdditionalFeatureMetadata, id, geometry_id, up_to_date, vertex_count)

// A row to insert, fields in the insert's column order; an absent field leaves its column to
// the database.
struct NewAdditionalFeatureMetadata {
  std::optional<Key> geometry_id;
  std::optional<std::int64_t> vertex_count;
  std::optional<bool> up_to_date;
  friend bool operator==(const NewAdditionalFeatureMetadata&,
                         const NewAdditionalFeatureMetadata&) = default;
};
WUV_TEXT_RECORD(NewAdditionalFeatureMetadata, geometry_id, vertex_count, up_to_date)

// The metadata rows of the geometries; an empty list selects nothing.
SelectQuery of_geometries(const std::vector<Key>& geometry_ids);
// The first metadata row of the geometry. Binds: geometry, limit 1. Cacheable.
SelectQuery of_geometry(Key geometry_id);
// Sets up_to_date to false (0) on every row of the geometry. Binds: 0, geometry. Never cached.
UpdateQuery invalidate(Key geometry_id);
// Removes the metadata rows of the geometries; an empty list deletes nothing.
DeleteQuery delete_of_geometries(const std::vector<Key>& geometry_ids);
// One new row; never names `id`. Unsafe to cache, since every place may be left to the
// database.
InsertQuery insert(const NewAdditionalFeatureMetadata& row);

wuv::Result<AdditionalFeatureMetadata> read_metadata(const wuv_database_core::sql_value::Row& row);

} // namespace wuv_database::statements::feature_metadata
