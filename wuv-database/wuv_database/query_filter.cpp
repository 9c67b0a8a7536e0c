#include "wuv_database/query_filter.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <ogr_srs_api.h>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/core/helper.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/user_management/checks.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/passes_polygons.hpp"
#include "wuv_geometry/transformation.hpp"
#include "wuv_geometry/transformator/srs.hpp"
#include "wuv_geometryhelper/types/polygon_buffer.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_database::query_filter {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace sql = wuv_database_core::sql;
namespace st = wuv_database::statements::query_filters;
namespace chunks = wuv_database::statements::chunks;
namespace srs = wuv_geometry::transformator::srs;
namespace params = wuv_geometryhelper::types::srs_params;
namespace sel = wuv_geometry::spatial_selection::selection;
using wuv_geometry::enums::AccessLevel;
using wuv_geometry::passes::PassManager;
using wuv_geometry::transformation::GdalTransformation;

constexpr std::string_view kColumnName = "spatial_filter";

wuv::Result<std::optional<SpatialFilter>> decode(const sv::Row& row, std::size_t column) {
  const std::optional<std::string> text = WUV_TRY(sv::opt_text_at(row, column));
  if (!text) return std::nullopt;
  return WUV_TRY(wuv_geometry::spatial_selection::read_spatial_filter(*text));
}

wuv::Result<sv::Statement> render(const sql::Fragment& statement, DatabaseConnection& conn) {
  return sql::render(statement, conn.dialect());
}

wuv::Result<std::int32_t> int32_at(const sv::Row& row, std::size_t column,
                                   std::string_view name) {
  const std::int64_t value = WUV_TRY(sv::int_at(row, column));
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(sv::field_error(
        wuv::Report::message(fmt::format("{} does not fit into 32 bits", value)), name));
  return static_cast<std::int32_t>(value);
}

wuv::Result<QueryFilter> read_filter(const sv::Row& row) {
  QueryFilter f;
  f.id = WUV_TRY(sv::int_at(row, 0));
  f.name = WUV_TRY(sv::text_at(row, 1));
  f.owner_id = WUV_TRY(int32_at(row, 2, "owner_id"));
  f.created_at = WUV_TRY(sv::timestamp_at(row, 3));
  f.updated_at = WUV_TRY(sv::timestamp_at(row, 4));
  f.attribute_filter = WUV_TRY(sv::opt_text_at(row, 5));
  f.fc_filter = WUV_TRY(sv::opt_text_at(row, 6));
  f.spatial_filter = WUV_TRY(spatial_filter_at(row, 7));
  f.version_filter = WUV_TRY(sv::opt_text_at(row, 8));
  return f;
}

wuv::Report not_found() { return sv::record_not_found(); }

std::string ids_text(std::span<const std::int64_t> ids) {
  return fmt::format("[{}]", fmt::join(ids, ", "));
}

// ---- Reference systems ----------------------------------------------------------------------

srs::StoredSrs stored(const records::SRS& record) {
  return srs::StoredSrs{record.id, wuv_geometry::transformation::SrsRecord{
                                       record.name, record.code_type, record.code_name,
                                       record.proj4_param}};
}

bool needs_transformation(const params::SrsParams& filter, std::int32_t resolved_id) {
  if (std::holds_alternative<params::Current>(filter.variant)) return false;
  if (const auto* db_id = std::get_if<params::DbId>(&filter.variant))
    return !(db_id->code == resolved_id &&
             filter.axis_mapping == params::AxisMapping::TraditionalGisOrder);
  return true;
}

