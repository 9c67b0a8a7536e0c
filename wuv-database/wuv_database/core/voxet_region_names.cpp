// Region names and flag layout of grid geometries.
#include "wuv_database/core/voxet_region_names.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database_core/insert.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::voxet_region_names {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::voxet_region_names";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace region_flags = wuv_geometry::grids::region_flags;
using schema::table_def;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

struct StoredName {
  std::string region_name;
  std::int64_t position = 0;
};

// The geometry and its sub-geometries (of any version).
sql::SelectQuery grid_and_subgeometries(std::int64_t geometry_id) {
  const sql::Column id = col("geometries", "id");
  return sql::select(sql::select_list({id}))
      .from(sql::left_outer_join(sql::table(table_def("geometries")),
                                 sql::table(table_def("subgeometry_versions")),
                                 sql::eq(id, col("subgeometry_versions", "subgeometry_id"))))
      .where(sql::or_(sql::eq(col("subgeometry_versions", "parent_geometry_id"), geometry_id),
                      sql::eq(id, geometry_id)));
}

sql::SelectQuery names_of_grid(std::int64_t geometry_id) {
  const auto& t = table_def("voxet_region_names");
  return sql::select(sql::all_columns(t))
      .from(sql::table(t))
      .where(sql::eq(col("voxet_region_names", "voxet_id"), geometry_id));
}

sql::SelectQuery layout_of_grid(std::int64_t geometry_id) {
  return sql::select(sql::select_list({col("grid_geometries", "region_flags_esize"),
                                       col("grid_geometries", "region_flags_offset"),
                                       col("grid_geometries", "region_flags_bit_length")}))
      .from(sql::table(table_def("grid_geometries")))
      .where(sql::in_select(col("grid_geometries", "geometry_id"),
                            grid_and_subgeometries(geometry_id)))
      .first();
}

wuv::Report layout_error(std::string message) { return wuv::Report::message(std::move(message)); }

// Layout numbers and positions are stored as small non-negative integers; a negative one
// would turn into a huge unsigned size, so it is refused instead.
wuv::Result<std::uint64_t> non_negative(std::int64_t value, std::string_view what) {
  if (value < 0)
    return std::unexpected(layout_error(fmt::format("The stored {} {} is negative", what, value)));
  return static_cast<std::uint64_t>(value);
}

} // namespace

wuv::Result<std::optional<RegionFlags>> region_flags_by_voxet_id(std::int64_t geometry_id,
                                                                 DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::voxet_region_names::region_flags_by_voxet_id")
          .entered();
  const sv::Statement names_statement =
      WUV_TRY(sql::render(names_of_grid(geometry_id), connection.dialect()));
  // id, region_name, voxet_id, position
  std::vector<StoredName> names;
  for (const sv::Row& row : WUV_TRY(connection.load(names_statement)))
    names.push_back(StoredName{WUV_TRY(sv::text_at(row, 1)), WUV_TRY(sv::int_at(row, 3))});
  if (names.empty()) return std::nullopt;

  const sv::Statement layout_statement =
      WUV_TRY(sql::render(layout_of_grid(geometry_id), connection.dialect()));
  const sv::Row layout = WUV_TRY(connection.load_one(layout_statement));
  const std::optional<std::int64_t> esize = WUV_TRY(sv::opt_int_at(layout, 0));
  const std::optional<std::int64_t> offset = WUV_TRY(sv::opt_int_at(layout, 1));
  const std::optional<std::int64_t> bit_length = WUV_TRY(sv::opt_int_at(layout, 2));
  if (!esize) return std::unexpected(layout_error("Voxet has region flags but the size is empty."));

  RegionFlags flags;
  flags.flag_esize = WUV_TRY(non_negative(*esize, "region flag size"));
  flags.flag_offset = WUV_TRY(non_negative(offset.value_or(0), "region flag offset"));
  // Records written before the bit length was stored use the whole element.
  flags.flag_bit_length =
      WUV_TRY(non_negative(bit_length.value_or(8 * *esize), "region flag bit length"));
  WUV_TRY(region_flags::check_layout(flags.flag_esize, flags.flag_offset, 0));

  std::stable_sort(names.begin(), names.end(), [](const StoredName& a, const StoredName& b) {
    return a.position < b.position;
  });
  flags.regions.reserve(names.size());
  for (StoredName& name : names) {
    const std::uint64_t position = WUV_TRY(non_negative(name.position, "region position"));
    flags.regions.push_back(region_flags::Region{position, std::move(name.region_name)});
  }
  return flags;
}

