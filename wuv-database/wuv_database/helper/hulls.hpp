// The records of stored concave hulls (`geometry_hulls`, at most one per geometry version):
// existence tests, lookups, removal of one version's hull, and the assembly of a hull with
// its geometry and version. Plain functions on the caller's connection, run inside the
// caller's database work on the thread that holds the connection; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_database/helper.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/stored_records.hpp"

namespace wuv_database::helper {

// How the hull file is encoded (stored codes 1 to 5; any other stored code fails the row).
using BackendType = wuv_geometry::stored_records::TileBackend;

// The storage kind of a stored code of a tile or hull row; any other code logs an ERROR event
// carrying it (target wuv_database::versioning) and fails the row.
wuv::Result<BackendType> backend_type_from_code(std::int64_t code);

// One `geometry_hulls` row, fields in column order.
struct GeometryHullRow {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t version_id = 0;
  BackendType backend = BackendType::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t file_size = 0;
  std::string file_name;
  friend bool operator==(const GeometryHullRow&, const GeometryHullRow&) = default;
};
WUV_TEXT_RECORD(GeometryHullRow, id, geometry_id, version_id, backend, created_at, file_size,
                file_name)
// A `geometry_hulls` row in its column order.
wuv::Result<GeometryHullRow> read_hull_row(const wuv_database_core::sql_value::Row& row);

// One `versions` row.
struct Version {
  std::int64_t id = 0;
  wuv::Timestamp created_at{};
  std::int64_t geometry_id = 0;
  std::int64_t commit_id = 0;
  friend bool operator==(const Version&, const Version&) = default;
};
WUV_TEXT_RECORD(Version, id, created_at, geometry_id, commit_id)

// One `geometries` row. `geometry_type` is the stored code.
struct StoredGeometry {
  std::int64_t id = 0;
  std::string name;
  std::int16_t geometry_type = 0;
  wuv::Timestamp created_at{};
  wuv::Timestamp updated_at{};
  std::int64_t bbox = 0;
  std::int64_t feature_class = 0;
  double origin_u = 0;
  double origin_v = 0;
  double origin_w = 0;
  std::optional<std::int64_t> next_point_index;
  friend bool operator==(const StoredGeometry&, const StoredGeometry&) = default;
};
WUV_TEXT_RECORD(StoredGeometry, id, name, geometry_type, created_at, updated_at, bbox,
                feature_class, origin_u, origin_v, origin_w, next_point_index)

// The geometry of a hull: its row and its box row.
struct HullGeometry {
  StoredGeometry geom;
  BoundingBoxRow bbox;
  friend bool operator==(const HullGeometry&, const HullGeometry&) = default;
};
WUV_TEXT_RECORD(HullGeometry, geom, bbox)

// A hull with the geometry and version it belongs to (the row's two ids are theirs).
struct GeometryHull {
  std::int64_t id = 0;
  BackendType backend = BackendType::UncompressedCapnp;
  wuv::Timestamp created_at{};
  std::int64_t file_size = 0;
  std::string file_name;
  HullGeometry geometry;
  Version version;
  BoundingBox bbox{};
};
WUV_TEXT_RECORD(GeometryHull, id, backend, created_at, file_size, file_name, geometry, version,
                bbox)

// Whether the geometry version has a hull row.
wuv::Result<bool> exists(std::int64_t geometry_id, std::int64_t version_id,
                         DatabaseConnection& connection);
// Whether the geometry's latest version (the highest `versions.id` of the geometry) has a
// hull row; false for a geometry without versions.
wuv::Result<bool> exists_for_latest(std::int64_t geometry_id, DatabaseConnection& connection);
// The newest hull row of the version, or none.
wuv::Result<std::optional<GeometryHullRow>> get_by_geometry_and_version(
    std::int64_t geometry_id, std::int64_t version_id, DatabaseConnection& connection);
// Every hull row of the geometry, in the order the database delivers them.
wuv::Result<std::vector<GeometryHullRow>> get_by_geometry_id(std::int64_t geometry_id,
                                                             DatabaseConnection& connection);
// The main geometries (no subgeometries) of the feature class whose latest version has a
// hull, in database order.
wuv::Result<std::vector<std::int64_t>> get_geom_ids_for_latest_versions_in_fc(
    std::int64_t feature_class_id, DatabaseConnection& connection);
// The hull with its geometry and version, read in one transaction level. A geometry that is
// missing breaches a foreign key and panics; a missing version fails with NotFound.
wuv::Result<GeometryHull> from(GeometryHullRow row, DatabaseConnection& connection);

// Deletes the row with `row.id` (nothing else of the row is used); the count of deleted rows.
// A failure is logged once at ERROR with the field `error`.
wuv::Result<std::uint64_t> delete_hull(const GeometryHullRow& row, DatabaseConnection& connection);
// Removes the hull row of a geometry version in one transaction: reads it (NotFound when
// there is none) and deletes it by id. 1, or 0 when a concurrent removal took it first.
wuv::Result<std::uint64_t> remove_hull_of_version(std::int64_t geometry_id,
                                                  std::int64_t version_id,
                                                  DatabaseConnection& connection);

namespace detail {
// The statements, for tests of their text.
wuv_database_core::sql::SelectQuery exists_query(std::int64_t geometry_id, std::int64_t version_id);
wuv_database_core::sql::SelectQuery exists_for_latest_query(std::int64_t geometry_id);
wuv_database_core::sql::SelectQuery hull_of_version_query(std::int64_t geometry_id,
                                                          std::int64_t version_id);
wuv::Result<wuv_database_core::sql_value::Statement> latest_hull_geometries_statement(
    std::int64_t feature_class_id, wuv_database_core::sql_value::Dialect dialect);
} // namespace detail

} // namespace wuv_database::helper