// The transformation from a filter's stored reference system (by id) to the feature class's.
// Made here rather than by srs::from_filter because a filter naming the feature class's own
// record still asks for a transformation unless it is in traditional GIS order.
wuv::Result<std::shared_ptr<GdalTransformation>> transformation_from_db_id(
    DatabaseConnection& conn, const params::SrsParams& filter, std::int64_t id,
    const srs::StoredSrs& target, bool temporal_z_axis,
    const wuv_helper::gdal_helper::ProjSrsCache& proj_srs) {
  auto span = WUV_INFO_SPAN("wuv_geometry::transformator::srs::from_filter").entered();
  if (id < std::numeric_limits<std::int32_t>::min() ||
      id > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(wuv::Report::message("Srs not found"));
  const srs::SrsById by_id =
      [&](std::int32_t srs_id) -> wuv::Result<std::optional<srs::StoredSrs>> {
    std::optional<records::SRS> found =
        WUV_TRY(core::helper::get_srs_by_id(srs_id, proj_srs, conn));
    if (!found) return std::nullopt;
    return stored(*found);
  };
  const srs::StoredSrs source = WUV_TRY(srs::load_srs_by_id(static_cast<std::int32_t>(id), by_id));
  wuv_geometry::transformation::OwnedSpatialRef source_ref =
      WUV_TRY(srs::spatial_ref_from_stored(source));
  OSRSetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(source_ref.get()),
                            filter.axis_mapping == params::AxisMapping::AuthorityCompliant
                                ? OAMS_AUTHORITY_COMPLIANT
                                : OAMS_TRADITIONAL_GIS_ORDER);
  wuv_geometry::transformation::OwnedSpatialRef target_ref =
      WUV_TRY(srs::spatial_ref_from_stored(target));
  return GdalTransformation::create(std::move(source_ref), std::move(target_ref),
                                    temporal_z_axis);
}

wuv::Result<std::shared_ptr<GdalTransformation>> transformation_for(
    DatabaseConnection& conn, const params::SrsParams& filter, const srs::StoredSrs& target,
    const FeatureClassDescription& feature_class,
    const wuv_helper::gdal_helper::ProjSrsCache& proj_srs) {
  const bool temporal = feature_class.coordinatesystem.temporal_z_axis;
  if (const auto* db_id = std::get_if<params::DbId>(&filter.variant))
    return transformation_from_db_id(conn, filter, db_id->code, target, temporal, proj_srs);
  // The definition forms (texts and EPSG codes) never name a stored record.
  const srs::FeatureClassSrs class_srs{target, feature_class.crs_code_type,
                                       feature_class.crs_code_name, temporal};
  std::optional<std::shared_ptr<GdalTransformation>> made = WUV_TRY(
      srs::from_filter(filter, class_srs, /*incoming=*/true, srs::proj_srs_by_code(proj_srs), {}));
  if (!made) return std::unexpected(wuv::Report::message("Srs not found"));
  return *std::move(made);
}

// ---- Rights --------------------------------------------------------------------------------

bool is_admin(const UserLibraryRemote& user) { return user.access_level == AccessLevel::Admin; }

} // namespace

wuv::Result<std::optional<SpatialFilter>> spatial_filter_at(const sv::Row& row,
                                                            std::size_t column) {
  auto filter = decode(row, column);
  if (!filter) return std::unexpected(sv::field_error(std::move(filter).error(), kColumnName));
  return filter;
}

// ---- Loading and listing -------------------------------------------------------------------

wuv::Result<QueryFilter> get_by_id(DatabaseConnection& conn, std::int64_t id) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::get_by_id").field("qf_id", id).entered();
  const std::vector<sv::Row> rows = WUV_TRY(conn.load(WUV_TRY(render(st::filter_by_id(id), conn))));
  if (rows.empty()) return std::unexpected(not_found());
  return read_filter(rows.front());
}

wuv::Result<std::vector<QueryFilterSummary>> get_for_user(DatabaseConnection& conn,
                                                          const UserLibraryRemote& user) {
  auto span =
      WUV_INFO_SPAN("wuv_database::query_filter::get_for_user").field("user", wuv::dbg(user)).entered();
  const std::vector<sv::Row> rows =
      WUV_TRY(conn.load(WUV_TRY(render(st::visible_to_user(user.id, is_admin(user)), conn))));
  std::vector<QueryFilterSummary> summaries;
  summaries.reserve(rows.size());
  for (const sv::Row& row : rows) summaries.push_back(WUV_TRY(st::read_summary(row)));
  return summaries;
}