namespace {

// A layout value or position as stored: 0..32767, refused otherwise rather than cut to 16 bits.
wuv::Result<std::int16_t> stored_small(std::uint64_t value, std::string_view what) {
  if (value > kMaxStoredLayoutValue)
    return std::unexpected(layout_error(
        fmt::format("The {} {} is larger than the largest storable value {}", what, value,
                    kMaxStoredLayoutValue)));
  return static_cast<std::int16_t>(value);
}

wuv::Result<void> run_statement(const sql::Fragment& statement, DatabaseConnection& connection) {
  WUV_TRY(connection.execute(WUV_TRY(sql::render(statement, connection.dialect()))));
  return {};
}

} // namespace

wuv::Result<std::vector<NewVoxetRegionName>> new_names_from(const RegionFlags& flags,
                                                            std::int64_t voxet_id) {
  std::vector<NewVoxetRegionName> names;
  names.reserve(flags.regions.size());
  for (const region_flags::Region& region : flags.regions)
    names.push_back(NewVoxetRegionName{region.region_name, voxet_id,
                                       WUV_TRY(stored_small(region.position, "region position"))});
  return names;
}

wuv::Result<void> insert_or_update_list(std::vector<NewVoxetRegionName> names,
                                        std::int64_t voxet_id, const RegionFlags& flags,
                                        DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::core::voxet_region_names::insert_or_update_list").entered();
  const std::int16_t esize = WUV_TRY(stored_small(flags.flag_esize, "region flag size"));
  const std::int16_t offset = WUV_TRY(stored_small(flags.flag_offset, "region flag offset"));
  const std::int16_t bit_length =
      WUV_TRY(stored_small(flags.flag_bit_length, "region flag bit length"));

  const auto& names_table = table_def("voxet_region_names");
  WUV_TRY(run_statement(
      sql::delete_from(names_table).where(sql::eq(col("voxet_region_names", "voxet_id"), voxet_id)),
      connection));

  const auto& grids = table_def("grid_geometries");
  if (names.empty()) {
    // Only the size marks a grid without region flags; its own record alone is touched.
    return run_statement(
        sql::update(grids)
            .set(col("grid_geometries", "region_flags_esize"), sv::SqlValue(sv::Null{sv::SqlType::SmallInt}))
            .where(sql::eq(col("grid_geometries", "geometry_id"), voxet_id)),
        connection);
  }
  WUV_TRY(run_statement(
      sql::update(grids)
          .set(col("grid_geometries", "region_flags_esize"), sv::SqlValue(esize))
          .set(col("grid_geometries", "region_flags_offset"), sv::SqlValue(offset))
          .set(col("grid_geometries", "region_flags_bit_length"), sv::SqlValue(bit_length))
          .where(sql::in_select(col("grid_geometries", "geometry_id"),
                                grid_and_subgeometries(voxet_id))),
      connection));

  const sv::Dialect dialect = connection.dialect();
  return wuv_database_core::connection::insert_in_chunks(
      connection, names, 3, [&](const NewVoxetRegionName& name) {
        return sql::render(sql::insert_into(names_table)
                               .optional("region_name", sv::Bind{sv::SqlValue(name.region_name)})
                               .optional("voxet_id", sv::Bind{sv::SqlValue(name.voxet_id)})
                               .optional("position", sv::Bind{sv::SqlValue(name.position)}),
                           dialect);
      });
}

} // namespace wuv_database::core::voxet_region_names
