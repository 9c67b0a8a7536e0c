#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_database/versioning/helper.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::versioning::geometry_tile {

namespace {

constexpr std::string_view kLogTarget = "wuv_database::versioning::geometry_tile";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace versions = statements::versions;
using sv::Bind;
using sv::SqlValue;

template <class T>
std::optional<Bind> opt(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return Bind{SqlValue{*v}};
}
// Logs show the kind's name, the column gets its number.
Bind backend_bind(TileBackend backend) {
  return statements::enum_binds::bind(backend, SqlValue{static_cast<std::int16_t>(backend)});
}


} // namespace

wuv::Result<std::string> required_file_name(const std::optional<std::string>& name) {
  if (!name) return std::unexpected(helper::unexpected_null());
  return *name;
}

GeometryTile to_geometry_tile(const versions::GeometryTileRow& r) {
  GeometryTile t{r.file.id,         r.file.filename, r.file.filesize, r.file.backend,
                 r.file.created_at, r.version_id,    r.bbox,          r.geometry_id,
                 std::nullopt};
  if (r.grid_lower_x && r.grid_lower_y && r.grid_lower_z && r.grid_upper_x && r.grid_upper_y &&
      r.grid_upper_z)
    t.tile_grid_bounds = GridBound{{*r.grid_lower_x, *r.grid_lower_y, *r.grid_lower_z},
                                   {*r.grid_upper_x, *r.grid_upper_y, *r.grid_upper_z}};
  return t;
}

wuv::Result<PropertyTile> to_property_tile(const versions::PropertyTileRow& r) {
  return PropertyTile{r.file.id,         WUV_TRY(required_file_name(r.file.filename)),
                      r.file.filesize,   r.file.backend,
                      r.file.created_at, r.geometry_tile_id,
                      r.property_id};
}

wuv::Result<SplitFaceTile> to_split_face_tile(const versions::SplitFaceTileRow& r) {
  return SplitFaceTile{r.file.id,         WUV_TRY(required_file_name(r.file.filename)),
                       r.file.filesize,   r.file.backend,
                       r.file.created_at, r.split_face_id,
                       r.geometry_tile_id};
}

namespace detail {
std::vector<std::int64_t> ids_of(const std::vector<GeometryTile>& tiles) {
  std::vector<std::int64_t> ids;
  ids.reserve(tiles.size());
  for (const GeometryTile& t : tiles) ids.push_back(t.id);
  return ids;
}
} // namespace detail

wuv::Result<std::vector<GeometryTile>> get_geometry_tiles_for_geometry_ids(
    const std::vector<std::int64_t>& geometry_ids, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_geometry_tiles_for_geometry_ids").entered();
  return detail::load_by_ids<GeometryTile>(
      geometry_ids, &versions::geometry_tiles_of_geometries,
      [](const sv::Row& row) -> wuv::Result<GeometryTile> {
        return to_geometry_tile(WUV_TRY(versions::read_geometry_tile(row)));
      },
      connection);
}

wuv::Result<std::vector<ElevationTile>> get_elevation_tiles_by_geometry_tiles(
    const std::vector<GeometryTile>& tiles, DatabaseConnection& connection) {
  return detail::load_by_ids<ElevationTile>(
      detail::ids_of(tiles), &versions::elevation_tiles_of_geometry_tiles,
      [](const sv::Row& row) -> wuv::Result<ElevationTile> {
        return to_companion_tile<ElevationTile>(WUV_TRY(versions::read_companion_tile(row)));
      },
      connection);
}

wuv::Result<std::vector<SplitFaceTile>> get_split_face_tiles_by_geometry_tiles(
    const std::vector<GeometryTile>& tiles, DatabaseConnection& connection) {
  return detail::load_by_ids<SplitFaceTile>(
      detail::ids_of(tiles), &versions::split_face_tiles_of_geometry_tiles,
      [](const sv::Row& row) -> wuv::Result<SplitFaceTile> {
        return to_split_face_tile(WUV_TRY(versions::read_split_face_tile(row)));
      },
      connection);
}

wuv::Result<GeometryTile> insert_geometry_tile(const NewGeometryTile& tile,
                                               DatabaseConnection& connection) {
  std::optional<std::int64_t> grid[6];
  if (tile.tile_grid_bounds) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      grid[axis] = tile.tile_grid_bounds->lower[axis];
      grid[3 + axis] = tile.tile_grid_bounds->upper[axis];
    }
  }
  const auto query = sql::insert_into(schema::table_def("geometry_tiles"))
                         .optional("filename", opt(tile.filename))
                         .optional("filesize", opt(tile.filesize))
                         .required("backend", backend_bind(tile.backend))
                         .optional("created_at", opt(tile.created_at))
                         .required("version_id", Bind{SqlValue{tile.version_id}})
                         .required("bbox", Bind{SqlValue{tile.bbox}})
                         .required("geometry_id", Bind{SqlValue{tile.geometry_id}})
                         .optional("grid_lower_x", opt(grid[0]))
                         .optional("grid_lower_y", opt(grid[1]))
                         .optional("grid_lower_z", opt(grid[2]))
                         .optional("grid_upper_x", opt(grid[3]))
                         .optional("grid_upper_y", opt(grid[4]))
                         .optional("grid_upper_z", opt(grid[5]))
                         .returning_row();
  const auto row = WUV_TRY(wuv_database::helper::inserts::insert_returning(connection, query));
  return to_geometry_tile(WUV_TRY(versions::read_geometry_tile(row)));
}

wuv::Result<records::GridPoint> insert_grid_point(const NewGridPoint& point,
                                                  DatabaseConnection& connection) {
  const auto query = sql::insert_into(schema::table_def("grid_points"))
                         .required("c1", Bind{SqlValue{point.c1}})
                         .required("c2", Bind{SqlValue{point.c2}})
                         .required("c3", Bind{SqlValue{point.c3}})
                         .returning_row();
  const auto row = WUV_TRY(wuv_database::helper::inserts::insert_returning(connection, query));
  return statements::geometries::read_grid_point(row);
}

wuv::Result<wuv_database::helper::GeometryHullRow> insert_geometry_hull(
    const NewGeometryHull& hull, DatabaseConnection& connection) {
  std::optional<Bind> backend;
  if (hull.backend) backend = backend_bind(*hull.backend);
  const auto query = sql::insert_into(schema::table_def("geometry_hulls"))
                         .optional("geometry_id", opt(hull.geometry_id))
                         .optional("version_id", opt(hull.version_id))
                         .optional("backend", std::move(backend))
                         .optional("created_at", opt(hull.created_at))
                         .optional("file_size", opt(hull.file_size))
                         .optional("file_name", opt(hull.file_name))
                         .returning_row();
  return wuv_database::helper::read_hull_row(WUV_TRY(wuv_database::helper::inserts::insert_returning(connection, query)));
}

} // namespace wuv_database::versioning::geometry_tile
