// The whole-row select lists that many metadata statements share (versions, textures,
// bounding_boxes, geometries with their subgeometry link, feature classes with owner,
// reference system and coordinate system) and the readers that turn a row of each into its
// record. A reader starts at column `first`, so a list may sit anywhere in a wider select.
// Lists bind nothing and never change a statement's cache decision. Any thread.
#pragma once

#include <cstddef>

#include "wuv/report.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::select_lists {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql_value::Row;

inline constexpr std::size_t kVersionColumns = 4;
inline constexpr std::size_t kTextureColumns = 5;
inline constexpr std::size_t kBoundingBoxColumns = 13;
inline constexpr std::size_t kGeometryColumns = 12;
inline constexpr std::size_t kFeatureClassColumns = 29;

// versions.id, versions.created_at, versions.geometry_id, versions.commit_id
Fragment version_select_list();
// textures.id, textures.geom_id, textures.tex_tile_size, textures.original_file_name,
// textures.tex_tile
Fragment texture_select_list();
// bounding_boxes.id, then o1 … o3, u1 … u3, v1 … v3, w1 … w3
Fragment bounding_box_select_list();
// The eleven columns of geometries, then subgeometry_versions.parent_geometry_id: the source
// must left-outer-join subgeometry_versions.
Fragment geometry_select_list();
// feature_classes.id, name, geometry_type, the four users columns, the five srs columns, the
// thirteen coordinate_system_descriptions columns, then feature_classes.tags, is_protected,
// crs_code_type, crs_code_name. The source joins the owner, srs (outer) and the description.
Fragment feature_class_select_list();

wuv::Result<helper::Version> read_version(const Row& row, std::size_t first = 0);
wuv::Result<records::Texture> read_texture(const Row& row, std::size_t first = 0);
wuv::Result<records::BoundingBox> read_bounding_box(const Row& row, std::size_t first = 0);
// subgeometry_of is empty for a main geometry; next_point_index empty when never set.
wuv::Result<records::InternalGeometry> read_internal_geometry(const Row& row,
                                                              std::size_t first = 0);
// srs is empty when its five columns are NULL.
wuv::Result<records::FeatureClassDescription> read_feature_class_description(
    const Row& row, std::size_t first = 0);

// Pieces of the feature class reader, for statements that select one group alone (the owner
// group is users::user_select_list() / users::read_user).
wuv::Result<std::optional<records::SRS>> read_optional_srs(const Row& row, std::size_t first = 0);
wuv::Result<records::CoordinateSystemDescription> read_coordinate_system(const Row& row,
                                                                         std::size_t first = 0);
// The packed tag column: one tag code per byte from the lowest, empty (0) bytes skipped. A byte
// that names no tag logs an ERROR event and fails with InvalidEnumValueError.
wuv::Result<records::FeatureClassTags> tags_from_code(std::int64_t packed);
// The stored reference-system type 0 to 2; any other code logs an ERROR event and fails with
// InvalidEnumValueError.
wuv::Result<records::SrsType> srs_type_from_code(std::int16_t code);

} // namespace wuv_database::statements::select_lists
