// The coordinate transformation between the reference system a request (or a stored query
// filter) asks for and the one a feature class stores its geometries in, and between two
// stored reference-system records. The stored records are reached through lookups that the
// caller hands in, bound to its own database work. Free functions; any thread, but GDAL must
// have been set up (wuv_helper::gdal_helper::setup_gdal).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/transformation.hpp"
#include "wuv_geometryhelper/types/srs_params.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_geometry::transformator::srs {

inline constexpr std::string_view kLogTarget = "wuv_geometry::transformator::srs";

using transformation::GdalTransformation;
using transformation::SrsRecord;
using wuv_geometryhelper::types::srs_params::SrsParams;

// A row of the `srs` table with its id; negative ids name the default systems of the
// projection database.
struct StoredSrs {
  std::int32_t id = 0;
  SrsRecord record;
};

// What a transformation needs of a feature class's record: its own reference-system record
// if it has one, else the authority and code to find it by, and whether its third axis is time.
struct FeatureClassSrs {
  std::optional<StoredSrs> srs;
  std::string crs_code_type;
  std::string crs_code_name;
  bool temporal_z_axis = false;
};

// The projection database's systems, read once: the entry for an authority and code.
using ProjSrsByCode =
    std::function<std::optional<StoredSrs>(std::string_view code_type, std::string_view code_name)>;
// A record by id through the caller's connection: the projection database's defaults for a
// negative id, the `srs` table otherwise; no record, or the database's failure.
using SrsById = std::function<wuv::Result<std::optional<StoredSrs>>(std::int32_t id)>;

// The lookups over the projection database's systems. An entry without an id of its own
// (neither OGC:CRS84 nor EPSG) gets the smallest 32-bit id, so that it goes by its authority.
ProjSrsByCode proj_srs_by_code(const wuv_helper::gdal_helper::ProjSrsCache& cache);
// A negative id from the cache ("Could not find default srs provided by proj db with id {id}"
// when absent), any other id from `table`.
SrsById srs_by_id(const wuv_helper::gdal_helper::ProjSrsCache& cache, SrsById table);

// The feature class's record, else the projection database's entry for its code; fails with
// "Could not find srs in WUV or proj databases." when neither exists.
wuv::Result<StoredSrs> resolve_srs(const FeatureClassSrs& feature_class,
                                   const ProjSrsByCode& proj_srs);

// "Srs not found" for no record, "Error getting srs" (around the database failure) otherwise.
wuv::Result<StoredSrs> load_srs_by_id(std::int32_t id, const SrsById& srs_by_id);

// A GDAL reference (traditional GIS axis order) from a stored record.
wuv::Result<transformation::OwnedSpatialRef> spatial_ref_from_stored(const StoredSrs& srs);

// The transformation a filter's reference system asks for against a feature class: from the
// filter's system to the feature class's when `incoming` (data arriving from a client), the
// other way otherwise. Absent when coordinates stay as they are: `Current`, or a `DbId` equal
// to the feature class's record id (no lookup by id is made then). Only the filter's reference
// follows `axis_mapping`. A definition text holding a NUL byte fails with "FfiNulError";
// a `DbId` outside 32 bits names no record ("Srs not found").
wuv::Result<std::optional<std::shared_ptr<GdalTransformation>>> from_filter(
    const SrsParams& filter, const FeatureClassSrs& feature_class, bool incoming,
    const ProjSrsByCode& proj_srs, const SrsById& srs_by_id);

// From `source`'s system to `target`'s, both in traditional GIS axis order.
wuv::Result<std::shared_ptr<GdalTransformation>> transformation_between(StoredSrs source,
                                                                        StoredSrs target,
                                                                        bool temporal_z_axis);

} // namespace wuv_geometry::transformator::srs
