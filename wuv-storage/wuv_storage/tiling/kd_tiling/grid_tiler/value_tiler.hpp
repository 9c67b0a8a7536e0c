// The streaming block tiler shared by the regular-grid (cell) and s-grid (node) tilings:
// values arrive in grid order, go into the block buffers of the current layer of blocks, and
// each completed layer is written as one tile per block; also the property block buffers both
// use. Internal to the grid tilings; the placement policy says how the two grids differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet_tiling.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::value_tiler {

// Buffers reserve at most this many values up front; a block beyond it grows as it fills, so a
// huge configured tile size cannot reserve memory that no value will use.
inline constexpr std::uint64_t kMaxReservedValues = std::uint64_t{1} << 16;

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// A layout's numbers, checked once.
struct BlockGrid {
  std::uint64_t nx = 0, ny = 0, nz = 0; // positions per axis
  std::uint64_t values = 0;             // nx * ny * nz
  std::uint64_t layer_values = 0;       // nx * ny
  std::uint64_t ex = 0, ey = 0, ez = 0;
  std::uint64_t bx = 0, by = 0;
  std::uint64_t window = 0; // blocks per layer of blocks
  std::uint64_t blocks = 0; // all blocks
  std::uint64_t reserve = 0;
};

// The layout's counts, failing when they overflow; `unit` names the grid's positions in the
// error ("cells", "nodes"). Coverage and the reserve are for the caller to check and set.
inline wuv::Result<BlockGrid> count_grid(const GridBlockLayout& layout, std::string_view unit) {
  using wuv_geometry::grids::grid_bounds::extent;
  BlockGrid g;
  g.nx = extent(layout.box, 0);
  g.ny = extent(layout.box, 1);
  g.nz = extent(layout.box, 2);
  g.ex = layout.edges.u;
  g.ey = layout.edges.v;
  g.ez = layout.edges.w;
  g.bx = layout.blocks.u;
  g.by = layout.blocks.v;
  const auto values = wuv_geometry::grids::grid_bounds::position_count(layout.box);
  const auto window = checked_mul(layout.blocks.u, layout.blocks.v);
  const auto blocks = window ? checked_mul(*window, layout.blocks.w) : std::nullopt;
  if (!values || !window || !blocks) {
    return std::unexpected(wuv::Report::message(fmt::format(
        "Grid of {} x {} x {} {} in {} x {} x {} blocks is too large to tile", g.nx, g.ny, g.nz,
        unit, layout.blocks.u, layout.blocks.v, layout.blocks.w)));
  }
  g.values = *values;
  g.layer_values = g.nx * g.ny; // a factor of `values`, or nz is 0 and nothing arrives
  g.window = *window;
  g.blocks = *blocks;
  return g;
}

// One loop for every kind of block buffer and both grid layouts.
//
// A Kind provides Value, Buffer, Tile; Buffer new_buffer(std::uint64_t reserve);
// std::uint64_t count(const Buffer&); push(Buffer&, value) returning void or
// wuv::Result<void>; wuv::Result<Tile> store(const Buffer&); and what the Placement's
// after_write calls on it.
//
// A Placement provides:
//   bool splits_before(std::uint64_t n);     whether value n completes a layer of blocks
//   wuv::Result<void> place(n, value, push); calls push(p, value) for each window block p
//   wuv::Result<std::uint64_t> block_values(std::uint64_t block);
//   static wuv::Result<void> check_layer_block(got, expected);
//   wuv::Result<Retained> retained(std::uint64_t block);  computed before the block's write
//   static void after_write(Kind&, Buffer&, const Retained&);  readies it for the next layer
template <class Placement, class Kind>
class ValueTiler {
public:
  using Value = typename Kind::Value;
  using Buffer = typename Kind::Buffer;
  using Tile = typename Kind::Tile;

