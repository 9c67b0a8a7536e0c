#include "wuv_storage/tiling/kd_tiling/mesh_tiler/primitives.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

namespace {

using backend::capnp_backend::PrimitiveIndices;
using backend::capnp_backend::PrimitiveKind;
using backend::capnp_backend::SizeHint;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

wuv::Report failure(std::string text) { return wuv::Report::message(std::move(text)); }

template <class Entry>
constexpr PrimitiveKind primitive_kind_of() {
  if constexpr (std::is_same_v<Entry, LineSegment>) {
    return PrimitiveKind::LineSegment;
  } else if constexpr (std::is_same_v<Entry, Triangle>) {
    return PrimitiveKind::Triangle;
  } else {
    static_assert(std::is_same_v<Entry, Tetrahedron>);
    return PrimitiveKind::Tetrahedron;
  }
}

// The vertices of one tile: those first met in it (owned) and one entry per reference to a
// vertex an earlier tile owns. The leaf's primitives are rewritten in place to tile-local
// references: r >= 0 is a position in `own`, a negative r the complement of a position in
// `borrowed` (stored as the 64-bit pattern of the signed value).
struct TileVertices {
  std::vector<std::uint64_t> own;
  std::vector<std::uint64_t> borrowed;
};

// Decodes a rewritten reference into a position in the tile's vertex list (own, then
// borrowed).
std::uint64_t point_number(std::uint64_t reference, std::size_t own_count) noexcept {
  const auto r = static_cast<std::int64_t>(reference);
  if (r >= 0) return reference;
  return own_count + ~reference;
}

template <class Entry>
wuv::Result<TileVertices> rewrite_leaf(std::uint64_t tile_idx, std::vector<Entry>& entries,
                                       PrimitiveTilingState& state) {
  TileVertices tile;
  for (Entry& entry : entries) {
    for (std::uint64_t& v : entry.vertices) {
      if (v >= state.points.size() || v >= state.vertex_map.size()) {
        return std::unexpected(failure(fmt::format(
            "internal error: vertex {} of a tile lies beyond the {} points of the geometry", v,
            state.points.size())));
      }
      VertexTileRef& ref = state.vertex_map[v];
      if (ref.tile != 0 && ref.tile - 1 == static_cast<std::uint32_t>(tile_idx)) {
        v = ref.local_index;
      } else if (ref.tile != 0) {
        const std::uint64_t k = tile.borrowed.size();
        tile.borrowed.push_back(v);
        v = ~k;
      } else {
        const std::uint64_t p = tile.own.size();
        if ((tile_idx & kMax32) == kMax32) {
          return std::unexpected(failure(fmt::format(
              "internal error: tile index {} cannot be recorded in the vertex map", tile_idx)));
        }
        if (tile_idx + 1 > kMax32) {
          return std::unexpected(failure("We only support 2^32 tiles anyway"));
        }
        if (p > kMax32) {
          return std::unexpected(failure("No more than 2^32 points supported per tile"));
        }
        state.bounds.widen(state.points[v]);
        tile.own.push_back(v);
        ref = VertexTileRef{static_cast<std::uint32_t>(tile_idx + 1),
                            static_cast<std::uint32_t>(p)};
        v = p;
      }
    }
  }
  return tile;
}

// The tile's points, own vertices then borrowed ones; each point handed to the writer widens
// the tile's bounds, so the box covers exactly what was written.
class TilePointStream final : public backend::capnp_backend::PointStream {
public:
  TilePointStream(std::span<const Point> points, const TileVertices& tile, TileBounds& bounds)
      : points_(points), tile_(tile), bounds_(bounds) {}

  std::optional<wuv::Result<Point>> next() override {
    const std::size_t total = tile_.own.size() + tile_.borrowed.size();
    if (next_ >= total) return std::nullopt;
    const std::uint64_t v =
        next_ < tile_.own.size() ? tile_.own[next_] : tile_.borrowed[next_ - tile_.own.size()];
    ++next_;
    const Point point = points_[v]; // checked against the point count when rewritten
    bounds_.widen(point);
    return wuv::Result<Point>(point);
  }
  SizeHint size_hint() const override {
    const std::size_t left = tile_.own.size() + tile_.borrowed.size() - next_;
    return {left, left};
  }

private:
  std::span<const Point> points_;
  const TileVertices& tile_;
  TileBounds& bounds_;
  std::size_t next_ = 0;
};

// The tile's primitives in leaf order as point numbers into the tile's point list.
template <class Entry>
class TilePrimitiveStream final : public backend::capnp_backend::PrimitiveStream {
public:
  TilePrimitiveStream(std::span<const Entry> entries, std::size_t own_count)
      : entries_(entries), own_count_(own_count) {}

