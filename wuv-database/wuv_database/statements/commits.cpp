#include "wuv_database/statements/commits.hpp"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/select_lists.hpp"

namespace wuv_database::statements::commits {
namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::grid_geometries";

using sql::Bind;
using sql::SqlValue;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

} // namespace

Fragment commit_select_list() {
  return sql::select_list({col("commits", "id"), col("commits", "commit_message"),
                           col("commits", "created_at"), col("commits", "committed_by")});
}

wuv::Result<Commit> read_commit(const Row& row) {
  Commit c;
  c.id = WUV_TRY(sv::int_at(row, 0));
  c.commit_message = WUV_TRY(sv::text_at(row, 1));
  c.created_at = WUV_TRY(sv::timestamp_at(row, 2));
  const auto user = WUV_TRY(sv::opt_int_at(row, 3));
  if (user) {
    if (*user < std::numeric_limits<std::int32_t>::min() ||
        *user > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(wuv::Report::message(
          fmt::format("The user id {} of commit {} is out of range", *user, c.id)));
    }
    c.committed_by = static_cast<std::int32_t>(*user);
  }
  return c;
}

SelectQuery commits_of_geometry(Key geometry_id) {
  return sql::select(commit_select_list())
      .from(sql::inner_join(sql::table(schema::table_def("versions")),
                            sql::table(schema::table_def("commits")),
                            sql::eq(col("versions", "commit_id"), col("commits", "id"))))
      .where(sql::eq(col("versions", "geometry_id"), SqlValue{geometry_id}));
}

SelectQuery commit_by_id(Key commit_id) {
  return sql::select(commit_select_list())
      .from(sql::table(schema::table_def("commits")))
      .where(sql::eq(col("commits", "id"), SqlValue{commit_id}))
      .first();
}

DeleteQuery delete_commit(Key commit_id) {
  return sql::delete_from(schema::table_def("commits"))
      .where(sql::eq(col("commits", "id"), SqlValue{commit_id}));
}

UpdateQuery set_commit_message(Key commit_id, std::string_view message) {
  // The column is NOT NULL and a message is stored as given, the empty one included.
  Bind text{SqlValue{std::string(message)}};
  text.keep_empty = true;
  return sql::update(schema::table_def("commits"))
      .set(col("commits", "commit_message"), sql::value(std::move(text)))
      .where(sql::eq(col("commits", "id"), SqlValue{commit_id}));
}

SelectQuery versions_of_commit(Key commit_id) {
  return sql::select(select_lists::version_select_list())
      .from(sql::table(schema::table_def("versions")))
      .where(sql::eq(col("versions", "commit_id"), SqlValue{commit_id}));
}

UpdateQuery rewrite_texture(const records::Texture& texture) {
  return sql::update(schema::table_def("textures"))
      .set(col("textures", "geom_id"), SqlValue{texture.geom_id})
      .set(col("textures", "tex_tile_size"), SqlValue{texture.tex_tile_size})
      .set(col("textures", "original_file_name"), SqlValue{texture.original_file_name})
      .set(col("textures", "tex_tile"), SqlValue{texture.tex_tile})
      .where(sql::eq(col("textures", "id"), SqlValue{texture.id}));
}

UpdateQuery set_region_flags_element_size(Key geometry_id, std::optional<std::int16_t> size) {
  const auto esize = col("grid_geometries", "region_flags_esize");
  return sql::update(schema::table_def("grid_geometries"))
      .set(esize, size ? SqlValue{*size} : SqlValue{sv::Null{sv::SqlType::SmallInt}})
      .where(sql::eq(col("grid_geometries", "geometry_id"), SqlValue{geometry_id}));
}

UpdateQuery set_grid_bounds(Key geometry_id, Key lower_bound_point, Key upper_bound_point) {
  return sql::update(schema::table_def("grid_geometries"))
      .set(col("grid_geometries", "upper_bound"), SqlValue{upper_bound_point})
      .set(col("grid_geometries", "lower_bound"), SqlValue{lower_bound_point})
      .where(sql::eq(col("grid_geometries", "geometry_id"), SqlValue{geometry_id}));
}

wuv::Result<std::optional<StoredPropAlignment>> read_prop_alignment(const Row& row,
                                                                    std::size_t column) {
  const auto stored = WUV_TRY(sv::opt_int_at(row, column));
  if (!stored) return std::nullopt;
  switch (*stored) {
  case 0:
    return StoredPropAlignment::Point;
  case 1:
    return StoredPropAlignment::Cell;
  default:
    break;
  }
  WUV_ERROR("Invalid property alignment stored").field("value", *stored);
  return std::unexpected(
      wuv::Report::message(fmt::format("Invalid property alignment {} stored", *stored)));
}

} // namespace wuv_database::statements::commits
