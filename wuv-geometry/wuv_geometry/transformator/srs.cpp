#include "wuv_geometry/transformator/srs.hpp"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include <cpl_error.h>
#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "wuv/trace.hpp"

namespace wuv_geometry::transformator::srs {

using transformation::GdalError;
using transformation::GdalNullPointer;
using transformation::OgrMethodError;
using transformation::OwnedSpatialRef;
using transformation::SrsError;
namespace params = wuv_geometryhelper::types::srs_params;

namespace {

wuv::Report ogr_failure(std::string_view function, OGRErr code) {
  return wuv::Report(GdalError{OgrMethodError{std::string(function), static_cast<int>(code)}});
}

// Takes GDAL's last message of this thread and resets the error state.
wuv::Report null_pointer_failure(std::string_view function) {
  std::string msg = CPLGetLastErrorMsg();
  CPLErrorReset();
  return wuv::Report(GdalError{GdalNullPointer{std::string(function), std::move(msg)}});
}

// GDAL reads C strings: a NUL inside would silently cut the definition short.
wuv::Result<void> refuse_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(wuv::Report(SrsError{"FfiNulError"}));
  return {};
}

wuv::Result<OwnedSpatialRef> empty_spatial_ref() {
  OwnedSpatialRef srs(OSRNewSpatialReference(nullptr));
  if (!srs) return std::unexpected(null_pointer_failure("OSRNewSpatialReference"));
  return srs;
}

struct FilterRef {
  const SrsParams& filter;
  const StoredSrs& feature_class_srs;
  const SrsById& srs_by_id;

  // Nothing when the filter means the feature class's own system.
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::Current&) const {
    return std::nullopt;
  }
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::DbId& db_id) const {
    if (db_id.code == feature_class_srs.id) return std::nullopt;
    if (db_id.code < std::numeric_limits<std::int32_t>::min() ||
        db_id.code > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(wuv::Report::message("Srs not found"));
    const StoredSrs stored =
        WUV_TRY(load_srs_by_id(static_cast<std::int32_t>(db_id.code), srs_by_id));
    return WUV_TRY(spatial_ref_from_stored(stored));
  }
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::EsriWkt& esri) const {
    WUV_TRY(refuse_nul(esri.text));
    OwnedSpatialRef srs = WUV_TRY(empty_spatial_ref());
    std::array<char*, 2> lines = {const_cast<char*>(esri.text.c_str()), nullptr};
    if (const OGRErr err = OSRImportFromESRI(srs.get(), lines.data()); err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRImportFromESRI", err));
    return srs;
  }
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::Wkt& wkt) const {
    WUV_TRY(refuse_nul(wkt.text));
    OwnedSpatialRef srs(OSRNewSpatialReference(wkt.text.c_str()));
    if (!srs) return std::unexpected(null_pointer_failure("OSRNewSpatialReference"));
    return srs;
  }
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::Proj4& proj4) const {
    WUV_TRY(refuse_nul(proj4.text));
    OwnedSpatialRef srs = WUV_TRY(empty_spatial_ref());
    if (const OGRErr err = OSRImportFromProj4(srs.get(), proj4.text.c_str()); err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRImportFromProj4", err));
    return srs;
  }
  wuv::Result<std::optional<OwnedSpatialRef>> operator()(const params::Epsg& epsg) const {
    OwnedSpatialRef srs = WUV_TRY(empty_spatial_ref());
    if (const OGRErr err = OSRImportFromEPSG(srs.get(), epsg.code); err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRImportFromEPSG", err));
    return srs;
  }
};

StoredSrs stored_from_cache(const wuv_helper::gdal_helper::ProjSrsCache& cache,
                            const wuv_helper::gdal_helper::ProjSrs& entry) {
  const auto index = static_cast<std::size_t>(&entry - cache.proj_srs.data());
  std::int32_t id = std::numeric_limits<std::int32_t>::min();
  for (const auto& [entry_id, entry_index] : cache.lookup_by_id)
    if (entry_index == index) id = entry_id;
  return StoredSrs{id, SrsRecord{entry.name, entry.code_type, entry.code, entry.proj4_param}};
}

} // namespace

ProjSrsByCode proj_srs_by_code(const wuv_helper::gdal_helper::ProjSrsCache& cache) {
  return [&cache](std::string_view code_type,
                  std::string_view code_name) -> std::optional<StoredSrs> {
    const auto* entry = cache.find_by_code(code_type, code_name);
    if (!entry) return std::nullopt;
    return stored_from_cache(cache, *entry);
  };
}

