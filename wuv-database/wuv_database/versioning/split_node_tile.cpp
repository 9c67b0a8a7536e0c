#include "wuv_database/versioning/split_node_tile.hpp"

namespace wuv_database::versioning::split_node_tile {

wuv::Result<std::vector<SplitNodeTile>> get_by_geometry_tiles(const std::vector<GeometryTile>& tiles,
                                                             DatabaseConnection& connection) {
  namespace versions = statements::versions;
  return geometry_tile::detail::load_by_ids<SplitNodeTile>(
      geometry_tile::detail::ids_of(tiles), &versions::split_node_tiles_of_geometry_tiles,
      [](const wuv_database_core::sql_value::Row& row) -> wuv::Result<SplitNodeTile> {
        return geometry_tile::to_companion_tile<SplitNodeTile>(
            WUV_TRY(versions::read_companion_tile(row)));
      },
      connection);
}

} // namespace wuv_database::versioning::split_node_tile
