// The region names of a voxet or s-grid with the flag layout stored on its grid geometry
// record: what a reader of region-flag tiles needs to interpret them. Free functions on the
// caller's connection; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "wuv/report.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/grids/region_flags.hpp"

namespace wuv_database::core::voxet_region_names {

using wuv_database_core::connection::DatabaseConnection;
using wuv_geometry::grids::region_flags::RegionFlags;

// The region flags (names and layout, no flag data) of the grid geometry `geometry_id`;
// nothing when the geometry has no grid record or the grid has no region flags. An absent
// stored offset counts as 0 and an absent bit length as 8 times the record size.
wuv::Result<std::optional<RegionFlags>> region_flags_by_voxet_id(std::int64_t geometry_id,
                                                                 DatabaseConnection& connection);

} // namespace wuv_database::core::voxet_region_names