  ValueTiler(const BlockGrid& grid, const Placement& placement, Kind& kind)
      : grid_(grid), placement_(placement), kind_(kind) {
    tiles_.reserve(static_cast<std::size_t>(std::min(grid.blocks, kMaxReservedValues)));
  }

  template <class Source>
  wuv::Result<std::vector<Tile>> run(Source& source) {
    std::uint64_t received = 0;
    while (auto item = source.next()) {
      if (!*item) return std::unexpected(std::move(item->error()));
      const std::uint64_t n = received;
      if (placement_.splits_before(n)) WUV_TRY(flush_layer());
      if (n >= grid_.values) {
        return std::unexpected(
            wuv::Report::message("Received more values than expected for a grid"));
      }
      WUV_TRY(placement_.place(n, std::move(**item),
                               [this](std::uint64_t p, auto&& value) -> wuv::Result<void> {
                                 return push(buffer_at(p), std::forward<decltype(value)>(value));
                               }));
      received = n + 1;
    }
    if (received != grid_.values) {
      return std::unexpected(wuv::Report::message(fmt::format(
          "Expected {} values, but got {} values for grid", grid_.values, received)));
    }
    if (flushed_ < grid_.blocks) WUV_TRY(flush_remaining());
    if (tiles_.size() != grid_.blocks) {
      return std::unexpected(wuv::Report::message(
          fmt::format("Expect {} tiles, but got {} tiles", grid_.blocks, tiles_.size())));
    }
    return std::move(tiles_);
  }

private:
  template <class V>
  wuv::Result<void> push(Buffer& buffer, V&& value) {
    if constexpr (std::is_void_v<decltype(kind_.push(buffer, std::forward<V>(value)))>) {
      kind_.push(buffer, std::forward<V>(value));
      return {};
    } else {
      return kind_.push(buffer, std::forward<V>(value));
    }
  }

  // The window grows to a position only when a value for it arrives, so a declared extent
  // that no data backs never allocates buffers.
  Buffer& buffer_at(std::uint64_t p) {
    while (window_.size() <= p) window_.push_back(kind_.new_buffer(grid_.reserve));
    return window_[p];
  }

  // A completed layer of blocks, checked by the placement; written buffers keep what the
  // placement retains for the next layer.
  wuv::Result<void> flush_layer() {
    for (std::uint64_t p = 0; p < grid_.window; ++p) {
      const std::uint64_t block = flushed_ + p;
      const std::uint64_t expected = WUV_TRY(placement_.block_values(block));
      Buffer& buffer = buffer_at(p);
      const std::uint64_t got = kind_.count(buffer);
      WUV_TRY(Placement::check_layer_block(got, expected));
      const auto retained = WUV_TRY(placement_.retained(block));
      tiles_.push_back(WUV_TRY(kind_.store(buffer)));
      Placement::after_write(kind_, buffer, retained);
    }
    flushed_ += grid_.window;
    return {};
  }

  // The last layer: each block must hold exactly its values; a block without values has no
  // tile.
  wuv::Result<void> flush_remaining() {
    std::vector<Buffer> window = std::move(window_);
    window_.clear();
    for (std::uint64_t p = 0; p < grid_.window; ++p) {
      const std::uint64_t expected = WUV_TRY(placement_.block_values(flushed_ + p));
      const std::uint64_t got = p < window.size() ? kind_.count(window[p]) : 0;
      if (got != expected) {
        return std::unexpected(wuv::Report::message(fmt::format(
            "Unexpected number of values for a tile: Got {}, expected {}", got, expected)));
      }
      if (got == 0) continue;
      tiles_.push_back(WUV_TRY(kind_.store(window[p])));
      window[p] = Buffer{}; // released as soon as its block is written
    }
    return {};
  }

  const BlockGrid& grid_;
  const Placement& placement_;
  Kind& kind_;
  std::vector<Buffer> window_;
  std::vector<Tile> tiles_;
  std::uint64_t flushed_ = 0; // blocks written by layer flushes
};

