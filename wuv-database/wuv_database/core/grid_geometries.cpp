#include "wuv_database/core/grid_geometries.hpp"

#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/voxet_region_names.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/statements.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/geometries.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/passes.hpp"

namespace wuv_database::core::grid_geometries {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Fragment;
using sql::SelectQuery;
using sv::SqlValue;

namespace {

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

wuv::Report out_of_range(std::size_t column, std::int64_t value) {
  return wuv::Report(sv::DbError{sv::DbErrorKind::Other, "",
                                 fmt::format("column {} holds {} out of range", column, value),
                                 {}});
}

wuv::Result<std::optional<std::int16_t>> opt_small_at(const sv::Row& row, std::size_t column) {
  const auto stored = WUV_TRY(sv::opt_int_at(row, column));
  if (!stored) return std::nullopt;
  if (*stored < std::numeric_limits<std::int16_t>::min() ||
      *stored > std::numeric_limits<std::int16_t>::max())
    return std::unexpected(out_of_range(column, *stored));
  return static_cast<std::int16_t>(*stored);
}

wuv::Result<std::optional<PropAlignment>> prop_alignment_at(const sv::Row& row,
                                                            std::size_t column) {
  const auto stored = WUV_TRY(opt_small_at(row, column));
  if (!stored) return std::nullopt;
  if (*stored == 0) return PropAlignment::Point;
  if (*stored == 1) return PropAlignment::Cell;
  WUV_ERROR("Invalid value for prop_alignment found: {}", *stored).field("value", *stored);
  return std::unexpected(wuv::Report(wuv_geometry::enums::InvalidEnumValueError{*stored}));
}

template <class T>
wuv::Result<std::vector<T>> load_all(DatabaseConnection& connection, const Fragment& statement,
                                     wuv::Result<T> (*read)(const sv::Row&)) {
  const auto rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(rendered));
  std::vector<T> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(read(row)));
  return out;
}

wuv::Result<std::vector<GridGeometry>> grids_of_chunk(DatabaseConnection& connection,
                                                      std::span<const std::int64_t> chunk) {
  return load_all<GridGeometry>(
      connection, detail::for_geometries_query({chunk.begin(), chunk.end()}), read_grid_geometry);
}

wuv::Report constraint_breach() {
  return error::report(error::InternalDatabaseError{"This is ensured by database constraints"});
}

wuv_geometryhelper::types::bounding_box::Vec3 divided(
    const wuv_geometryhelper::types::bounding_box::Vec3& edge, double count) {
  return {edge.u / count, edge.v / count, edge.w / count};
}

double index_count(std::int64_t lower, std::int64_t upper) {
  // The difference of two int64 values fits uint64 exactly; the count is then a double.
  const std::uint64_t extent = upper >= lower
                                   ? static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower)
                                   : static_cast<std::uint64_t>(lower) - static_cast<std::uint64_t>(upper);
  return static_cast<double>(extent);
}

} // namespace

wuv::Result<GridGeometry> read_grid_geometry(const sv::Row& row) {
  GridGeometry g;
  g.id = WUV_TRY(sv::int_at(row, 0));
  g.geometry_id = WUV_TRY(sv::int_at(row, 1));
  g.lower_bound = WUV_TRY(sv::int_at(row, 2));
  g.upper_bound = WUV_TRY(sv::int_at(row, 3));
  g.region_flags_esize = WUV_TRY(opt_small_at(row, 4));
  g.axis_u_c1 = WUV_TRY(sv::double_at(row, 5));
  g.axis_u_c2 = WUV_TRY(sv::double_at(row, 6));
  g.axis_u_c3 = WUV_TRY(sv::double_at(row, 7));
  g.axis_v_c1 = WUV_TRY(sv::double_at(row, 8));
  g.axis_v_c2 = WUV_TRY(sv::double_at(row, 9));
  g.axis_v_c3 = WUV_TRY(sv::double_at(row, 10));
  g.axis_w_c1 = WUV_TRY(sv::double_at(row, 11));
  g.axis_w_c2 = WUV_TRY(sv::double_at(row, 12));
  g.axis_w_c3 = WUV_TRY(sv::double_at(row, 13));
  g.node_flags_esize = WUV_TRY(opt_small_at(row, 14));
  g.prop_alignment = WUV_TRY(prop_alignment_at(row, 15));
  g.region_flags_offset = WUV_TRY(opt_small_at(row, 16));
  g.region_flags_bit_length = WUV_TRY(opt_small_at(row, 17));
  return g;
}

