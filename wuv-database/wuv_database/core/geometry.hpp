// The records of stored geometries (a `geometries` row with its feature class, box row and
// texture) and the operations that read, create and name them: one filtered loader over a fixed
// join that every geometry read goes through, the lookups by key, by feature class, by level of
// detail and by model-tree link, and the creation of a main geometry with its first version.
// Free functions on the caller's connection, called inside its database work on the thread that
// holds the connection; none opens a connection or keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_geometry/common/attribute_name.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::geometry {

inline constexpr std::string_view kLogTarget = "wuv_database::core::geometry";

using records::BoundingBox;
using records::DbGeometry;
using records::FeatureClassDescription;
using records::GeometryType;
using records::InternalGeometry;
using records::Texture;
using helper::Version;
using wuv_database_core::connection::DatabaseConnection;

using GeometryId = std::int64_t;

// One attribute value of a geometry with the classified name of its attribute (the value
// module's NamedAttributeValue).
using AttributeName = wuv_geometry::common::attribute_name::AttributeName;
using AttributeData = wuv_geometry::types::TypedAttributeValue;

// A loaded geometry paired with its attribute values, as the load paths of the geometry store
// hand them on.
struct DbGeometryWithAttributes {
  DbGeometry geom;
  std::vector<std::pair<AttributeName, AttributeData>> attributes;
};
WUV_TEXT_RECORD(DbGeometryWithAttributes, geom, attributes)

// ---- Filtered loading ------------------------------------------------------------------------

// A partial select over the fixed geometry join (geometry, subgeometry link, feature class with
// reference system, coordinate system and owner, box row, texture): its condition, order and
// row limit count; its select list and source are always replaced by the loader's own. Start
// from geometry_filter() and add `.where(...)`, `.order_by(...)`, `.limit(...)`.
using GeometryFilter = wuv_database_core::sql::SelectQuery;

// The bare fixed join, without condition, order or limit.
GeometryFilter geometry_filter();

// A row of the loader's select list (the 59 columns of the fixed join) as its record; the
// stored geometry type and tags decode strictly (InvalidEnumValueError on an unknown code).
wuv::Result<DbGeometry> read_db_geometry(const wuv_database_core::sql_value::Row& row);

// One DbGeometry per joined row, in the filter's order, else the database's. A subgeometry
// linked to several versions of its parent comes back once per link row. A filter that asks
// for DISTINCT or GROUP BY is refused (it would not yield one record per joined row). A row
// that fails to decode (an unknown stored geometry type or tag) fails the whole load.
wuv::Result<std::vector<DbGeometry>> load_with_filter(const GeometryFilter& filter,
                                                      DatabaseConnection& connection);

// ---- Lookups ---------------------------------------------------------------------------------

// The geometry, or nothing. Of several joined rows (a subgeometry linked to several versions
// of its parent) the last is kept.
wuv::Result<std::optional<DbGeometry>> get_by_id(GeometryId id, DatabaseConnection& connection);

// The geometries of the ids, one statement per 900 ids, chunk results in chunk order; unknown
// ids contribute nothing. An empty list runs nothing.
wuv::Result<std::vector<DbGeometry>> load_by_ids(const std::vector<GeometryId>& ids,
                                                 DatabaseConnection& connection);

// The geometry's version with the highest id, or nothing.
wuv::Result<std::optional<Version>> get_latest_version_for_id(GeometryId id,
                                                              DatabaseConnection& connection);

// The geometry and the subgeometries linked to its newest version, highest id first (so the
// main geometry is last). Fails with DatabaseError GeometryNotFound when nothing matches.
wuv::Result<std::vector<DbGeometry>> get_with_subgeometries_by_id(GeometryId id,
                                                                  DatabaseConnection& connection);

// The parts of a main geometry (one record per link row), of one version when given; nothing
// for a geometry that is itself a part (no statement runs) or that has no parts.
wuv::Result<std::optional<std::vector<DbGeometry>>> get_subgeometries(
    const DbGeometry& geometry, DatabaseConnection& connection,
    std::optional<std::int64_t> version_id = std::nullopt);

// The main geometries of the feature class (only its id is used).
wuv::Result<std::vector<DbGeometry>> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& connection);

// The geometries linked as level-of-detail children of the parent.
wuv::Result<std::vector<DbGeometry>> get_lod_children(GeometryId parent_id,
                                                      DatabaseConnection& connection);

// The main geometries of the feature classes that the user may read and that a model-tree
// node link names as a geometry; ordered by 900-id slices of the user's readable main
// geometries. An empty class list still runs the readability statement and returns nothing.
wuv::Result<std::vector<DbGeometry>> get_linked_for_fcs(
    const std::vector<std::int64_t>& feature_class_ids, std::int32_t user_id,
    DatabaseConnection& connection);

// A sub-feature kind of a geometry: the parent geometry's id and the stored value of a
// current part's "m_subfeature_kind" attribute.
using SubfeatureKindEntry = std::pair<GeometryId, AttributeData>;

// For each geometry, in input order, the distinct sub-feature kinds of the parts linked to its
// newest version (texts in byte order; one statement per 900 geometries). A geometry given
// twice in one 900-slice gets its kinds at its last position and an empty list before.
wuv::Result<std::vector<std::vector<SubfeatureKindEntry>>> get_subfeature_kinds_for_geometries(
    const std::vector<DbGeometry>& geometries, DatabaseConnection& connection);

// ---- Creation and naming ---------------------------------------------------------------------

// The origin of a new geometry.
struct Origin {
  double u = 0.0;
  double v = 0.0;
  double w = 0.0;
};
WUV_TEXT_RECORD(Origin, u, v, w)

// A new main geometry as stored, and its first version.
struct CreatedGeometry {
  InternalGeometry geom;
  Version version;
};
WUV_TEXT_RECORD(CreatedGeometry, geom, version)

// Records a main geometry (no subgeometry link) with its first version for the commit and
// writes its name as the version's "oname" value under the feature class's owner, all in one
// transaction level of its own (a savepoint inside the caller's). Any failure leaves nothing.
wuv::Result<CreatedGeometry> create_and_insert_main(std::string_view name,
                                                    GeometryType geometry_type, Origin origin,
                                                    std::int64_t bounding_box_id,
                                                    const FeatureClassDescription& feature_class,
                                                    std::int64_t commit_id,
                                                    DatabaseConnection& connection);

// The names of all geometries of the feature class (parts included, not made distinct).
wuv::Result<std::vector<std::string>> get_all_names(const FeatureClassDescription& feature_class,
                                                    DatabaseConnection& connection);

// `wanted`, or `wanted` + "_" + a counter when a geometry of the class already has that name.
// Nothing is reserved: a racing insert of the same name still fails on the unique constraint.
wuv::Result<std::string> get_unique_name(std::string_view wanted,
                                         const FeatureClassDescription& feature_class,
                                         DatabaseConnection& connection);

// Writes the name (the row's current one when `new_name` is empty) into the row and as the
// version's "oname" value. A part, or a new name equal to the stored one, writes nothing.
wuv::Result<void> rename(const InternalGeometry& geometry,
                         const FeatureClassDescription& feature_class,
                         std::optional<std::string> new_name, DatabaseConnection& connection,
                         const Version& version);

} // namespace wuv_database::core::geometry
