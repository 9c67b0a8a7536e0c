// Bodies of the database closures the maintenance mode hands to exec_with_connection: the
// lists of every stored file the database refers to (for the storage and database orphan
// scans), the versions no tile row refers to, and the grid-origin repair as one transaction
// over a per-grid update (by default the geometry records' box-and-origin update). Each runs
// on the connection it is given, on the caller's blocking worker, and logs nothing of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/versioning/helper.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::maintenance_work {

using wuv_database_core::connection::DatabaseConnection;

// Every stored file name the tile, texture and hull rows record (the scan for storage files no
// row refers to): the listing's result, unchanged.
wuv::Result<std::vector<std::string>> tile_files(DatabaseConnection& connection);
// The same with the table and id of each row (the scan for rows whose file is missing).
wuv::Result<std::vector<versioning::helper::TileFileEntry>> tile_files_with_ids(
    DatabaseConnection& connection);

// SELECT versions.id, versions.created_at, versions.geometry_id, versions.commit_id FROM
// versions WHERE (versions.id NOT IN (SELECT DISTINCT geometry_tiles.version_id FROM
// geometry_tiles)): no binds, no ordering.
wuv_database_core::sql::SelectQuery orphaned_versions_query();

// Every version without a tile row, in the order the database delivers them. A failing
// statement or row fails the whole call; no partial list.
wuv::Result<std::vector<helper::Version>> orphaned_versions(DatabaseConnection& connection);

// One transaction: `update(connection, grid)` for every grid in order, adding up the counts it
// returns. The first failure rolls everything back and is returned (a failing rollback's
// error replaces it); an empty list commits and returns 0.
template <class Grid, class Update>
wuv::Result<std::uint64_t> repair_grid_origins(DatabaseConnection& connection,
                                               std::span<const Grid> grids, Update update) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (const Grid& grid : grids) total += WUV_TRY(update(c, grid));
    return total;
  });
}

// A grid whose box and origin are to be corrected: its record and the (already stored)
// `bounding_boxes` row it is to refer to.
struct GridOriginRepair {
  records::DbGeometry geometry;
  records::BoundingBox bbox;
};

// repair_grid_origins over the geometry records' box-and-origin update: each grid is pointed
// at its box row and, unless it is the main geometry of a voxet, moved to the box's origin
// corner. The total of the changed rows, or the first failure with everything rolled back.
wuv::Result<std::uint64_t> repair_grid_origins(DatabaseConnection& connection,
                                               std::span<const GridOriginRepair> grids);

} // namespace wuv_database::maintenance_work
