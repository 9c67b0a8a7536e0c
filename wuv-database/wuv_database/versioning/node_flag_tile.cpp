#include "wuv_database/versioning/node_flag_tile.hpp"

namespace wuv_database::versioning::node_flag_tile {

wuv::Result<std::vector<NodeFlagTile>> get_by_geometry_tiles(const std::vector<GeometryTile>& tiles,
                                                             DatabaseConnection& connection) {
  namespace versions = statements::versions;
  return geometry_tile::detail::load_by_ids<NodeFlagTile>(
      geometry_tile::detail::ids_of(tiles), &versions::node_flag_tiles_of_geometry_tiles,
      [](const wuv_database_core::sql_value::Row& row) -> wuv::Result<NodeFlagTile> {
        return geometry_tile::to_companion_tile<NodeFlagTile>(
            WUV_TRY(versions::read_companion_tile(row)));
      },
      connection);
}

} // namespace wuv_database::versioning::node_flag_tile