namespace detail {

SelectQuery by_geometry_query(std::int64_t geometry_id) {
  return schema::statements::grid_geometry_of_geometry_or_subgeometry(geometry_id, geometry_id);
}

SelectQuery for_geometries_query(const std::vector<std::int64_t>& ids) {
  return sql::select(statements::geometries::grid_geometry_select_list())
      .from(sql::table(schema::table_def("grid_geometries")))
      .where(sql::in_list(col("grid_geometries", "geometry_id"),
                          std::vector<SqlValue>(ids.begin(), ids.end())));
}

SelectQuery bound_query(const GridGeometry& grid) {
  return schema::statements::grid_points_by_keys({grid.lower_bound, grid.upper_bound});
}

SelectQuery node_flag_esize_query(std::int64_t geometry_id) {
  const Fragment parent = col("subgeometry_versions", "parent_geometry_id");
  const SelectQuery candidates =
      sql::select(col("geometries", "id"))
          .from(sql::left_outer_join(
              sql::table(schema::table_def("geometries")),
              sql::table(schema::table_def("subgeometry_versions")),
              sql::eq(col("geometries", "id"), col("subgeometry_versions", "subgeometry_id"))))
          .where(sql::or_(sql::eq(col("subgeometry_versions", "parent_geometry_id"),
                                  SqlValue{geometry_id}),
                          sql::and_(sql::is_null(parent),
                                    sql::eq(col("geometries", "id"), SqlValue{geometry_id}))));
  return sql::select(col("grid_geometries", "node_flags_esize"))
      .from(sql::table(schema::table_def("grid_geometries")))
      .where(sql::in_select(col("grid_geometries", "geometry_id"), candidates))
      .first();
}

} // namespace detail

wuv::Result<std::optional<GridGeometry>> get_by_geometry(DatabaseConnection& connection,
                                                         const DbGeometry& geometry) {
  const auto span = WUV_INFO_SPAN("get_by_geometry").entered();
  const auto grids = WUV_TRY(load_all<GridGeometry>(
      connection, detail::by_geometry_query(geometry.geom.id), read_grid_geometry));
  if (grids.empty()) return std::nullopt;
  return grids.front();
}

wuv::Result<std::vector<GridGeometry>> get_for_geometries(
    DatabaseConnection& connection, const std::vector<std::int64_t>& geometry_ids) {
  const auto span = WUV_INFO_SPAN("get_for_geometries").entered();
  return statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(geometry_ids),
      [&](std::span<const std::int64_t> chunk) { return grids_of_chunk(connection, chunk); });
}

wuv::Result<std::pair<GridPoint, GridPoint>> get_bound(DatabaseConnection& connection,
                                                       const GridGeometry& grid) {
  const auto span = WUV_INFO_SPAN("get_bound").entered();
  const auto points = WUV_TRY(load_all<GridPoint>(connection, detail::bound_query(grid),
                                                  statements::geometries::read_grid_point));
  if (points.size() != 2) return std::unexpected(constraint_breach());
  if (points[0].id == grid.upper_bound && points[1].id == grid.lower_bound)
    return std::pair{points[1], points[0]};
  if (points[0].id == grid.lower_bound && points[1].id == grid.upper_bound)
    return std::pair{points[0], points[1]};
  return std::unexpected(constraint_breach());
}

wuv::Result<GridPlacement> get_grid_placement(DatabaseConnection& connection,
                                              const GridGeometry& grid,
                                              const DbGeometry& geometry,
                                              PassManagers pass_managers) {
  const auto [lower, upper] = WUV_TRY(get_bound(connection, grid));
  const records::BoundingBox& row = geometry.bbox;
  GridPlacement placement;
  placement.bbox = {{row.o1, row.o2, row.o3},
                    {row.u1, row.u2, row.u3},
                    {row.v1, row.v2, row.v3},
                    {row.w1, row.w2, row.w3}};
  placement.origin = {geometry.geom.origin_u, geometry.geom.origin_v, geometry.geom.origin_w};
  for (const wuv_geometry::passes::PassManager& manager : pass_managers) {
    WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(manager, placement.bbox));
    WUV_TRY(manager.single_point_pass->apply(placement.origin));
    std::array<double, 1> x{placement.origin.x}, y{placement.origin.y}, z{placement.origin.z};
    WUV_TRY(manager.batch_point_pass->apply(x, y, z));
    placement.origin = {x[0], y[0], z[0]};
  }
  placement.bound = {{lower.c1, lower.c2, lower.c3}, {upper.c1, upper.c2, upper.c3}};
  placement.orientation = {divided(placement.bbox.u, index_count(lower.c1, upper.c1)),
                           divided(placement.bbox.v, index_count(lower.c2, upper.c2)),
                           divided(placement.bbox.w, index_count(lower.c3, upper.c3))};
  return placement;
}

wuv::Result<MainGridExtras> get_main_grid_extras(const DbGeometry& geometry,
                                                 const std::optional<Version>& version,
                                                 DatabaseConnection& connection) {
  using records::GeometryType;
  MainGridExtras extras;
  const std::int64_t id = geometry.geom.id;
  switch (geometry.geom.geometry_type) {
  case GeometryType::Voxet:
    extras.region_flags =
        WUV_TRY(core::voxet_region_names::region_flags_by_voxet_id(id, connection));
    return extras;
  case GeometryType::SGrid: {
    if (!version)
      return std::unexpected(
          wuv::Report::message("Cannot retrieve split faces for a geometry with no version."));
    extras.split_faces = WUV_TRY(load_all<SplitFace>(
        connection, statements::geometries::split_faces_of_version(id, version->id),
        statements::geometries::read_split_face));
    extras.region_flags =
        WUV_TRY(core::voxet_region_names::region_flags_by_voxet_id(id, connection));
    const auto statement =
        WUV_TRY(sql::render(detail::node_flag_esize_query(id), connection.dialect()));
    const auto row = WUV_TRY(connection.load_one(statement));
    extras.node_flag_esize = WUV_TRY(opt_small_at(row, 0));
    return extras;
  }
  default:
    return extras;
  }
}

} // namespace wuv_database::core::grid_geometries
