// Texture records: lookups, rewrite, and the transactional step of an image replacement.
#include "wuv_database/core/texture.hpp"

#include <span>
#include <string_view>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/commits.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/versions.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::core::texture {

namespace {

inline constexpr std::string_view kLogTarget = "wuv_database::core::texture";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace select_lists = statements::select_lists;
using schema::table_def;

wuv::Result<std::vector<Texture>> read_all(const std::vector<sv::Row>& rows) {
  std::vector<Texture> textures;
  textures.reserve(rows.size());
  for (const sv::Row& row : rows) textures.push_back(WUV_TRY(select_lists::read_texture(row)));
  return textures;
}

} // namespace

wuv::Result<std::optional<Texture>> get_for_geometry(std::int64_t geometry_id,
                                                     DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::texture::get_for_geometry").entered();
  const sql::SelectQuery query =
      sql::select(select_lists::texture_select_list())
          .from(sql::table(table_def("textures")))
          .where(sql::eq(sql::column(table_def("textures"), "geom_id"), geometry_id))
          .first();
  const std::vector<sv::Row> rows =
      WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
  if (rows.empty()) return std::nullopt;
  return WUV_TRY(select_lists::read_texture(rows.front()));
}

wuv::Result<std::vector<Texture>> get_for_geometries(const std::vector<std::int64_t>& geometry_ids,
                                                     DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::texture::get_for_geometries").entered();
  return statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(geometry_ids),
      [&](std::span<const std::int64_t> chunk) -> wuv::Result<std::vector<Texture>> {
        const auto query = statements::versions::textures_of_geometries(
            std::vector<std::int64_t>(chunk.begin(), chunk.end()));
        return read_all(WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect())))));
      });
}

wuv::Result<Texture> update(const Texture& current, std::int64_t new_size,
                            std::string new_original_file_name, std::string new_tex_tile,
                            DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::texture::update").entered();
  Texture updated = current;
  updated.tex_tile_size = new_size;
  updated.original_file_name = std::move(new_original_file_name);
  updated.tex_tile = std::move(new_tex_tile);
  const sv::Statement statement =
      WUV_TRY(sql::render(statements::commits::rewrite_texture(updated), connection.dialect()));
  // No row changed (the record went away meanwhile) is no failure.
  WUV_TRY(connection.execute(statement));
  return updated;
}

wuv::Result<ReplacedTexture> replace(const TextureReplacement& replacement,
                                     DatabaseConnection& connection) {
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<ReplacedTexture> {
    Texture texture = WUV_TRY(update(replacement.current, replacement.new_size,
                                     replacement.new_original_file_name, replacement.new_tex_tile, c));
    return ReplacedTexture{std::move(texture), replacement.current.tex_tile};
  });
}

} // namespace wuv_database::core::texture
