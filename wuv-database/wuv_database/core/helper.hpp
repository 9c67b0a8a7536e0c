// The spatial reference system records and coordinate system descriptions of the metadata
// database: custom systems are rows of `srs` (ids 1 and up), the defaults come from the
// projection database's table built at start-up (negative ids: -1 OGC:CRS84, -n EPSG:n). The
// reads run synchronously on the caller's connection; the default table is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::helper {

using records::CoordinateSystemDescription;
using records::SRS;
using records::SrsType;
using wuv_database_core::connection::DatabaseConnection;
using wuv_helper::gdal_helper::ProjSrs;
using wuv_helper::gdal_helper::ProjSrsCache;

// The id of a default system: -1 for OGC:CRS84, else minus its code when that is a positive
// 32-bit decimal; none otherwise.
std::optional<std::int32_t> proj_srs_id(const ProjSrs& proj) noexcept;
// A default system as a record with that id; the projection type is dropped. A code without
// an id breaks the default table's invariant and panics with "issue parsing srs
// {code_type}:{code}"; try_srs_from_proj fails with that text instead.
SRS srs_from_proj(ProjSrs proj);
wuv::Result<SRS> try_srs_from_proj(ProjSrs proj);

// A negative id from the default table (fails with "Could not find default srs provided by
// proj db with id {id}" when it names none, without reading the database); any other id from
// `srs`, nothing when there is no such row.
wuv::Result<std::optional<SRS>> get_srs_by_id(std::int32_t id, const ProjSrsCache& proj_srs,
                                              DatabaseConnection& conn);

// The `srs` row with that code, else the default with that code; "Could not find SRS code in
// WUV or proj databases." when neither exists ("issue parsing srs …" for a default whose code
// gives no id).
wuv::Result<SRS> get_by_code_type_and_name(const std::string& code_type,
                                           const std::string& code_name,
                                           const ProjSrsCache& proj_srs,
                                           DatabaseConnection& conn);

// Every default system that has an id and every `srs` row, a row replacing the default with
// its code. The order of the list is not defined.
wuv::Result<std::vector<SRS>> all(const ProjSrsCache& proj_srs, DatabaseConnection& conn);

// The system of the feature class the geometry belongs to: its `srs` row, else the default
// for its code columns ("Could not find srs in WUV or proj databases." when none). An unknown
// geometry fails with the database layer's not-found error.
wuv::Result<SRS> get_by_geom_id(std::int64_t geometry_id, const ProjSrsCache& proj_srs,
                                DatabaseConnection& conn);

// One coordinate system description by id; nothing when there is no such row.
wuv::Result<std::optional<CoordinateSystemDescription>> get_by_id(std::int32_t id,
                                                                  DatabaseConnection& conn);

// ---- Statements and row decoding (exposed for the feature class reads and the tests) ----

// srs.id, srs.name, srs.proj4_param, srs.code_type, srs.code_name
wuv_database_core::sql::Fragment srs_select_list();
// The thirteen coordinate_system_descriptions columns in record order.
wuv_database_core::sql::Fragment coordinate_system_select_list();

// Binds: id, limit 1.
wuv_database_core::sql::SelectQuery srs_by_id_query(std::int32_t id);
// Binds: code type, code name, limit 1.
wuv_database_core::sql::SelectQuery srs_by_code_query(const std::string& code_type,
                                                      const std::string& code_name);
// Every row, unordered.
wuv_database_core::sql::SelectQuery all_srs_query();
// Binds: id, limit 1.
wuv_database_core::sql::SelectQuery coordinate_system_by_id_query(std::int32_t id);
// The feature class description (its whole select list) of the geometry; binds: geometry id,
// limit 1.
wuv_database_core::sql::SelectQuery feature_class_of_geometry_query(std::int64_t geometry_id);

// A stored srs_type code: 0 Cartesian, 1 Spherical, 2 Cylindrical; any other code logs an
// ERROR event and fails with InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<SrsType> srs_type_from_code(std::int16_t code);

wuv::Result<SRS> read_srs(const wuv_database_core::sql_value::Row& row, std::size_t first = 0);
wuv::Result<CoordinateSystemDescription> read_coordinate_system(
    const wuv_database_core::sql_value::Row& row, std::size_t first = 0);

} // namespace wuv_database::core::helper
