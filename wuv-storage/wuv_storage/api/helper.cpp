#include "wuv_storage/api/helper.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::api::helper {

namespace grid_geometries = wuv_database::core::grid_geometries;
using wuv_database::records::GeometryType;

namespace {

wuv::Report inconsistent(std::string text) {
  return wuv::Report(StorageError{storage_error::InconsistentDatabase{std::move(text)}});
}

wuv::Report grid_not_found(const DbGeometry& geometry) {
  return inconsistent(fmt::format("Grid geometry with id {} not found", geometry.geom.id));
}

BoundingBox stored_box(const DbGeometry& geometry) {
  const wuv_database::records::BoundingBox& row = geometry.bbox;
  return {{row.o1, row.o2, row.o3},
          {row.u1, row.u2, row.u3},
          {row.v1, row.v2, row.v3},
          {row.w1, row.w2, row.w3}};
}

// The step along an axis is the box edge divided by the index extent; a stored grid with no
// extent on an axis would hand every caller infinite or NaN steps, so it is refused here.
wuv::Result<void> check_extents(const GridBound& bound, std::int64_t geometry_id) {
  static constexpr std::array<std::string_view, 3> kAxes = {"u", "v", "w"};
  for (std::size_t axis = 0; axis < kAxes.size(); ++axis)
    if (wuv_geometry::grids::grid_bounds::extent(bound, axis) == 0)
      return std::unexpected(inconsistent(fmt::format(
          "Grid geometry with id {} has no extent along axis {}", geometry_id, kAxes[axis])));
  return {};
}

bool is_voxet_like(GeometryType type) {
  return type == GeometryType::Voxet || type == GeometryType::ElevationGrid ||
         type == GeometryType::Segy3D;
}

// What the s-grid read takes out of its transaction.
struct SGridRecord {
  BoundingBox bbox;
  GridBound bound;
  Point origin;
  std::optional<PropAlignment> prop_alignment;
};

} // namespace

wuv::Result<GridParams> load_grid_params(DatabaseConnection& connection, const DbGeometry& geometry,
                                         const PassManager& transformation) {
  const GeometryType type = geometry.geom.geometry_type;
  if (is_voxet_like(type))
    return grid_params::Voxet{WUV_TRY(load_voxet_params(connection, geometry, transformation))};
  if (type == GeometryType::SGrid) {
    WUV_DEBUG("About to retrieve SGridParams for: {}", wuv::dbg(geometry));
    return grid_params::SGrid{WUV_TRY(load_sgrid_params(connection, geometry, transformation))};
  }
  return grid_params::No{};
}

wuv::Result<VoxetParams> load_voxet_params(DatabaseConnection& connection,
                                           const DbGeometry& geometry,
                                           const PassManager& transformation) {
  const GeometryType type = geometry.geom.geometry_type;
  if (!is_voxet_like(type)) wuv::panic(std::string(kOnlyVoxets));
  wuv::Result<VoxetParams> params =
      connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<VoxetParams> {
        const auto grid = WUV_TRY(grid_geometries::get_by_geometry(c, geometry));
        if (!grid) return std::unexpected(grid_not_found(geometry));
        const auto transformed = WUV_TRY(
            grid_geometries::get_grid_placement(c, *grid, geometry, {std::cref(transformation)}));
        WUV_TRY(check_extents(transformed.bound, geometry.geom.id));
        const auto plain = WUV_TRY(grid_geometries::get_grid_placement(c, *grid, geometry, {}));
        VoxetParams p;
        p.origin = plain.origin;
        p.transformed_origin = transformed.origin;
        p.bbox = plain.bbox;
        p.transformed_bbox = transformed.bbox;
        p.orientation = plain.orientation;
        p.transformed_orientation = transformed.orientation;
        p.bound = plain.bound;
        return p;
      });
  if (params) params->has_elevation = type == GeometryType::ElevationGrid;
  return params;
}

wuv::Result<SGridParams> load_sgrid_params(DatabaseConnection& connection,
                                           const DbGeometry& geometry,
                                           const PassManager& transformation) {
  const SGridRecord record =
      WUV_TRY(connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<SGridRecord> {
        auto grid = grid_geometries::get_by_geometry(c, geometry);
        if (!grid) {
          WUV_WARN("No grid geometry found for SGrid");
          return std::unexpected(std::move(grid).error());
        }
        if (!*grid) return std::unexpected(grid_not_found(geometry));
        WUV_DEBUG("Grid-geometry received for sgrid: {}", wuv::dbg(**grid));
        const auto [lower, upper] = WUV_TRY(grid_geometries::get_bound(c, **grid));
        return SGridRecord{
            stored_box(geometry),
            GridBound{{lower.c1, lower.c2, lower.c3}, {upper.c1, upper.c2, upper.c3}},
            Point{geometry.geom.origin_u, geometry.geom.origin_v, geometry.geom.origin_w},
            (*grid)->prop_alignment};
      }));
  SGridParams params;
  params.transformed_origin = record.origin;
  WUV_TRY(wuv_geometry::passes::apply_to_point(transformation, params.transformed_origin));
  if (!record.prop_alignment)
    return std::unexpected(wuv::Report::message(std::string(kSGridWithoutAlignment)));
  params.prop_alignment = *record.prop_alignment;
  params.transformed_bbox = record.bbox;
  WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(transformation, params.transformed_bbox));
  params.bound = record.bound;
  return params;
}

wuv::Result<MainGridExtras> load_main_grid_extras(DatabaseConnection& connection,
                                                  const DbGeometry& geometry,
                                                  const std::optional<Version>& version) {
  return grid_geometries::get_main_grid_extras(geometry, version, connection);
}

wuv::Result<SGridParams> get_sgrid_params(GridParams params) {
  if (auto* sgrid = std::get_if<grid_params::SGrid>(&params)) return std::move(sgrid->params);
  return std::unexpected(wuv::Report::message(std::string(kNotAnSGrid)));
}

wuv::Result<GridBound> sgrid_tiles_bounds(std::span<const GridBound> bounds) {
  if (bounds.empty()) return std::unexpected(wuv::Report::message(std::string(kNoSGridTiles)));
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  GridBound out{{kMax, kMax, kMax}, {kMin, kMin, kMin}};
  for (const GridBound& b : bounds)
    for (std::size_t axis = 0; axis < 3; ++axis) {
      out.lower[axis] = std::min(out.lower[axis], b.lower[axis]);
      out.upper[axis] = std::max(out.upper[axis], b.upper[axis]);
    }
  return out;
}

} // namespace wuv_storage::api::helper
