// The additional metadata of geometries (`additional_feature_metadata`): each geometry's vertex
// count and whether that count still describes the stored geometry. Reads for one geometry,
// a list of geometries and the main geometries of a feature class; clearing the flag before a
// geometry changes; replacing the entries of a list of geometries as one unit. Every
// operation runs on the caller's connection inside the caller's database work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/feature_metadata.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::additional_feature_metadata {

inline constexpr std::string_view kLogTarget = "wuv_database::core::additional_feature_metadata";

using wuv_database_core::connection::DatabaseConnection;

using Key = std::int64_t;

// A stored entry: id, geometry_id (a NULL geometry fails the row), up_to_date, vertex_count.
using statements::feature_metadata::AdditionalFeatureMetadata;

// One entry to write, fields in the insert's column order.
struct NewAdditionalFeatureMetadata {
  Key geometry_id = 0;
  std::int64_t vertex_count = 0;
  bool up_to_date = false;
  friend bool operator==(const NewAdditionalFeatureMetadata&,
                         const NewAdditionalFeatureMetadata&) = default;
};
WUV_TEXT_RECORD(NewAdditionalFeatureMetadata, geometry_id, vertex_count, up_to_date)

// The first entry of the geometry (only its id is read), or none.
wuv::Result<std::optional<AdditionalFeatureMetadata>> get_by_id(
    const records::InternalGeometry& geometry, DatabaseConnection& connection);

// Every entry of the geometries, in chunks of 900 ids, rows in chunk order; an empty list
// runs nothing. All or nothing.
wuv::Result<std::vector<AdditionalFeatureMetadata>> get_for_ids(std::span<const Key> geometry_ids,
                                                                DatabaseConnection& connection);

// The entries of the class's geometries that are no sub-geometry of another. One statement;
// no span of its own.
wuv::Result<std::vector<AdditionalFeatureMetadata>> get_for_fc_main(
    Key feature_class_id, DatabaseConnection& connection);

// Clears up_to_date on every entry of the geometry; no transaction of its own (outside one
// the change is committed at once). A geometry without entry is no error.
wuv::Result<void> invalidate_for_id(Key geometry_id, DatabaseConnection& connection);

// Replaces every entry of each listed geometry by the list's entries (a geometry listed twice
// gets two), in nested transaction levels: all or nothing within the caller's transaction.
wuv::Result<void> insert_or_update_list(std::vector<NewAdditionalFeatureMetadata> entries,
                                        DatabaseConnection& connection);

// The write step of the metadata method: insert_or_update_list in a transaction of its own
// (a savepoint inside an enclosing one).
wuv::Result<void> write_in_transaction(std::vector<NewAdditionalFeatureMetadata> entries,
                                       DatabaseConnection& connection);

} // namespace wuv_database::core::additional_feature_metadata
