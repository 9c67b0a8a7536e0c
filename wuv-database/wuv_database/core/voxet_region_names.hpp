// The region names of a voxet or s-grid with the flag layout stored on its grid geometry
// record: what a reader of region-flag tiles needs to interpret them, and their replacement
// when a grid is stored or updated. Free functions on the caller's connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/grids/region_flags.hpp"

namespace wuv_database::core::voxet_region_names {

using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::grids::region_flags::RegionFlags;

// The largest layout value or region position that is stored.
inline constexpr std::uint64_t kMaxStoredLayoutValue = 32767;

// One region name to store.
struct NewVoxetRegionName {
  std::string region_name;
  std::int64_t voxet_id = 0;
  std::int16_t position = 0;
  friend bool operator==(const NewVoxetRegionName&, const NewVoxetRegionName&) = default;
};
WUV_TEXT_RECORD(NewVoxetRegionName, region_name, voxet_id, position)

// The region flags (names and layout, no flag data) of the grid geometry `geometry_id`;
// nothing when no region name is stored for it (whatever its grid record holds). With names,
// the layout is read from the grid record of the geometry or of one of its sub-geometries: none
// fails with "Record not found", an absent record size with "Voxet has region flags but the
// size is empty.". An absent stored offset counts as 0 and an absent bit length as 8 times the
// record size. Regions come sorted by position (stable).
wuv::Result<std::optional<RegionFlags>> region_flags_by_voxet_id(std::int64_t geometry_id,
                                                                 DatabaseConnection& connection);

// The names to store for the grid `voxet_id`, one per region in order. A position above
// kMaxStoredLayoutValue is refused.
wuv::Result<std::vector<NewVoxetRegionName>> new_names_from(const RegionFlags& flags,
                                                            std::int64_t voxet_id);

// Replaces the stored names of the grid `voxet_id` by `names`: deletes the old ones, then with
// no new names clears the grid record's size only (its own record; offset and bit length stay),
// otherwise writes the layout of `flags` into the records of the grid and all its
// sub-geometries and inserts the names (333 a chunk, in a transaction level of their own: a
// failed insert removes every name this call inserted). Layout values above
// kMaxStoredLayoutValue are refused before anything changes. Opens no transaction around the
// whole: the caller's transaction decides what survives a failure.
wuv::Result<void> insert_or_update_list(std::vector<NewVoxetRegionName> names,
                                        std::int64_t voxet_id, const RegionFlags& flags,
                                        DatabaseConnection& connection);

} // namespace wuv_database::core::voxet_region_names