// Property values of kind K, held in a container of that kind so that the tile writer reads
// them in place. A cell arrives once and is moved in; a node on a block face is copied into
// each of its blocks.
template <std::size_t K>
struct PropertyBuffers {
  using Store = voxet_tiling::PropertyStore<K>;
  using Value = voxet_tiling::PropertyItem<K>;
  using Buffer = wuv_geometry::properties::PropertyContainer;
  using Tile = backend::WriteResult;

  const backend::TileBackend& backend;
  std::string_view name;
  std::string_view property_name;
  std::int64_t property_id;

  Buffer new_buffer(std::uint64_t reserve) const {
    Store store;
    store.reserve(static_cast<std::size_t>(reserve));
    return Buffer{Buffer::Holder(std::in_place_index<K>, wuv::Cow<Store>(std::move(store)))};
  }
  static std::uint64_t count(const Buffer& b) { return std::get<K>(b.holder)->len(); }
  static void push(Buffer& b, Value&& v) { std::get<K>(b.holder).make_mut().push(std::move(v)); }
  static void push(Buffer& b, const Value& v) { std::get<K>(b.holder).make_mut().push(Value(v)); }
  static void clear(Buffer& b) { std::get<K>(b.holder).make_mut().clear(); }
  static void keep_last(Buffer& b, std::uint64_t n) {
    Store& store = std::get<K>(b.holder).make_mut();
    const std::size_t count = store.len();
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, count));
    // Reading runs ahead of writing, so no value is overwritten before it is read.
    for (std::size_t i = 0; i < keep; ++i) {
      using Item = typename Store::Item;
      store.set(i, wuv_geometry::properties::to_owned<Item>(store.get(count - keep + i)));
    }
    store.truncate(keep);
  }
  wuv::Result<Tile> store(const Buffer& b) const {
    backend::WriteResult written = WUV_TRY(backend.store_property(
        std::string(name), std::string(property_name), backend::capnp_backend::values_view(b)));
    written.corresponding_id.existing = property_id;
    return written;
  }
};

// Moves the last n elements of `v` to its front and cuts it to n (n never exceeds the size:
// a written block holds at least one full layer).
template <class T>
void keep_last_elements(std::vector<T>& v, std::uint64_t n) {
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, v.size()));
  std::move(v.end() - static_cast<std::ptrdiff_t>(keep), v.end(), v.begin());
  v.resize(keep);
}

// Fixed-size byte records of region flags, one block's worth, written as one region-flag
// tile. With `exact_records` a record of another size is refused as it arrives; without, a
// short last record is kept and the block's value count refuses it.
struct RecordBuffers {
  using Value = std::span<const std::uint8_t>;
  using Buffer = std::vector<std::uint8_t>;
  using Tile = backend::WriteResult;

  const backend::TileBackend& backend;
  std::string_view name;
  std::uint64_t record_size; // at least 1
  bool exact_records = false;

  Buffer new_buffer(std::uint64_t reserve) const {
    Buffer b;
    if (const auto bytes = checked_mul(reserve, record_size))
      b.reserve(static_cast<std::size_t>(std::min(*bytes, kMaxReservedValues)));
    return b;
  }
  std::uint64_t count(const Buffer& b) const { return b.size() / record_size; }
  wuv::Result<void> push(Buffer& b, const Value& record) const {
    if (exact_records && record.size() != record_size) {
      return std::unexpected(wuv::Report::message(fmt::format(
          "Expect region flag records of {} bytes, got {} bytes", record_size, record.size())));
    }
    b.insert(b.end(), record.begin(), record.end());
    return {};
  }
  static void clear(Buffer& b) { b.clear(); }
  void keep_last(Buffer& b, std::uint64_t n) const {
    if (const auto bytes = checked_mul(n, record_size)) keep_last_elements(b, *bytes);
  }
  wuv::Result<Tile> store(const Buffer& b) const {
    return backend.store_region_flags(std::string(name), b);
  }
};

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::value_tiler
