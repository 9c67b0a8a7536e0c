#include "wuv_database/maintenance_work.hpp"

#include "wuv_database/core/geometry/other.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::maintenance_work {

namespace sql = wuv_database_core::sql;

wuv::Result<std::vector<std::string>> tile_files(DatabaseConnection& connection) {
  return versioning::helper::get_all_tile_files(connection);
}

wuv::Result<std::vector<versioning::helper::TileFileEntry>> tile_files_with_ids(
    DatabaseConnection& connection) {
  return versioning::helper::get_all_tile_files_and_ids(connection);
}

sql::SelectQuery orphaned_versions_query() {
  const sql::TableDef& versions = schema::table_def("versions");
  const sql::TableDef& tiles = schema::table_def("geometry_tiles");
  const sql::SelectQuery referenced =
      sql::select_distinct(sql::column(tiles, "version_id")).from(sql::table(tiles));
  return sql::select(statements::select_lists::version_select_list())
      .from(sql::table(versions))
      .where(sql::not_in_select(sql::column(versions, "id"), referenced));
}

wuv::Result<std::vector<helper::Version>> orphaned_versions(DatabaseConnection& connection) {
  const auto statement = WUV_TRY(sql::render(orphaned_versions_query(), connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<helper::Version> versions;
  versions.reserve(rows.size());
  for (const auto& row : rows)
    versions.push_back(WUV_TRY(statements::select_lists::read_version(row)));
  return versions;
}

wuv::Result<std::uint64_t> repair_grid_origins(DatabaseConnection& connection,
                                               std::span<const GridOriginRepair> grids) {
  return repair_grid_origins<GridOriginRepair>(
      connection, grids, [](DatabaseConnection& c, const GridOriginRepair& grid) {
        return core::geometry::other::update_bbox_and_origin(grid.geometry, grid.bbox, c);
      });
}

} // namespace wuv_database::maintenance_work
