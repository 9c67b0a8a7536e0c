#include "wuv_storage/tiling/kd_tiling.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_tiling.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet_tiling.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/driver.hpp"

namespace wuv_storage::tiling::kd_tiling {

void write_readable(wuv::text::Formatter& f, const KdTiling& tiling) {
  wuv::text::RecordText record(f, "KdTiling");
  record.field("ctx", tiling.ctx);
  record.field("backend", tiling.backend);
  record.field("tile_size", tiling.tile_size);
  record.finish();
}

std::int64_t tile_size_of(const std::map<LookupKey, LookupValue>& lookup) {
  const auto it = lookup.find(LookupKey::TileSize);
  if (it == lookup.end()) return kDefaultTileSize;
  if (const auto* size = std::get_if<std::int64_t>(&it->second.value)) return *size;
  return kDefaultTileSize;
}

KdTiling create(Context ctx, std::shared_ptr<backend::TileBackend> backend) {
  auto span = WUV_INFO_SPAN("new").entered();
  const std::int64_t tile_size = tile_size_of(ctx.lookup);
  return KdTiling{std::move(ctx), std::move(backend), tile_size};
}

namespace {

using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::buffered_geometry::geometry::BufferedGeometryData;
using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::buffered_geometry::geometry::payload_if;
using wuv_geometry::grids::grid_bounds::GridBound;
using Definitions = std::span<const std::optional<utils::Property>>;

TilingResult from_run(mesh_tiler::RunResult run) {
  return TilingResult{std::move(run.tiles), std::move(run.bbox)};
}

template <GeometryKind K>
wuv::Result<TilingResult> tile_mesh(const KdTiling& tiling, BufferedGeometryData& geometry,
                                    std::string geom_name,
                                    const wuv_geometry::passes::PassManager& passes,
                                    Definitions definitions, MeshOption mesh_option) {
  mesh_tiler::RunResult run = WUV_TRY(mesh_tiler::run_mesh(
      std::move(*payload_if<K>(geometry)), std::move(geom_name), passes, definitions,
      std::move(mesh_option), tiling.tile_size, tiling.backend));
  return from_run(std::move(run));
}

wuv::Result<TilingResult> tile_regular_grid(const KdTiling& tiling, const BufferedVoxet& grid,
                                            const std::string& geom_name,
                                            const wuv_geometry::passes::PassManager& passes,
                                            Definitions definitions) {
  const grid_tiler::GridTiler tiler = grid_tiler::tile_size_from_cell_count(
      static_cast<std::uint64_t>(tiling.tile_size), grid.bounds, grid.bounds, tiling.backend);
  grid_tiler::voxet_tiling::RegularGridTiling run = WUV_TRY(
      grid_tiler::voxet_tiling::run_regular_grid(tiler, grid, geom_name, passes, definitions));
  return TilingResult{std::move(run.tiles), run.bbox};
}

// The s-grid run over a grid tiler whose vertex bound is the node bound and whose cell bound
// is sgrid_cell_bound of it.
wuv::Result<TilingResult> tile_sgrid(const KdTiling& tiling,
                                     wuv_geometry::buffered_geometry::BufferedSGrid sgrid,
                                     const std::string& geom_name,
                                     const wuv_geometry::passes::PassManager& passes,
                                     Definitions definitions) {
  const GridBound cells = WUV_TRY(sgrid_cell_bound(sgrid.bounds));
  const grid_tiler::GridTiler tiler = grid_tiler::tile_size_from_cell_count(
      static_cast<std::uint64_t>(tiling.tile_size), sgrid.bounds, cells, tiling.backend);
  grid_tiler::sgrid_tiling::SGridTiling run = WUV_TRY(grid_tiler::sgrid_tiling::run_sgrid(
      tiler, std::move(sgrid), geom_name, passes, definitions));
  return TilingResult{std::move(run.tiles), run.bbox};
}

} // namespace

wuv::Result<GridBound> sgrid_cell_bound(const GridBound& nodes) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  GridBound cells = nodes;
  for (std::int64_t& upper : cells.upper) {
    if (upper == kLowest)
      return std::unexpected(wuv::Report::message(
          fmt::format("Expect an s-grid node bound with cells, got {}", wuv::dbg(nodes))));
    upper -= 1;
  }
  return cells;
}

wuv::Result<TilingResult> tile(const KdTiling& tiling, BufferedGeometryData geometry,
                               std::string geom_name,
                               const wuv_geometry::passes::PassManager& passes,
                               Definitions definitions, MeshOption mesh_option) {
  auto span = WUV_INFO_SPAN("tile").entered();
  // A size below 1 cannot cut anything, and converted for the grid tiler it would wrap.
  if (tiling.tile_size < 1)
    return std::unexpected(wuv::Report::message(
        fmt::format("Expect a positive tile size, got {}", tiling.tile_size)));
  switch (geometry.kind()) {
  case GeometryKind::PointSet: {
    mesh_tiler::RunResult run = WUV_TRY(mesh_tiler::run_point_set(
        std::move(*payload_if<GeometryKind::PointSet>(geometry)), std::move(geom_name), passes,
        definitions, tiling.tile_size, tiling.backend));
    return from_run(std::move(run));
  }
  case GeometryKind::Tin:
    return tile_mesh<GeometryKind::Tin>(tiling, geometry, std::move(geom_name), passes,
                                        definitions, std::move(mesh_option));
  case GeometryKind::MultiLine:
    return tile_mesh<GeometryKind::MultiLine>(tiling, geometry, std::move(geom_name), passes,
                                              definitions, std::move(mesh_option));
  case GeometryKind::Segy2D:
    return tile_mesh<GeometryKind::Segy2D>(tiling, geometry, std::move(geom_name), passes,
                                           definitions, std::move(mesh_option));
  case GeometryKind::Tetrahedral:
    return tile_mesh<GeometryKind::Tetrahedral>(tiling, geometry, std::move(geom_name), passes,
                                                definitions, std::move(mesh_option));
  case GeometryKind::Voxet:
    return tile_regular_grid(tiling, *payload_if<GeometryKind::Voxet>(geometry), geom_name,
                             passes, definitions);
  case GeometryKind::ElevationGrid:
    return tile_regular_grid(tiling, *payload_if<GeometryKind::ElevationGrid>(geometry),
                             geom_name, passes, definitions);
  case GeometryKind::Segy3D:
    return tile_regular_grid(tiling, *payload_if<GeometryKind::Segy3D>(geometry), geom_name,
                             passes, definitions);
  case GeometryKind::SGrid:
    return tile_sgrid(tiling, std::move(*payload_if<GeometryKind::SGrid>(geometry)), geom_name,
                      passes, definitions);
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry: break;
  }
  return std::unexpected(wuv::Report(wuv::PanicError{std::string(kUnnestedOnly)}));
}

} // namespace wuv_storage::tiling::kd_tiling
