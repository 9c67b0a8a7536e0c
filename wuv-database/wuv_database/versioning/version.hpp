// Which version of a geometry a read works on: the newest, a given one (also for a
// subgeometry, whose versions are those of its main geometry), the newest at a commit, and the
// newest of many geometries at once. Read-only functions on the caller's connection, run
// inside the caller's database work on the thread that holds the connection; no state.
#pragma once

#include <cstdint>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::versioning::version {

using wuv_database_core::connection::DatabaseConnection;
// One `versions` row: id, created_at, geometry_id (the main geometry), commit_id.
using helper::Version;

// The version with the highest id of the geometry. None: "Record not found" (NotFound).
wuv::Result<Version> get_latest_for_geometry(std::int64_t geometry_id,
                                             DatabaseConnection& connection);

// The version `version_id` if it belongs to the geometry; for a subgeometry, if it belongs to
// the main geometry recorded for it in `subgeometry_versions`. Otherwise "Record not found".
wuv::Result<Version> get_specific_for_geometry(const records::InternalGeometry& geometry,
                                               std::int64_t version_id,
                                               DatabaseConnection& connection);

// The version with the highest id of the geometry among those whose commit id is not above
// `commit_id`. None: "Record not found".
wuv::Result<Version> get_latest_for_geometry_since_commit(std::int64_t geometry_id,
                                                          std::int64_t commit_id,
                                                          DatabaseConnection& connection);

// The newest version id of each geometry (`geom.id`), in input order, repeats kept. A geometry
// without versions fails the whole call with "No entry in versions table for this geometry".
// One statement per 900 geometries; an empty list sends none.
wuv::Result<std::vector<std::int64_t>> get_latest_version_id_for_geometries(
    const std::vector<records::DbGeometry>& geometries, DatabaseConnection& connection);

} // namespace wuv_database::versioning::version
