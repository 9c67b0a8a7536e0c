// Texture records of textured geometries (rows of `textures`, at most one per geometry): where
// the image file lies in the tile store, its size and the client's file name. Lookups, the
// in-place rewrite of a record, and the database step of replacing a texture image, which
// rewrites the record in one transaction and only then lets the old image file go. Free
// functions on the caller's connection; any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::texture {

using records::Texture;
using wuv_database_core::connection::DatabaseConnection;

// The texture of the geometry; nothing when it has none (also for an id of no geometry).
wuv::Result<std::optional<Texture>> get_for_geometry(std::int64_t geometry_id,
                                                     DatabaseConnection& connection);

// The textures of the listed geometries, read 900 ids per statement, joined in list-chunk
// order; geometries without a texture add nothing. An empty list sends nothing.
wuv::Result<std::vector<Texture>> get_for_geometries(const std::vector<std::int64_t>& geometry_ids,
                                                     DatabaseConnection& connection);

// Rewrites the record `current.id` with the new file values (id and geom_id kept; all four
// columns written) and returns the new record. A record deleted meanwhile changes no row and
// still succeeds.
wuv::Result<Texture> update(const Texture& current, std::int64_t new_size,
                            std::string new_original_file_name, std::string new_tex_tile,
                            DatabaseConnection& connection);

// What a pending image replacement brings to the database step: the record as read before the
// new image was written, and the values of the already written new image file.
struct TextureReplacement {
  Texture current;
  std::int64_t new_size = 0;
  std::string new_original_file_name;
  std::string new_tex_tile;
};
WUV_TEXT_RECORD(TextureReplacement, current, new_size, new_original_file_name, new_tex_tile)

// A committed replacement: the stored record, and the object path of the replaced image, which
// is now an orphan to remove.
struct ReplacedTexture {
  Texture texture;
  std::string replaced_tex_tile;
};
WUV_TEXT_RECORD(ReplacedTexture, texture, replaced_tex_tile)

// Runs `update` as one transaction level (a savepoint inside an open transaction). A failed
// begin, update or commit is returned (a failed rollback's error replaces the update's unless
// the transaction state is already broken) and names no file to remove.
wuv::Result<ReplacedTexture> replace(const TextureReplacement& replacement,
                                     DatabaseConnection& connection);

// The storage layer's pending replacement: it hands out its values and, when told a path to
// remove, removes that object once released; released without one, it only aborts an
// unfinished upload (a completed new file whose record was never written stays in the store).
template <class P>
concept PendingTextureReplacement = requires(const P& pending, P& target, std::string path) {
  { pending.replacement() } -> std::convertible_to<TextureReplacement>;
  target.set_path_to_remove(std::move(path));
};

// The database closure of the texture update stream: takes the pending replacement over, runs
// `replace`, and only after a commit marks the replaced image for removal. The pending object
// is released when this returns, whatever the outcome.
template <PendingTextureReplacement P>
wuv::Result<Texture> run_texture_update(P pending, DatabaseConnection& connection) {
  wuv::Result<ReplacedTexture> replaced = replace(pending.replacement(), connection);
  if (!replaced) return std::unexpected(std::move(replaced).error());
  pending.set_path_to_remove(std::move(replaced->replaced_tex_tile));
  return std::move(replaced->texture);
}

} // namespace wuv_database::core::texture
