// Statements that read commits, rewrite a texture record and change a grid record, with the
// readers of commit rows and of a grid record's stored property alignment. Builders only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/stored_records.hpp"

namespace wuv_database::statements::commits {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;
using wuv_database_core::sql_value::Row;
using wuv_geometry::stored_records::StoredPropAlignment;

using Key = std::int64_t;

// A row of `commits`; committed_by is absent once the committing user has been removed.
struct Commit {
  Key id = 0;
  std::string commit_message;
  wuv::Timestamp created_at;
  std::optional<std::int32_t> committed_by;
  friend bool operator==(const Commit&, const Commit&) = default;
};
WUV_TEXT_RECORD(Commit, id, commit_message, created_at, committed_by)

// commits.id, commits.commit_message, commits.created_at, commits.committed_by: no binds.
Fragment commit_select_list();
// Reads the four columns of commit_select_list() from the start of `row`.
wuv::Result<Commit> read_commit(const Row& row);

// The commit that made each version of the geometry, once per version, unordered.
// Binds: geometry id. Cacheable.
SelectQuery commits_of_geometry(Key geometry_id);
// Binds: commit id, limit 1. Cacheable.
SelectQuery commit_by_id(Key commit_id);
// Deletes the commit (its versions go with it by the cascading reference). Binds: commit id.
DeleteQuery delete_commit(Key commit_id);
// Sets commit_message; an empty message is stored as empty text, never as NULL. Binds: the
// message, the commit id. Never cached.
UpdateQuery set_commit_message(Key commit_id, std::string_view message);
// The four version columns of the versions the commit made, unordered. Binds: commit id.
SelectQuery versions_of_commit(Key commit_id);

// Rewrites geom_id, tex_tile_size, original_file_name, tex_tile of the texture `texture.id`.
// Binds in that order, then the id. Never cached.
UpdateQuery rewrite_texture(const records::Texture& texture);

// Binds: the element size (a SmallInt null when absent), the geometry id. Never cached.
UpdateQuery set_region_flags_element_size(Key geometry_id, std::optional<std::int16_t> size);

// Upper bound first, in the text and the binds: upper, lower, geometry id. Never cached.
UpdateQuery set_grid_bounds(Key geometry_id, Key lower_bound_point, Key upper_bound_point);

// grid_geometries.prop_alignment at `column`: NULL is no alignment, 0 and 1 the two stored
// alignments; any other number is logged and fails the row with an error carrying it.
wuv::Result<std::optional<StoredPropAlignment>> read_prop_alignment(const Row& row,
                                                                    std::size_t column);

} // namespace wuv_database::statements::commits