SrsById srs_by_id(const wuv_helper::gdal_helper::ProjSrsCache& cache, SrsById table) {
  return [&cache, table = std::move(table)](
             std::int32_t id) -> wuv::Result<std::optional<StoredSrs>> {
    if (id >= 0) {
      if (!table) return std::nullopt;
      return table(id);
    }
    const auto* entry = cache.find_by_id(id);
    if (!entry)
      return std::unexpected(wuv::Report::message(
          fmt::format("Could not find default srs provided by proj db with id {}", id)));
    return stored_from_cache(cache, *entry);
  };
}

wuv::Result<StoredSrs> resolve_srs(const FeatureClassSrs& feature_class,
                                   const ProjSrsByCode& proj_srs) {
  if (feature_class.srs) return *feature_class.srs;
  if (proj_srs) {
    if (std::optional<StoredSrs> found =
            proj_srs(feature_class.crs_code_type, feature_class.crs_code_name))
      return *std::move(found);
  }
  return std::unexpected(wuv::Report::message("Could not find srs in WUV or proj databases."));
}

wuv::Result<StoredSrs> load_srs_by_id(std::int32_t id, const SrsById& srs_by_id) {
  if (!srs_by_id) return std::unexpected(wuv::Report::message("Srs not found"));
  wuv::Result<std::optional<StoredSrs>> loaded = srs_by_id(id);
  if (!loaded) return std::unexpected(std::move(loaded).error().context("Error getting srs"));
  if (!*loaded) return std::unexpected(wuv::Report::message("Srs not found"));
  return **std::move(loaded);
}

wuv::Result<OwnedSpatialRef> spatial_ref_from_stored(const StoredSrs& srs) {
  // The PROJ.4 text defines a user record; the projection database's defaults (negative ids)
  // go by their authority even when they carry one.
  const bool by_proj4 = srs.record.proj4_param.has_value() && srs.id >= 0;
  const transformation::SrsDefinition definition{
      srs.record.name, srs.record.code_type, srs.record.code_name,
      by_proj4 ? srs.record.proj4_param : std::nullopt, by_proj4 ? 0 : -1};
  return transformation::spatial_ref_from_definition(definition);
}

wuv::Result<std::optional<std::shared_ptr<GdalTransformation>>> from_filter(
    const SrsParams& filter, const FeatureClassSrs& feature_class, bool incoming,
    const ProjSrsByCode& proj_srs, const SrsById& srs_by_id) {
  const StoredSrs class_srs = WUV_TRY(resolve_srs(feature_class, proj_srs));
  auto span = WUV_INFO_SPAN("from_filter").entered();

  std::optional<OwnedSpatialRef> filter_ref =
      WUV_TRY(std::visit(FilterRef{filter, class_srs, srs_by_id}, filter.variant));
  if (!filter_ref) return std::nullopt;

  const bool authority_compliant =
      filter.axis_mapping == params::AxisMapping::AuthorityCompliant;
  OSRSetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(filter_ref->get()),
                            authority_compliant ? OAMS_AUTHORITY_COMPLIANT
                                                : OAMS_TRADITIONAL_GIS_ORDER);

  // A failure here releases the filter's reference with the unwinding of filter_ref.
  OwnedSpatialRef class_ref = WUV_TRY(spatial_ref_from_stored(class_srs));
  std::shared_ptr<GdalTransformation> result =
      incoming ? WUV_TRY(GdalTransformation::create(std::move(*filter_ref), std::move(class_ref),
                                                    feature_class.temporal_z_axis))
               : WUV_TRY(GdalTransformation::create(std::move(class_ref), std::move(*filter_ref),
                                                    feature_class.temporal_z_axis));
  return result;
}

wuv::Result<std::shared_ptr<GdalTransformation>> transformation_between(StoredSrs source,
                                                                        StoredSrs target,
                                                                        bool temporal_z_axis) {
  OwnedSpatialRef source_ref = WUV_TRY(spatial_ref_from_stored(source));
  OwnedSpatialRef target_ref = WUV_TRY(spatial_ref_from_stored(target));
  return GdalTransformation::create(std::move(source_ref), std::move(target_ref),
                                    temporal_z_axis);
}

} // namespace wuv_geometry::transformator::srs
