#include "wuv_database/versioning/helper.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/versions.hpp"

namespace wuv_database::versioning::helper {

namespace {

constexpr std::string_view kLogTarget = "wuv_database::versioning::helper";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace versions = statements::versions;

constexpr std::array<TileTable, kTileTableCount> kTables{
    TileTable::GeometryTiles,  TileTable::PropertyTiles,  TileTable::RegionFlagTiles,
    TileTable::Textures,       TileTable::ElevationTiles, TileTable::NodeFlagTiles,
    TileTable::SplitNodeTiles, TileTable::SplitFaceTiles, TileTable::GeometryHulls,
};

bool known(TileTable table) { return static_cast<std::size_t>(table) < kTileTableCount; }

// REQUIRES: known(table).
const versions::StoredFileColumn& source_of(TileTable table) {
  return versions::stored_file_columns()[static_cast<std::size_t>(table)];
}

// Only geometry tiles may lack a file name; such a row names no file.
wuv::Result<std::optional<std::string>> listed_name(TileTable table,
                                                    std::optional<std::string> name) {
  if (!name && table != TileTable::GeometryTiles) return std::unexpected(unexpected_null());
  return name;
}

// Reads every table in order and hands each listed row to `add(table, name, id)`.
template <class Add>
wuv::Result<void> list_files(DatabaseConnection& connection, bool with_ids, Add add) {
  for (const TileTable table : kTables) {
    const auto query = with_ids ? versions::file_names_and_ids(source_of(table))
                                : versions::file_names(source_of(table));
    const auto rows = WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
    for (const sv::Row& row : rows) {
      std::optional<std::string> name;
      std::int64_t id = 0;
      if (with_ids) {
        auto pair = WUV_TRY(versions::read_file_name_and_id(row));
        name = std::move(pair.first);
        id = pair.second;
      } else {
        name = WUV_TRY(versions::read_file_name(row));
      }
      if (auto listed = WUV_TRY(listed_name(table, std::move(name))))
        add(table, std::move(*listed), id);
    }
  }
  return {};
}

wuv::Result<std::uint64_t> delete_rows(DatabaseConnection& connection, std::string_view table,
                                       const std::vector<std::int64_t>& ids) {
  const auto statement =
      WUV_TRY(sql::render(versions::delete_by_ids(table, ids), connection.dialect()));
  return connection.execute(statement);
}

} // namespace

std::span<const TileTable> tile_tables() { return kTables; }

std::string_view table_name(TileTable table) {
  return known(table) ? std::string_view(source_of(table).table) : std::string_view();
}

wuv::Report record_not_found() { return sv::record_not_found(); }

wuv::Report unexpected_null() {
  return wuv::Report(
      sv::DbError{sv::DbErrorKind::Other, "", "Unexpected null for non-null column", {}});
}

wuv::Result<std::vector<std::string>> get_all_tile_files(DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_all_tile_files").entered();
  std::vector<std::string> names;
  WUV_TRY(list_files(connection, false, [&](TileTable, std::string name, std::int64_t) {
    names.push_back(std::move(name));
  }));
  return names;
}

wuv::Result<std::vector<TileFileEntry>> get_all_tile_files_and_ids(DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_all_tile_files_and_ids").entered();
  std::vector<TileFileEntry> entries;
  WUV_TRY(list_files(connection, true, [&](TileTable table, std::string name, std::int64_t id) {
    entries.push_back(TileFileEntry{std::move(name), table, id});
  }));
  return entries;
}

wuv::Result<std::uint64_t> delete_tiles_by_ids(DatabaseConnection& connection,
                                               std::span<const TileRowId> tiles) {
  for (const TileRowId& tile : tiles)
    if (!known(tile.table))
      return std::unexpected(error::report(error::InternalDatabaseError{
          fmt::format("Unknown tile table {}", static_cast<int>(tile.table))}));
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<std::uint64_t> {
    const auto span = WUV_INFO_SPAN("delete_tiles_by_ids").entered();
    std::uint64_t count = 0;
    for (const auto& chunk : statements::chunks::chunk_ranges(tiles.size())) {
      std::array<std::vector<std::int64_t>, kTileTableCount> ids_of;
      for (const TileRowId& tile : tiles.subspan(chunk.offset, chunk.size))
        ids_of[static_cast<std::size_t>(tile.table)].push_back(tile.id);
      for (const TileTable table : kTables) {
        const auto& ids = ids_of[static_cast<std::size_t>(table)];
        if (!ids.empty()) count += WUV_TRY(delete_rows(c, table_name(table), ids));
      }
    }
    return count;
  });
}

wuv::Result<std::uint64_t> delete_versions(DatabaseConnection& connection,
                                           std::span<const Version> versions) {
  const auto span = WUV_INFO_SPAN("delete_versions").entered();
  std::vector<std::int64_t> ids;
  ids.reserve(versions.size());
  for (const Version& v : versions) ids.push_back(v.id);
  std::uint64_t count = 0;
  for (const auto& chunk : statements::chunks::chunk_ranges(ids.size()))
    count += WUV_TRY(delete_rows(
        connection, "versions",
        {ids.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
         ids.begin() + static_cast<std::ptrdiff_t>(chunk.offset + chunk.size)}));
  return count;
}

} // namespace wuv_database::versioning::helper
