// The k-d tiling state: what the tilers and the tile selection of the k-d tiling share for
// one storage operation (the storage context, the tile backend and the tile size), made once
// per operation by create(); and the tiling entry, which cuts one unnested geometry into
// tiles by the run its kind needs. A plain value, used by one operation at a time; `tile`
// blocks (call it from a blocking worker).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/primitives.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_geometry::buffered_geometry::geometry {
struct BufferedGeometryData;
}

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling {

inline constexpr std::string_view kLogTarget = "wuv_storage::tiling::kd_tiling";

// Used when the context's lookup has no integer tile size.
inline constexpr std::int64_t kDefaultTileSize = 100;

struct KdTiling {
  Context ctx;
  std::shared_ptr<backend::TileBackend> backend;
  // As configured: callers that cut tiles must not assume more than start-up checked.
  std::int64_t tile_size = kDefaultTileSize;
};
void write_readable(wuv::text::Formatter& f, const KdTiling& tiling);

// The tile size of `lookup`: its TileSize entry when that holds an integer, else 100.
std::int64_t tile_size_of(const std::map<LookupKey, LookupValue>& lookup);

// The tiling state of one operation, inside the INFO span "new". Cannot fail.
KdTiling create(Context ctx, std::shared_ptr<backend::TileBackend> backend);

// How the mesh runs number the vertices of their tiles; only meshes use it.
using MeshOption = mesh_tiler::VertexIdMode;

// What `tile` wrote: one record per tile (in the run's order) and the world box of the whole
// geometry, moved by the passes. The box is absent for a mesh of which no vertex was tiled.
struct TilingResult {
  std::vector<backend::TileCache> tiles;
  std::optional<wuv_geometryhelper::types::bounding_box::BoundingBox> bbox;
};

// The cell bound of an s-grid whose nodes span `nodes`: each upper index one lower. Fails
// when an upper index has no lower neighbour in 64 bits.
wuv::Result<wuv_geometry::grids::grid_bounds::GridBound> sgrid_cell_bound(
    const wuv_geometry::grids::grid_bounds::GridBound& nodes);

inline constexpr std::string_view kUnnestedOnly =
    "internal error: entered unreachable code: Can only tile unnested geometries";

// Cuts `geometry` into tiles inside the INFO span "tile": point sets by the point-set run,
// line sets (MultiLine, Segy2D), surfaces (Tin) and tetrahedral meshes by the mesh run with
// `mesh_option`, voxets, elevation grids and 3D seismic cubes by the regular-grid run over a
// grid tiler whose vertex and cell bounds are the grid's bound, s-grids by the s-grid run over
// a grid tiler whose vertex bound is the node bound and whose cell bound is sgrid_cell_bound
// of it. `geom_name` goes into every record; `definitions` are paired with the geometry's
// properties by position. A Profile or SubdividedGeometry fails with kUnnestedOnly (callers
// tile their parts), a tile size below 1 with "Expect a positive tile size, got {}"; any other
// failure is the run's, unchanged. Tiles written before a failure stay in the store.
wuv::Result<TilingResult> tile(const KdTiling& tiling,
                               wuv_geometry::buffered_geometry::geometry::BufferedGeometryData
                                   geometry,
                               std::string geom_name,
                               const wuv_geometry::passes::PassManager& passes,
                               std::span<const std::optional<utils::Property>> definitions,
                               MeshOption mesh_option);

} // namespace wuv_storage::tiling::kd_tiling