  std::optional<wuv::Result<PrimitiveIndices>> next() override {
    if (next_ >= entries_.size()) return std::nullopt;
    const Entry& entry = entries_[next_++];
    PrimitiveIndices out;
    out.count = static_cast<std::uint16_t>(entry.vertices.size());
    for (std::size_t i = 0; i < entry.vertices.size(); ++i)
      out.indices[i] = point_number(entry.vertices[i], own_count_);
    return wuv::Result<PrimitiveIndices>(out);
  }
  SizeHint size_hint() const override {
    const std::size_t left = entries_.size() - next_;
    return {left, left};
  }

private:
  std::span<const Entry> entries_;
  std::size_t own_count_;
  std::size_t next_ = 0;
};

// Writes one tile: the geometry tile, then the property tiles in definition order, then
// measures its box.
template <class Entry>
wuv::Result<backend::TileCache> store_tile(const KdLeaf<Entry>& leaf, const TileVertices& tile,
                                           std::optional<std::vector<std::uint64_t>> ids,
                                           const PrimitiveTileInputs& inputs,
                                           std::span<const Point> points) {
  TileBounds tile_bounds;
  auto geom = inputs.backend->store_primitive_based(
      inputs.geometry_name, std::make_unique<TilePointStream>(points, tile, tile_bounds),
      primitive_kind_of<Entry>(),
      std::make_unique<TilePrimitiveStream<Entry>>(leaf.entries, tile.own.size()), inputs.passes,
      std::move(ids));
  if (!geom) return std::unexpected(std::move(geom.error()));

  auto writer = utils::mesh_tile_writer(
      inputs.geometry_name, inputs.backend,
      utils::MeshTileIndices{tile.own, tile.borrowed, leaf.ids, /*point_set=*/false});
  auto property_tiles =
      utils::write_properties<backend::WriteResult>(inputs.definitions, inputs.properties,
                                                    std::move(writer))
          .collect();
  if (!property_tiles) return std::unexpected(std::move(property_tiles.error()));

  auto box = to_transformed_box(tile_bounds, inputs.passes);
  if (!box) return std::unexpected(std::move(box.error()));
  if (!*box) return std::unexpected(failure("Expect a non-empty geometry"));

  backend::TileCache record;
  record.geom = std::move(*geom);
  record.geom_name = inputs.record_text;
  record.properties = std::move(*property_tiles);
  record.bbox = **box;
  return record;
}

template <class Entry>
wuv::Result<PrimitiveTiles> run_pipeline(KdTree<Entry> tree, const PrimitiveTileInputs& inputs,
                                         PrimitiveTilingState& state) {
  if (!inputs.backend) wuv::panic("the primitive tile pipeline needs a tile backend");
  PrimitiveTiles out;
  for (KdLeaf<Entry>& leaf : into_leaves(std::move(tree))) {
    const std::uint64_t tile_idx = state.tile_counter++;
    if (leaf.entries.empty()) continue;
    auto tile = rewrite_leaf(tile_idx, leaf.entries, state);
    if (!tile) return std::unexpected(std::move(tile.error()));
    auto ids = collect_tile_vertex_ids(state.vertex_ids, tile->own, tile->borrowed);
    if (!ids) return std::unexpected(std::move(ids.error()));
    const std::optional<std::uint64_t> bound = ids->bound;
    auto record = store_tile(leaf, *tile, std::move(ids->ids), inputs, state.points);
    if (!record) return std::unexpected(std::move(record.error()));
    out.tiles.push_back(std::move(*record));
    if (bound && (!out.vertex_id_bound || *bound > *out.vertex_id_bound))
      out.vertex_id_bound = bound;
  }
  return out;
}

} // namespace

wuv::Result<TileVertexIds> collect_tile_vertex_ids(VertexIdMode& mode,
                                                   std::span<const std::uint64_t> own,
                                                   std::span<const std::uint64_t> borrowed) {
  const auto each = [&](auto&& fn) -> wuv::Result<void> {
    for (const std::uint64_t v : own) WUV_TRY(fn(v));
    for (const std::uint64_t v : borrowed) WUV_TRY(fn(v));
    return {};
  };
  if (std::holds_alternative<vertex_id_mode::NoIds>(mode)) return TileVertexIds{};
  std::vector<std::uint64_t> ids;
  ids.reserve(own.size() + borrowed.size());
  if (std::holds_alternative<vertex_id_mode::GlobalIds>(mode)) {
    std::uint64_t largest = 0;
    bool any = false;
    each([&](std::uint64_t v) -> wuv::Result<void> {
      ids.push_back(v);
      largest = any ? std::max(largest, v) : v;
      any = true;
      return {};
    }).value();
    if (any && largest == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected(failure("Vertex id bound exceeds the 64-bit range"));
    return TileVertexIds{std::move(ids), any ? largest + 1 : 1};
  }
  auto& renumber = std::get<vertex_id_mode::Renumber>(mode);
  if (!renumber.next_id || !renumber.ids) return TileVertexIds{};
  std::uint64_t& next_id = *renumber.next_id;
  auto& table = *renumber.ids;
  WUV_TRY(each([&](std::uint64_t v) -> wuv::Result<void> {
    if (v >= table.size()) {
      return std::unexpected(failure(fmt::format(
          "Vertex {} has no entry in the vertex id table of {} entries", v, table.size())));
    }
    if (!table[v]) {
      if (next_id == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(failure("Vertex ids exceed the 64-bit range"));
      table[v] = next_id++;
    }
    ids.push_back(*table[v]);
    return {};
  }));
  if (next_id == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(failure("Vertex id bound exceeds the 64-bit range"));
  return TileVertexIds{std::move(ids), next_id + 1};
}

PrimitiveTilingState new_tiling_state(std::span<const Point> points, VertexIdMode vertex_ids) {
  PrimitiveTilingState state;
  state.points = points;
  state.vertex_map.assign(points.size(), VertexTileRef{});
  state.vertex_ids = std::move(vertex_ids);
  return state;
}

wuv::Result<PrimitiveTiles> tile_and_store(KdTree<LineSegment> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state) {
  return run_pipeline(std::move(tree), inputs, state);
}
wuv::Result<PrimitiveTiles> tile_and_store(KdTree<Triangle> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state) {
  return run_pipeline(std::move(tree), inputs, state);
}
wuv::Result<PrimitiveTiles> tile_and_store(KdTree<Tetrahedron> tree,
                                           const PrimitiveTileInputs& inputs,
                                           PrimitiveTilingState& state) {
  return run_pipeline(std::move(tree), inputs, state);
}

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
