// The primitive tile pipeline: turns the leaves of a k-d tree of line segments, triangles or
// tetrahedra into stored mesh tiles, one tile per non-empty leaf, written one at a time. Every
// tile is self-contained: its own vertex list (vertices first met in it, then those it shares
// with earlier tiles), primitives numbered into that list, optional vertex ids, and its
// property tiles taken at its vertices or primitives. Blocking; one thread per run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler/kd_tree.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

// ---- Vertex ids (the mesh option) --------------------------------------------------------

namespace vertex_id_mode {
// Each tile vertex carries its position in the geometry's point list (new geometries).
struct GlobalIds {
  friend bool operator==(const GlobalIds&, const GlobalIds&) = default;
};
// Tiles carry no vertex ids.
struct NoIds {
  friend bool operator==(const NoIds&, const NoIds&) = default;
};
// Ids handed out in tile order: a point keeps the id it got first (ids[v]); a point without
// one gets next_id, which then grows by one. With either field absent tiles carry no ids.
struct Renumber {
  std::optional<std::uint64_t> next_id;
  std::optional<std::vector<std::optional<std::uint64_t>>> ids; // one entry per point
  friend bool operator==(const Renumber&, const Renumber&) = default;
};
WUV_TEXT_RECORD(GlobalIds)
WUV_TEXT_RECORD(NoIds)
WUV_TEXT_RECORD(Renumber, next_id, ids)
} // namespace vertex_id_mode

// How the tiles of a mesh number their vertices; read and updated tile after tile.
using VertexIdMode =
    std::variant<vertex_id_mode::GlobalIds, vertex_id_mode::NoIds, vertex_id_mode::Renumber>;

// The ids of one tile (one per tile vertex, own vertices then shared ones) and the bound the
// tile reports (one more than the largest id handed out), or neither.
struct TileVertexIds {
  std::optional<std::vector<std::uint64_t>> ids;
  std::optional<std::uint64_t> bound;
  friend bool operator==(const TileVertexIds&, const TileVertexIds&) = default;
};

// Applies `mode` to a tile's vertices (`own` then `borrowed`, global vertex numbers). GlobalIds:
// the numbers themselves, bound = largest + 1 (1 for no vertices). Renumber: see above, bound
// = next_id afterwards + 1. Fails when a Renumber table has no entry for a vertex or an id
// would pass the largest 64-bit value.
wuv::Result<TileVertexIds> collect_tile_vertex_ids(VertexIdMode& mode,
                                                   std::span<const std::uint64_t> own,
                                                   std::span<const std::uint64_t> borrowed);

// ---- Pipeline ------------------------------------------------------------------------------

// Which tile owns a vertex: tile index + 1 (0: no tile yet) and the vertex's position in that
// tile's vertex list.
struct VertexTileRef {
  std::uint32_t tile = 0;
  std::uint32_t local_index = 0;
  friend bool operator==(const VertexTileRef&, const VertexTileRef&) = default;
};

// What the pipeline reads and updates across tiles. The driver makes it with one zero
// VertexTileRef per point and unset bounds; afterwards `bounds` covers exactly the points that
// some primitive references.
struct PrimitiveTilingState {
  std::span<const Point> points; // the geometry's points by global vertex number
  std::vector<VertexTileRef> vertex_map;
  TileBounds bounds;
  VertexIdMode vertex_ids = vertex_id_mode::GlobalIds{};
  std::uint64_t tile_counter = 0; // every leaf taken uses one index, empty ones too
};

// A fresh state over `points` (vertex map all zero, bounds unset).
PrimitiveTilingState new_tiling_state(std::span<const Point> points, VertexIdMode vertex_ids);

// What every tile job reads. `geometry_name` names the tile objects; `record_text` becomes the
// geom_name of every record. Definitions pair with properties by position; a property aligned
// per vertex must hold a value for every point, one aligned per primitive one per primitive.
struct PrimitiveTileInputs {
  std::string geometry_name;
  std::string record_text;
  wuv_geometry::passes::PassManager passes;
  std::shared_ptr<const backend::TileBackend> backend;
  std::span<const std::optional<wuv_database::core::property::Property>> definitions;
  std::span<const wuv_geometry::buffered_geometry::RawPropertyKind> properties;
};

struct PrimitiveTiles {
  std::vector<backend::TileCache> tiles; // tile order (breadth-first leaves)
  std::optional<std::uint64_t> vertex_id_bound; // the largest bound of all tiles
};

// Writes one mesh tile per non-empty leaf of `tree`, breadth-first, one tile at a time: the
// tile's geometry tile, then its property tiles in definition order. Each record holds the
// geometry tile, the property tiles, geom_name = record_text and the tile's box (measured on
// the points written, moved by the passes). The first failure ends the run; tiles already
// written stay. A tile whose points give no box fails with "Expect a non-empty geometry".
wuv::Result<PrimitiveTiles> tile_and_store(KdTree<LineSegment> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state);
wuv::Result<PrimitiveTiles> tile_and_store(KdTree<Triangle> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state);
wuv::Result<PrimitiveTiles> tile_and_store(KdTree<Tetrahedron> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state);

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