wuv::Result<std::vector<std::int32_t>> get_owners_for_list(
    DatabaseConnection& conn, std::span<const std::int64_t> id_list) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::get_owners_for_list")
                  .field("id_list", ids_text(id_list))
                  .entered();
  return chunks::load_in_chunks(
      id_list,
      [&](std::span<const std::int64_t> chunk) -> wuv::Result<std::vector<std::int32_t>> {
        const std::vector<sv::Row> rows =
            WUV_TRY(conn.load(WUV_TRY(render(st::owners_of(chunk), conn))));
        std::vector<std::int32_t> owners;
        owners.reserve(rows.size());
        for (const sv::Row& row : rows) owners.push_back(WUV_TRY(int32_at(row, 0, "owner_id")));
        return owners;
      });
}

// ---- Changes -------------------------------------------------------------------------------

wuv::Result<void> delete_list(DatabaseConnection& conn, std::span<const std::int64_t> id_list) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::delete_list")
                  .field("id_list", ids_text(id_list))
                  .entered();
  for (const chunks::Chunk& chunk : chunks::chunk_ranges(id_list.size())) {
    WUV_TRY(conn.execute(
        WUV_TRY(render(st::delete_filters(id_list.subspan(chunk.offset, chunk.size)), conn))));
  }
  return {};
}

wuv::Result<void> transfer_owner(DatabaseConnection& conn, std::int32_t old_owner,
                                 std::int32_t new_owner) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::transfer_owner")
                  .field("old_owner", old_owner)
                  .field("new_owner", new_owner)
                  .entered();
  WUV_TRY(conn.execute(WUV_TRY(render(st::transfer_owner(old_owner, new_owner), conn))));
  return {};
}

wuv::Result<void> update(DatabaseConnection& conn, QueryFilter& self,
                         const NewQueryFilter& new_info) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::update")
                  .field("self", wuv::dbg(self))
                  .field("new_info", wuv::dbg(new_info))
                  .entered();
  const st::QueryFilterUpdate rewrite{new_info.name,           new_info.owner_id,
                                      new_info.updated_at,     new_info.attribute_filter,
                                      new_info.fc_filter,      new_info.spatial_filter,
                                      new_info.version_filter, self.id};
  WUV_TRY(conn.execute(WUV_TRY(render(st::rewrite(rewrite), conn))));
  self.name = new_info.name;
  self.owner_id = new_info.owner_id;
  self.updated_at = new_info.updated_at;
  self.attribute_filter = new_info.attribute_filter;
  self.fc_filter = new_info.fc_filter;
  self.spatial_filter = new_info.spatial_filter;
  self.version_filter = new_info.version_filter;
  return {};
}

wuv::Result<void> chown(DatabaseConnection& conn, const QueryFilter& self,
                        std::int32_t new_owner) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::chown")
                  .field("self", wuv::dbg(self))
                  .field("new_owner", new_owner)
                  .entered();
  WUV_TRY(conn.execute(WUV_TRY(render(st::change_owner(self.id, new_owner), conn))));
  return {};
}

// ---- Service closures ----------------------------------------------------------------------

wuv::Result<void> delete_for_caller(DatabaseConnection& conn, const UserLibraryRemote& caller,
                                    std::span<const std::int64_t> id_list) {
  if (is_admin(caller)) {
    WUV_TRY(user_management::assert_rights(caller, AccessLevel::Admin));
  } else {
    const std::vector<std::int32_t> owners = WUV_TRY(get_owners_for_list(conn, id_list));
    const bool all_own = std::ranges::all_of(owners, [&](std::int32_t o) { return o == caller.id; });
    WUV_TRY(user_management::assert_rights(caller,
                                           all_own ? AccessLevel::Modeler : AccessLevel::Admin));
  }
  return delete_list(conn, id_list);
}

wuv::Result<QueryFilter> update_for_caller(DatabaseConnection& conn,
                                           const UserLibraryRemote& caller, std::int64_t id,
                                           const NewQueryFilter& new_info) {
  QueryFilter stored = WUV_TRY(get_by_id(conn, id));
  if (caller.id != stored.owner_id)
    WUV_TRY(user_management::assert_rights(caller, AccessLevel::Modeler));
  WUV_TRY(update(conn, stored, new_info));
  return stored;
}

