#include "wuv_storage/tiling/kd_tiling/tile_selection.hpp"

#include <algorithm>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/loading_condition.hpp"
#include "wuv_storage/api/helper.hpp"
#include "wuv_storage/tiling/kd_tiling.hpp"

namespace wuv_storage::tiling::kd_tiling {

using wuv_geometryhelper::types::loading_condition::BoxTake;

bool is_regular_grid(GeometryType type) noexcept {
  return type == GeometryType::Voxet || type == GeometryType::ElevationGrid ||
         type == GeometryType::Segy3D;
}

bool grid_bounds_overlap(const GridBound& a, const GridBound& b) noexcept {
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (!(std::max(a.lower[axis], b.lower[axis]) < std::min(a.upper[axis], b.upper[axis])))
      return false;
  return true;
}

namespace {

struct Classified {
  BoundingBox moved;
  bool outside = false;
};

// The entry's box in the request's frame and whether the area rejects it.
wuv::Result<Classified> classify(const TileEntry& entry, const LoadingCondition& area,
                                 const PassManager& passes) {
  Classified out{entry.bbox, false};
  WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(passes, out.moved));
  const BoxTake take = WUV_TRY(area.classify_box(out.moved));
  out.outside = take == BoxTake::Outside;
  return out;
}

// The union of the grid bounds of the s-grid tiles the area needs.
wuv::Result<GridBound> request_bound(const std::vector<TileEntry>& candidates,
                                     const LoadingCondition& area, const PassManager& passes) {
  std::vector<GridBound> met;
  for (const TileEntry& entry : candidates) {
    const Classified c = WUV_TRY(classify(entry, area, passes));
    if (!c.outside && entry.geometry_tile.tile_grid_bounds)
      met.push_back(*entry.geometry_tile.tile_grid_bounds);
  }
  return api::helper::sgrid_tiles_bounds(met);
}

} // namespace

wuv::Result<SelectedTiles> select_tiles(std::vector<TileEntry> candidates, GeometryType type,
                                        const LoadingCondition& area, const PassManager& passes) {
  std::optional<GridBound> requested;
  if (type == GeometryType::SGrid) requested = WUV_TRY(request_bound(candidates, area, passes));

  SelectedTiles out;
  out.tiles.reserve(candidates.size());
  std::vector<GridBound> selected_bounds;
  for (TileEntry& entry : candidates) {
    Classified c = WUV_TRY(classify(entry, area, passes));
    const std::optional<GridBound>& own = entry.geometry_tile.tile_grid_bounds;
    const bool grid_hit = requested && own && grid_bounds_overlap(*own, *requested);
    if (c.outside && !grid_hit) continue;
    if (!is_regular_grid(type)) entry.bbox = c.moved;
    if (own) selected_bounds.push_back(*own);
    out.tiles.push_back(std::move(entry));
  }
  out.tiles.shrink_to_fit();
  if (requested) out.bound = WUV_TRY(api::helper::sgrid_tiles_bounds(selected_bounds));
  return out;
}

wuv::Result<SelectedTiles> get_tiles(DatabaseConnection& connection, const DbGeometry& geometry,
                                     std::span<const Property> properties,
                                     const LoadingCondition& area, const PassManager& passes,
                                     const Version& version) {
  const auto span = WUV_INFO_SPAN("wuv_storage::tiling::kd_tiling::get_tiles").entered();
  std::vector<TileEntry> candidates =
      WUV_TRY(wuv_database::core::geometry::other::get_tiles_by_version(geometry, version,
                                                                       properties, connection));
  return select_tiles(std::move(candidates), geometry.geom.geometry_type, area, passes);
}

BoundingBox calculate_update_bbox(const BoundingBox& box) {
  const auto span = WUV_INFO_SPAN("calculate_update_bbox").entered();
  return box;
}

} // namespace wuv_storage::tiling::kd_tiling
