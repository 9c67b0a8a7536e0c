// The index rows of stored files as a whole, for the maintenance mode's orphan checks: every
// stored file name (with its table and row id), the removal of tile rows named by table and
// id, and the removal of versions. Functions on the caller's connection, run inside the
// caller's database work on the thread that holds the connection; no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::versioning::helper {

using wuv_database_core::connection::DatabaseConnection;
using wuv_database::helper::Version;

// A table whose rows each record one stored file. Every one numbers its rows by itself, so a
// row is named by its table and id together. Listings and deletions visit them in this order.
enum class TileTable : std::uint8_t {
  GeometryTiles,
  PropertyTiles,
  RegionFlagTiles,
  Textures,
  ElevationTiles,
  NodeFlagTiles,
  SplitNodeTiles,
  SplitFaceTiles,
  GeometryHulls,
};
WUV_TEXT_ENUM(TileTable, GeometryTiles, PropertyTiles, RegionFlagTiles, Textures, ElevationTiles,
              NodeFlagTiles, SplitNodeTiles, SplitFaceTiles, GeometryHulls)
inline constexpr std::size_t kTileTableCount = 9;
// The nine tables in their order.
std::span<const TileTable> tile_tables();
// The table's name in the schema ("geometry_tiles", …, "geometry_hulls").
std::string_view table_name(TileTable table);

// One stored file as the database records it: its name and the row naming it.
struct TileFileEntry {
  std::string file_name;
  TileTable table = TileTable::GeometryTiles;
  std::int64_t id = 0;
  friend bool operator==(const TileFileEntry&, const TileFileEntry&) = default;
};
WUV_TEXT_RECORD(TileFileEntry, file_name, table, id)

// One tile row to delete.
struct TileRowId {
  TileTable table = TileTable::GeometryTiles;
  std::int64_t id = 0;
  friend bool operator==(const TileRowId&, const TileRowId&) = default;
};
WUV_TEXT_RECORD(TileRowId, table, id)

// Every stored file name, table by table in TileTable order, rows as each query yields them,
// repeats kept. A geometry tile without a file name is left out; a NULL name in any other
// table fails the call ("Unexpected null for non-null column"). No partial list on failure.
wuv::Result<std::vector<std::string>> get_all_tile_files(DatabaseConnection& connection);
// The same rows, each with its table and id.
wuv::Result<std::vector<TileFileEntry>> get_all_tile_files_and_ids(DatabaseConnection& connection);

// Deletes the named rows in one transaction: per chunk of 900 entries one statement per
// table that the chunk names, in TileTable order. Rows that cascade from a deleted geometry
// tile go with it. The number of rows the statements deleted; on failure nothing stays deleted.
wuv::Result<std::uint64_t> delete_tiles_by_ids(DatabaseConnection& connection,
                                               std::span<const TileRowId> tiles);
// Deletes the versions (by id, 900 per statement, each committed as it succeeds unless the
// caller runs a transaction); the number of `versions` rows deleted. A failing chunk ends the
// call; earlier chunks stay deleted.
wuv::Result<std::uint64_t> delete_versions(DatabaseConnection& connection,
                                           std::span<const Version> versions);

// The failures the versioning reads report in the database layer's words.
wuv::Report record_not_found();      // "Record not found" (kind NotFound)
wuv::Report unexpected_null();       // "Unexpected null for non-null column"

} // namespace wuv_database::versioning::helper
