// The statements that read geometry records (the geometry row with its subgeometry link,
// feature class, owner, reference and coordinate systems, box and texture) and the smaller
// geometry statements: visible main geometry ids, sub-feature kind values of subgeometries,
// split faces, the grid select lists and the pieces that geometry tile selects, origin updates
// and grid inserts are built from. Each function only builds; the caller renders and runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::geometries {

using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql_value::Row;

using Key = std::int64_t;
using UserId = std::int32_t;

inline constexpr std::string_view kLogTarget = "wuv_database::statements::geometries";

// The attribute whose values name the sub-feature kind of a subgeometry.
inline constexpr std::string_view kSubfeatureKindAttribute = "m_subfeature_kind";

// ---- Pieces of the geometry tile selects and the origin update ---------------------------

// ((geometry_tiles.geometry_id = ?) AND (geometry_tiles.version_id = ?)): the condition the
// tile selects and the tile copy write after " WHERE ". binds: geometry, version.
Fragment tile_rows_of_version(Key geometry_id, Key version_id);
// One origin coordinate of the origin update's SET list, bound as Double.
Fragment origin_coordinate(double coordinate);

// ---- Geometry records ----------------------------------------------------------------------

// The 59 columns a DbGeometry is read from, eight of them aliased so that equal column names
// of the joined tables stay apart.
Fragment record_select_list();
// The geometry joined with its subgeometry link and texture (outer), its feature class with
// owner, coordinate system and (outer) reference system, and its bounding box.
Fragment record_source();
// SELECT record list FROM record source: the start every record load composes from.
SelectQuery records();

// binds: geometry.
SelectQuery record_by_id(Key geometry_id);
// The main geometries of a feature class. binds: feature class.
SelectQuery records_of_feature_class(Key feature_class_id);
// The subgeometries of a main geometry, at one version when given. binds: parent[, version].
SelectQuery subgeometry_records(Key parent_geometry_id, std::optional<Key> version_id);
// The geometry and its subgeometries at the geometry's newest version, newest id first.
// binds: geometry, geometry, geometry, limit 1.
SelectQuery record_with_subgeometries(Key geometry_id);
// The level-of-detail children. binds: parent.
SelectQuery level_of_detail_children(Key parent_geometry_id);
// Main geometries of the feature classes among one chunk of candidate ids that are linked
// into the model tree. binds: the classes, the candidates, target type 1 (SmallInt).
SelectQuery linked_records_of_feature_classes(const std::vector<Key>& feature_class_ids,
                                              const std::vector<Key>& candidate_ids);
// binds: the ids of one chunk.
SelectQuery records_by_ids(const std::vector<Key>& geometry_ids);
SelectQuery all_main_records();
// Main voxets and s-grids. binds: 4, 6 (SmallInt).
SelectQuery main_grid_records();
// Geometries just inserted, found by their boxes, ascending box id. binds: the box ids.
SelectQuery records_by_bounding_boxes(const std::vector<Key>& bounding_box_ids);

// ---- Names ---------------------------------------------------------------------------------

// geometries.name of every geometry of the class, parts included. binds: class.
SelectQuery names_of_feature_class(Key feature_class_id);
// The distinct names of the class that match the LIKE pattern. binds: pattern, class.
SelectQuery names_like(std::string pattern, Key feature_class_id);
// The stored name of one geometry. binds: geometry, limit 1.
SelectQuery stored_name(Key geometry_id);

// The geometry type of a stored code. Any other code logs an ERROR event (field `value`) and
// fails with InvalidEnumValueError ("Invalid enum value {code}"); a code beyond 16 bits fails
// with a message of the same text.
wuv::Result<records::GeometryType> geometry_type_from_code(std::int64_t code);
// A row of record_select_list().
wuv::Result<records::DbGeometry> read_record(const Row& row);

// ---- Ids, sub-feature kinds, split faces, grids --------------------------------------------

// Ids of the main geometries whose feature class `user_id` may see: through a right of level
// Reader, Modeler or Admin for the user or one of the user's groups, by owning it, or through
// a group mapped to its owner. binds: 2, 4, 8 (SmallInt), the user five times (Integer).
SelectQuery visible_main_geometry_ids(UserId user_id);
// (parent geometry id, stored value) of the sub-feature kind attribute of each subgeometry at
// its parent's newest version. binds: the parents of one chunk, limit 1, the attribute name.
SelectQuery subfeature_kind_values(const std::vector<Key>& parent_geometry_ids);
// binds: geometry, version.
SelectQuery split_faces_of_version(Key geometry_id, Key version_id);

// The 18 columns of a grid geometry row and the four of a grid point, in read order.
Fragment grid_geometry_select_list();
Fragment grid_point_select_list();

// A nullable 16-bit column value of the grid inserts: a SmallInt, or a SmallInt NULL.
Fragment optional_small_int(std::optional<std::int16_t> value);

wuv::Result<records::SplitFace> read_split_face(const Row& row);
wuv::Result<records::GridPoint> read_grid_point(const Row& row);

} // namespace wuv_database::statements::geometries