wuv::Result<void> chown_for_caller(DatabaseConnection& conn, const UserLibraryRemote& caller,
                                   std::int64_t id, std::int32_t new_owner) {
  const QueryFilter stored = WUV_TRY(get_by_id(conn, id));
  if (caller.id != stored.owner_id)
    WUV_TRY(user_management::assert_rights(caller, AccessLevel::Admin));
  return chown(conn, stored, new_owner);
}

// ---- Selections and lock areas -------------------------------------------------------------

wuv::Result<SpatialSelection> get_transformed_selection(
    DatabaseConnection& conn, const SpatialFilter& filter,
    const FeatureClassDescription& feature_class,
    const wuv_helper::gdal_helper::ProjSrsCache& proj_srs) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::get_transformed_selection").entered();
  const records::SRS resolved = WUV_TRY(core::feature_class::resolve_srs(feature_class, proj_srs));
  if (std::holds_alternative<sel::TakeAll>(filter.selection)) return filter.selection;
  if (!needs_transformation(filter.srs, resolved.id)) return filter.selection;

  std::shared_ptr<GdalTransformation> transformation =
      WUV_TRY(transformation_for(conn, filter.srs, stored(resolved), feature_class, proj_srs));
  const PassManager manager{transformation,
                            std::make_shared<wuv_geometry::passes::EmptyPass>()};
  if (const auto* box = std::get_if<sel::BBox>(&filter.selection)) {
    BoundingBox moved = box->box;
    WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(manager, moved));
    return sel::BBox{moved};
  }
  ExtensiblePolygons moved = std::get<sel::Polygons>(filter.selection).set;
  WUV_TRY(wuv_geometry::passes_polygons::apply_to_polygons(manager, moved));
  return sel::Polygons{std::move(moved)};
}

BoundingBox safe_area_box(const BoundingBox& box, double width) {
  using wuv_geometryhelper::types::bounding_box::Vec3;
  // A degenerate edge keeps a zero direction, so a flat box does not grow across it.
  const auto unit = [](const Vec3& e) -> Vec3 {
    if (e.is_zero()) return Vec3{};
    return (1.0 / e.length()) * e;
  };
  const Vec3 u = unit(box.u);
  const Vec3 v = unit(box.v);
  const Vec3 w = unit(box.w);
  return BoundingBox{box.o - width * (u + v + w), box.u + 2.0 * width * u,
                     box.v + 2.0 * width * v, box.w + 2.0 * width * w};
}

wuv::Result<ExtensiblePolygons> safe_area_polygons(const ExtensiblePolygons& polygons,
                                                   double width) {
  auto built = wuv_geometryhelper::types::polygon_buffer::safe_area_polygons(polygons, width);
  if (!built)
    return std::unexpected(
        error::report(error::InvalidQueryFilter{std::string(built.error().display())}));
  return built;
}

wuv::Result<LockArea> grab_lock_area(DatabaseConnection& conn, const SpatialFilter& filter,
                                     const FeatureClassDescription& feature_class,
                                     const wuv_helper::gdal_helper::ProjSrsCache& proj_srs) {
  auto span = WUV_INFO_SPAN("wuv_database::query_filter::grab_lock_area").entered();
  const std::optional<double> width = filter.safe_area_width;
  if (width && (*width < 0.0 || filter.load_primitives_touching_selection))
    return std::unexpected(error::report(error::InvalidSafeAreaWidth{}));

  const SpatialSelection selection =
      WUV_TRY(get_transformed_selection(conn, filter, feature_class, proj_srs));
  if (std::holds_alternative<sel::TakeAll>(selection)) {
    if (width) return std::unexpected(error::report(error::SafeAreaWidthMissingBox{}));
    return lock_area::Full{};
  }
  if (const auto* box = std::get_if<sel::BBox>(&selection)) {
    if (!width) return lock_area::Box{box->box};
    return lock_area::GeometryBoxWithSafeArea{box->box, safe_area_box(box->box, *width), *width};
  }
  const ExtensiblePolygons& polygons = std::get<sel::Polygons>(selection).set;
  if (!width) return lock_area::Polygons{polygons};
  ExtensiblePolygons safe = WUV_TRY(safe_area_polygons(polygons, *width));
  return lock_area::PolygonsWithSafeArea{polygons, std::move(safe), *width};
}

} // namespace wuv_database::query_filter
