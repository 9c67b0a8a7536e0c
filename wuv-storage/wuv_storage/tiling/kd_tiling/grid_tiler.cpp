#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler {

namespace {

namespace properties = wuv_geometry::properties;
using U128 = unsigned __int128;
using I128 = __int128;

wuv::Report internal_error(std::string message) {
  return wuv::Report(wuv::PanicError{"internal error: entered unreachable code" + message});
}

// floor(cbrt(n)) as the C library gives it, saturated into 64 bits.
std::uint64_t floor_cube_root(std::uint64_t n) {
  const double c = std::floor(std::cbrt(static_cast<double>(n)));
  if (!(c > 0.0)) return 0;
  if (c >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

I128 distance(U128 a, U128 b) { return a > b ? static_cast<I128>(a - b) : static_cast<I128>(b - a); }

// ceil(extent / edge); nothing for an edge of 0 on a non-empty axis.
std::optional<std::uint64_t> tiles_along(std::uint64_t extent, std::uint64_t edge) {
  if (extent == 0) return 0;
  if (edge == 0) return std::nullopt;
  return extent / edge + (extent % edge != 0 ? 1 : 0);
}

std::optional<std::int64_t> to_index(I128 value) {
  if (value < std::numeric_limits<std::int64_t>::min() ||
      value > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::int64_t& axis(wuv_geometry::grids::CellIndex& p, int a) { return p[static_cast<std::size_t>(a)]; }
std::int64_t axis(const wuv_geometry::grids::CellIndex& p, int a) { return p[static_cast<std::size_t>(a)]; }
std::uint64_t edge_of(const TileCounts& t, int a) { return a == 0 ? t.u : a == 1 ? t.v : t.w; }

// Block coordinates of `block` (u fastest, then v, then w); fails for a partition without
// blocks along u or v and for a number beyond the partition.
wuv::Result<TileCounts> block_coordinates(const TileCounts& blocks, std::uint64_t block) {
  const U128 layer = static_cast<U128>(blocks.u) * blocks.v;
  if (layer == 0) return std::unexpected(invalid_tile_set("The grid has no tiles"));
  if (static_cast<U128>(block) >= layer * blocks.w)
    return std::unexpected(invalid_tile_set(fmt::format("Block {} is outside the grid's {} x {} x {} tiles",
                                                        block, blocks.u, blocks.v, blocks.w)));
  const auto l = static_cast<std::uint64_t>(layer);
  const std::uint64_t r = block % l;
  return TileCounts{r % blocks.u, r / blocks.u, block / l};
}

// lower + edge * coordinate per axis, and the upper end per axis as `upper_of` gives it.
template <class UpperOf>
wuv::Result<GridBound> block_box(const GridBound& box, const TileCounts& edges,
                                 const TileCounts& coords, UpperOf upper_of) {
  GridBound out;
  for (int a = 0; a < 3; ++a) {
    const I128 start = static_cast<I128>(axis(box.lower, a)) +
                       static_cast<I128>(static_cast<U128>(edge_of(edges, a)) * edge_of(coords, a));
    const I128 upper = upper_of(start, static_cast<I128>(edge_of(edges, a)), axis(box.upper, a));
    const auto lower_index = to_index(start);
    const auto upper_index = to_index(upper);
    if (!lower_index || !upper_index)
      return std::unexpected(invalid_tile_set("A tile corner does not fit a grid index"));
    axis(out.lower, a) = *lower_index;
    axis(out.upper, a) = *upper_index;
  }
  return out;
}

wuv::Result<GridBound> layout_block(const GridBlockLayout& layout, std::uint64_t block,
                                    bool inclusive) {
  auto coords = block_coordinates(layout.blocks, block);
  if (!coords) return std::unexpected(std::move(coords.error()));
  return block_box(layout.box, layout.edges, *coords,
                   [inclusive](I128 start, I128 edge, std::int64_t upper) {
                     return std::min<I128>(start + edge + (inclusive ? 1 : 0), upper);
                   });
}

wuv::Result<std::uint64_t> cells_of(const wuv::Result<GridBound>& bound) {
  if (!bound) return std::unexpected(bound.error());
  auto count = wuv_geometry::grids::grid_bounds::position_count(*bound);
  if (!count) return std::unexpected(invalid_tile_set("The tile's cell count does not fit 64 bits"));
  return *count;
}

struct SplitPosition {
  std::uint64_t i = 0, j = 0, k = 0;
};
// The relative position of value x in the box; nothing beyond the box.
std::optional<SplitPosition> position_in_box(const GridBound& box, std::uint64_t x) {
  const U128 du = wuv_geometry::grids::grid_bounds::extent(box, 0);
  const U128 dv = wuv_geometry::grids::grid_bounds::extent(box, 1);
  const U128 dw = wuv_geometry::grids::grid_bounds::extent(box, 2);
  if (static_cast<U128>(x) >= du * dv * dw) return std::nullopt; // also covers an empty box
  const U128 layer = du * dv;
  const U128 r = x % layer;
  return SplitPosition{static_cast<std::uint64_t>(r % du), static_cast<std::uint64_t>(r / du),
                       static_cast<std::uint64_t>(x / layer)};
}

// The backend's own text, or None.
struct BackendText {
  const backend::TileBackend* backend = nullptr;
  friend void write_readable(wuv::text::Formatter& f, const BackendText& text) {
    if (text.backend != nullptr)
      text.backend->write_readable(f);
    else
      f.write("None");
  }
};

} // namespace

void write_readable(wuv::text::Formatter& f, const GridTiler& tiler) {
  wuv::text::RecordText record(f, "GridTiler");
  record.field("backend", BackendText{tiler.backend.get()});
  record.field("u", tiler.u);
  record.field("v", tiler.v);
  record.field("w", tiler.w);
  record.field("vertex_bounds", tiler.vertex_bounds);
  record.field("cell_bounds", tiler.cell_bounds);
  record.finish();
}

GridTiler tile_size_from_cell_count(std::uint64_t cell_count, const GridBound& vertex_bounds,
                                    const GridBound& cell_bounds,
                                    std::shared_ptr<const backend::TileBackend> backend) {
  const U128 n = cell_count;
  const U128 c = floor_cube_root(cell_count);
  const U128 u = c * c * c < n ? c + 1 : c;
  U128 v = c;
  if (c * c * u < n && distance(n, c * u * (c + 1)) < distance(n, c * c * u)) v = c + 1;
  U128 w = c;
  if (c * u * v < n && distance(n, u * v * (c + 1)) < distance(n, c * u * v)) w = c + 1;
  WUV_DEBUG("Global bounds")
      .field("vertex_bounds", wuv::dbg(vertex_bounds))
      .field("cell_bounds", wuv::dbg(cell_bounds));
  // c <= 2^21 + 1, so every edge fits 64 bits.
  GridTiler tiler{std::move(backend), static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(v),
                  static_cast<std::uint64_t>(w), vertex_bounds, cell_bounds};
  WUV_DEBUG("TileSize").field("u", tiler.u).field("v", tiler.v).field("w", tiler.w);
  return tiler;
}

wuv::Result<TileCounts> tile_counts_per_axis(const GridTiler& tiler) {
  using wuv_geometry::grids::grid_bounds::extent;
  const auto u = tiles_along(extent(tiler.cell_bounds, 0), tiler.u);
  const auto v = tiles_along(extent(tiler.cell_bounds, 1), tiler.v);
  const auto w = tiles_along(extent(tiler.cell_bounds, 2), tiler.w);
  if (!u || !v || !w)
    return std::unexpected(invalid_tile_set(fmt::format(
        "A tile edge of 0 cannot cover the grid ({} x {} x {} cells per tile)", tiler.u, tiler.v, tiler.w)));
  const U128 product = static_cast<U128>(*u) * *v * *w;
  if (product > std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(invalid_tile_set("The grid's tile count does not fit 64 bits"));
  return TileCounts{*u, *v, *w};
}

wuv::Result<std::uint64_t> block_count(const GridTiler& tiler) {
  auto counts = tile_counts_per_axis(tiler);
  if (!counts) return std::unexpected(std::move(counts.error()));
  return counts->u * counts->v * counts->w;
}

wuv::Result<GridBound> block_bound(const GridTiler& tiler, std::uint64_t block) {
  auto counts = tile_counts_per_axis(tiler);
  if (!counts) return std::unexpected(std::move(counts.error()));
  auto coords = block_coordinates(*counts, block);
  if (!coords) return std::unexpected(std::move(coords.error()));
  return block_box(tiler.vertex_bounds, TileCounts{tiler.u, tiler.v, tiler.w}, *coords,
                   [](I128 start, I128 edge, std::int64_t upper) {
                     return std::min<I128>(upper, start + edge);
                   });
}

wuv::Result<GridBound> block_bounds_inclusive(const GridBlockLayout& layout, std::uint64_t block) {
  return layout_block(layout, block, true);
}

wuv::Result<std::uint64_t> block_cell_count(const GridBlockLayout& layout, std::uint64_t block) {
  return cells_of(layout_block(layout, block, false));
}

wuv::Result<std::uint64_t> block_cell_count_inclusive(const GridBlockLayout& layout,
                                                      std::uint64_t block) {
  return cells_of(layout_block(layout, block, true));
}

bool is_layer_split_index(const GridBlockLayout& layout, std::uint64_t x) noexcept {
  const std::uint64_t edge = layout.edges.w;
  const auto p = position_in_box(layout.box, x);
  return edge != 0 && p && p->i == 0 && p->j == 0 && p->k >= edge && p->k % edge == 0;
}

std::optional<std::uint64_t> max_block_node_count(const GridBlockLayout& layout) noexcept {
  const U128 a = static_cast<U128>(layout.edges.u) + 1;
  const U128 b = static_cast<U128>(layout.edges.v) + 1;
  const U128 c = static_cast<U128>(layout.edges.w) + 1;
  // Each factor is at most 2^64, so a * b fits 128 bits; check before the third product.
  const U128 ab = a * b;
  if (ab > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  const U128 abc = ab * c;
  if (abc > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(abc);
}

namespace sgrid {
bool is_node_layer_split_index(const GridBlockLayout& layout, std::uint64_t x) noexcept {
  const std::uint64_t edge = layout.edges.w;
  const auto p = position_in_box(layout.box, x);
  // Layers edge + 1, 2 edge + 1, ...: also true for an edge of one node layer, where
  // "k mod edge == 1" would never hold and the blocks would never be flushed.
  return edge != 0 && p && p->i == 0 && p->j == 0 && p->k > edge && (p->k - 1) % edge == 0;
}
} // namespace sgrid

namespace detail {
wuv::Report missing_bound_error(std::string_view statement) {
  return wuv::Report(wuv::PanicError{std::string(statement)});
}
void log_group_call() { WUV_TRACE("group"); }
void log_group_part(const GridBound& bounds) { WUV_DEBUG("").field("bounds", wuv::dbg(bounds)); }
} // namespace detail

wuv::Result<void> merge_region_flags(std::uint64_t first, std::uint64_t last,
                                     const std::optional<RegionFlags>& sub_grid,
                                     std::optional<RegionFlags>& target,
                                     const GridBound& local_bounds) {
  WUV_TRACE("Merge region_flags")
      .field("start", first)
      .field("end", last)
      .field("local_bounds", wuv::dbg(local_bounds));
  if (!sub_grid && !target) return {};
  if (!sub_grid || !target)
    return std::unexpected(internal_error(
        ": Either both subvoxet and final voxet have flags or they both don't."));
  if (first > last) return {};
  const std::vector<std::uint8_t>& data = *sub_grid->flag_data;
  const U128 esize = sub_grid->flag_esize;
  const U128 offset = sub_grid->flag_offset;
  if (esize == 0 || offset > esize)
    return std::unexpected(internal_error(fmt::format(
        ": Broken region flag layout (flag_esize={}, flag_offset={})", sub_grid->flag_esize,
        sub_grid->flag_offset)));
  // Every record of the range lies inside the data exactly when the last one does.
  const U128 last_start = static_cast<U128>(last) * esize + offset;
  const U128 last_end = (static_cast<U128>(last) + 1) * esize;
  if (last_start >= data.size() || last_end > data.size())
    return std::unexpected(internal_error(fmt::format(
        ": We cannot possibly be out of bounds.(Start={},End={},idx={}, localbounds={},"
        "sub_voxet_flags.len()={}",
        first, last, last, wuv::dbg(local_bounds), data.size() / sub_grid->flag_esize)));
  const auto record_bytes = static_cast<std::size_t>(esize - offset);
  const U128 count = static_cast<U128>(last - first) + 1;
  std::vector<std::uint8_t>& out = target->flag_data.make_mut();
  // Keeps the source alive and unchanged should it share the target's buffer.
  const std::vector<std::uint8_t>& source = &out == &data ? std::vector<std::uint8_t>(data) : data;
  out.reserve(out.size() + static_cast<std::size_t>(count) * record_bytes);
  for (std::uint64_t i = first;; ++i) {
    const auto s = static_cast<std::size_t>(static_cast<U128>(i) * esize + offset);
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(s),
               source.begin() + static_cast<std::ptrdiff_t>(s + record_bytes));
    if (i == last) break;
  }
  return {};
}

wuv::Result<void> merge_properties(const wuv_geometry::buffered_geometry::RawProperty& source,
                                   wuv_geometry::buffered_geometry::RawProperty& target,
                                   const GridBound& bounds, std::uint64_t first,
                                   std::uint64_t last) {
  WUV_TRACE("Merge property: {} {} - {} in bounds {}", source.name, first, last, wuv::dbg(bounds));
  if (first > last) return {};
  if (source.data.kind() != target.data.kind()) {
    WUV_ERROR("Failed to merge properties due to type mismatch")
        .field("a", wuv::dbg(source.data.kind()))
        .field("b", wuv::dbg(target.data.kind()));
    return std::unexpected(internal_error(""));
  }
  const std::size_t length = properties::len(source.data);
  if (last >= length)
    return std::unexpected(internal_error(fmt::format(
        ": Property {} has {} values, the merge asks for {} - {}", source.name, length, first, last)));
  // Appending a property to itself reads a copy.
  std::optional<properties::PropertyContainer> copy;
  if (&source == &target) copy = properties::deep_clone(source.data);
  const properties::PropertyContainer& from = copy ? *copy : source.data;
  // The kinds are equal, so both holders hold the same store type.
  std::visit(
      [&](const auto& in_holder, auto& out_holder) {
        using Store = std::remove_cvref_t<decltype(in_holder.get())>;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out_holder)>, wuv::Cow<Store>>) {
          const Store& in = in_holder.get();
          Store& out = out_holder.make_mut();
          out.reserve(static_cast<std::size_t>(last - first) + 1);
          for (std::uint64_t i = first;; ++i) {
            out.push(properties::to_owned<typename Store::Item>(in.get(static_cast<std::size_t>(i))));
            if (i == last) break;
          }
        }
      },
      from.holder, target.data.holder);
  return {};
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
