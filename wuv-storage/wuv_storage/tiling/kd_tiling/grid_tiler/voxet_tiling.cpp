#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet_tiling.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/buffered_geometry/regular_grid.hpp"
#include "wuv_geometry/passes_geometry.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/value_tiler.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling {

namespace {

using backend::TileBackend;
using backend::WriteResult;
using wuv_geometry::properties::PropertyContainer;

using value_tiler::BlockGrid;
using value_tiler::checked_mul;
using value_tiler::kMaxReservedValues;

// A grid without any values still gets one record per block; beyond this many blocks its
// declared extent, not data, would decide the memory the records take.
constexpr std::uint64_t kMaxRecordsWithoutValues = std::uint64_t{1} << 24;

wuv::Report message(std::string text) { return wuv::Report::message(std::move(text)); }

// ---- The cell value tiler ------------------------------------------------------------------

wuv::Result<BlockGrid> grid_of(const GridBlockLayout& layout) {
  BlockGrid g = WUV_TRY(value_tiler::count_grid(layout, "cells"));
  // Every cell must fall into a block: an edge of 0 on a non-empty axis, or fewer blocks than
  // the edges need, would place values outside the window.
  const auto covers = [](std::uint64_t n, std::uint64_t edge, std::uint64_t count) {
    if (n == 0) return true;
    if (edge == 0) return false;
    return count >= n / edge + (n % edge != 0 ? 1 : 0);
  };
  if (!covers(g.nx, g.ex, layout.blocks.u) || !covers(g.ny, g.ey, layout.blocks.v) ||
      !covers(g.nz, g.ez, layout.blocks.w)) {
    return std::unexpected(message(fmt::format(
        "Blocks {} x {} x {} of {} x {} x {} cells do not cover a grid of {} x {} x {} cells",
        layout.blocks.u, layout.blocks.v, layout.blocks.w, g.ex, g.ey, g.ez, g.nx, g.ny, g.nz)));
  }
  const std::uint64_t cap = std::min(g.ex, g.nx) * std::min(g.ey, g.ny);
  const auto full = checked_mul(cap, std::min(g.ez, g.nz));
  g.reserve = full ? std::min(*full, kMaxReservedValues) : kMaxReservedValues;
  return g;
}

// Each cell goes to one block; a layer flush lets a block hold at most its cells and empties
// its buffer for the next layer.
struct CellPlacement {
  struct Nothing {};

  const GridBlockLayout& layout;
  const BlockGrid& grid;

  bool splits_before(std::uint64_t n) const { return is_layer_split_index(layout, n); }

  template <class Value, class Push>
  wuv::Result<void> place(std::uint64_t n, Value&& value, Push&& push) const {
    const std::uint64_t r = n % grid.layer_values;
    const std::uint64_t i = r % grid.nx;
    const std::uint64_t j = r / grid.nx;
    return push(i / grid.ex + grid.bx * (j / grid.ey), std::forward<Value>(value));
  }

  wuv::Result<std::uint64_t> block_values(std::uint64_t block) const {
    return block_cell_count(layout, block);
  }

  static wuv::Result<void> check_layer_block(std::uint64_t got, std::uint64_t expected) {
    if (got > expected) {
      return std::unexpected(message(fmt::format(
          "Unexpected number of values for tile: Got {}, expected {}", got, expected)));
    }
    return {};
  }

  static wuv::Result<Nothing> retained(std::uint64_t /*block*/) { return Nothing{}; }

  template <class Kind, class Buffer>
  static void after_write(Kind& kind, Buffer& buffer, Nothing /*retained*/) {
    kind.clear(buffer);
  }
};

template <class Kind>
wuv::Result<std::vector<typename Kind::Tile>> tile_value_stream(
    const GridBlockLayout& layout, Kind& kind, ValueSource<typename Kind::Value>& source) {
  const BlockGrid grid = WUV_TRY(grid_of(layout));
  const CellPlacement placement{layout, grid};
  return value_tiler::ValueTiler<CellPlacement, Kind>(grid, placement, kind).run(source);
}

// ---- Buffer kinds ----------------------------------------------------------------------------

template <std::size_t K>
using PropertyBuffers = value_tiler::PropertyBuffers<K>;

// The smallest and largest present value by the total order of doubles; (0, 0) without any.
std::pair<double, double> present_min_max(const wuv_geometry::properties::Float64Store& values) {
  std::optional<std::pair<double, double>> range;
  for (std::size_t i = 0; i < values.len(); ++i) {
    const std::optional<double> v = values.get(i);
    if (!v) continue;
    if (!range) {
      range.emplace(*v, *v);
      continue;
    }
    if (std::strong_order(*v, range->first) < 0) range->first = *v;
    if (std::strong_order(*v, range->second) > 0) range->second = *v;
  }
  return range.value_or(std::pair<double, double>{0.0, 0.0});
}

struct ElevationBuffers {
  using Value = std::optional<double>;
  using Buffer = wuv_geometry::properties::Float64Store;
  using Tile = ElevationTileRecord;

  const TileBackend& backend;
  std::string_view name;
  std::pair<double, double>& range; // (lowest, highest) over the whole grid

  static Buffer new_buffer(std::uint64_t reserve) {
    Buffer b;
    b.reserve(static_cast<std::size_t>(reserve));
    return b;
  }
  static std::uint64_t count(const Buffer& b) { return b.len(); }
  void push(Buffer& b, Value&& v) {
    // A comparison with NaN is false, so a NaN never widens the range.
    if (v) {
      if (*v < range.first) range.first = *v;
      if (*v > range.second) range.second = *v;
    }
    b.push(v);
  }
  static void clear(Buffer& b) { b.clear(); }
  wuv::Result<Tile> store(const Buffer& b) const {
    const backend::capnp_backend::ValuesView<double> view{
        b.len(), [&b](std::size_t i) { return b.get(i); }};
    WriteResult written = WUV_TRY(backend.store_elevation(std::string(name), view));
    const auto [min, max] = present_min_max(b);
    return ElevationTileRecord{std::move(written), min, max};
  }
};

// ---- In-memory sources -----------------------------------------------------------------------

template <std::size_t K>
class StoreSource final : public ValueSource<PropertyItem<K>> {
public:
  explicit StoreSource(wuv::Cow<PropertyStore<K>> store) : store_(std::move(store)) {}
  std::optional<wuv::Result<PropertyItem<K>>> next() override {
    if (pos_ >= store_->len()) return std::nullopt;
    using Item = typename PropertyStore<K>::Item;
    return wuv::Result<PropertyItem<K>>(
        wuv_geometry::properties::to_owned<Item>(store_->get(pos_++)));
  }

private:
  wuv::Cow<PropertyStore<K>> store_; // shares the geometry's store; never written
  std::size_t pos_ = 0;
};

class FlagRecordSource final : public RegionFlagSource {
public:
  explicit FlagRecordSource(wuv_geometry::buffered_geometry::RegionFlagChunks chunks)
      : chunks_(std::move(chunks)) {}
  std::optional<wuv::Result<std::span<const std::uint8_t>>> next() override {
    auto chunk = chunks_.next();
    if (!chunk) return std::nullopt;
    return wuv::Result<std::span<const std::uint8_t>>(*chunk);
  }

private:
  wuv_geometry::buffered_geometry::RegionFlagChunks chunks_;
};

class ElevationStoreSource final : public ElevationSource {
public:
  explicit ElevationStoreSource(const wuv_geometry::properties::Float64Store& store)
      : iter_(&store) {}
  std::optional<wuv::Result<std::optional<double>>> next() override {
    auto value = iter_.next();
    if (!value) return std::nullopt;
    return wuv::Result<std::optional<double>>(*value);
  }

private:
  wuv_geometry::grids::elevation_values::ElevationIter iter_;
};

} // namespace

// ---- Per-kind tilings ------------------------------------------------------------------------

PropertyValueSource property_source(const PropertyContainer& container) {
  return dispatch_by_kind(
      container.holder.index(), [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        return PropertyValueSource(
            std::in_place_index<K>,
            std::make_unique<StoreSource<K>>(std::get<K>(container.holder)));
      });
}

wuv::Result<GridBlockLayout> cell_layout(const GridTiler& tiler) {
  const TileCounts blocks = WUV_TRY(tile_counts_per_axis(tiler));
  return GridBlockLayout{tiler.cell_bounds, TileCounts{tiler.u, tiler.v, tiler.w}, blocks};
}

wuv::Result<PropertyTileList> tile_property_values(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, std::string_view property_name, std::int64_t property_id,
    PropertyValueSource values) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  return dispatch_by_kind(
      values.index(), [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        auto& source = std::get<K>(values);
        if (!source)
          return wuv::Result<PropertyTileList>(
              std::unexpected(message("Expect a property stream to be there")));
        PropertyBuffers<K> kind{*backend, name, property_name, property_id};
        return tile_value_stream(layout, kind, *source);
      });
}

wuv::Result<std::vector<backend::WriteResult>> tile_region_flags(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, RegionFlagInput flags) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  if (flags.record_size == 0) {
    return std::unexpected(message("Region flag records must hold at least one byte"));
  }
  if (!flags.records) return std::unexpected(message("Expect a region flag stream to be there"));
  value_tiler::RecordBuffers kind{*backend, name, flags.record_size};
  return tile_value_stream(layout, kind, *flags.records);
}

wuv::Result<std::vector<ElevationTileRecord>> tile_elevations(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, ElevationSource& values, std::pair<double, double>& range) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  ElevationBuffers kind{*backend, name, range};
  return tile_value_stream(layout, kind, values);
}

utils::GridPropertyWriter grid_writer(GridBlockLayout layout,
                                      std::shared_ptr<const backend::TileBackend> backend,
                                      std::string name) {
  return [layout = std::move(layout), backend = std::move(backend), name = std::move(name)](
             std::int64_t definition_id,
             const wuv_geometry::buffered_geometry::RawPropertyKind& property)
             -> wuv::Result<std::vector<backend::WriteResult>> {
    const PropertyContainer& container = property.property.data;
    return tile_property_values(
        layout, backend, name, property.property.name, definition_id,
        property_source(container));
  };
}

// ---- Pipeline and run ------------------------------------------------------------------------

wuv::Result<PipelineResult> run_voxet_pipeline(const GridTiler& tiler, std::string_view name,
                                               utils::OrderedTasks<PropertyTileList> properties,
                                               std::optional<RegionFlagInput> region_flags,
                                               ElevationSource* elevations) {
  const GridBlockLayout layout = WUV_TRY(cell_layout(tiler));
  PipelineResult out;
  out.properties = WUV_TRY(properties.collect());
  if (region_flags)
    out.region_flags = WUV_TRY(tile_region_flags(layout, tiler.backend, name,
                                                 std::move(*region_flags)));
  if (elevations) {
    // The run keeps the grid's own extent along w; only the records take their blocks' ranges,
    // so the overall range is not handed out.
    std::pair<double, double> range{std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::lowest()};
    out.elevations = WUV_TRY(tile_elevations(layout, tiler.backend, name, *elevations, range));
  }
  return out;
}

BoundingBox index_box_world_box(const Point& origin, const GridOrientation& orientation,
                                const GridBound& bound) {
  // Without elevation data the box is the index range's own and cannot fail.
  auto box = wuv_geometry::passes_geometry::crop_to_index_box(origin, orientation, bound,
                                                              std::nullopt);
  if (!box) wuv::panic("the box of an index range without elevations cannot fail");
  return *box;
}

wuv::Result<std::vector<backend::TileCache>> assemble_records(
    const GridTiler& tiler, const Point& origin, const GridOrientation& orientation,
    PipelineResult written, std::string_view geom_name, const PassManager& passes) {
  const std::uint64_t blocks = WUV_TRY(block_count(tiler));
  // With properties the first property's tiles decide how many records there are; without,
  // there is one per block. Lists are as long as the data behind them; a grid without any
  // values gets one record per declared block, so that count is bounded.
  const std::uint64_t records =
      written.properties.empty() ? blocks : written.properties.front().size();
  const bool has_values =
      !written.properties.empty() || written.region_flags || written.elevations;
  if (!has_values && records > kMaxRecordsWithoutValues) {
    return std::unexpected(message(fmt::format(
        "Expect at most {} tiles for a grid without values but got {} blocks",
        kMaxRecordsWithoutValues, records)));
  }

  std::vector<backend::TileCache> tiles;
  tiles.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records, kMaxReservedValues)));
  for (std::uint64_t m = 0; m < records; ++m) {
    backend::TileCache tile;
    tile.geom_name = std::string(geom_name);
    // A record beyond the blocks has no bound; the total check below refuses it, after the
    // checks that name the list at fault.
    if (m < blocks) {
      const GridBound bound = WUV_TRY(block_bound(tiler, m));
      tile.bbox = index_box_world_box(origin, orientation, bound);
      WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(passes, tile.bbox));
      tile.grid_bounds = bound;
    }
    tiles.push_back(std::move(tile));
  }

  for (PropertyTileList& list : written.properties) {
    if (list.size() != tiles.size())
      return std::unexpected(message("Expect the same number of tiles for all properties"));
    for (std::size_t m = 0; m < list.size(); ++m)
      tiles[m].properties.push_back(std::move(list[m]));
  }
  if (written.region_flags) {
    if (written.region_flags->size() != tiles.size()) {
      return std::unexpected(
          message("Expect the same number of region flag tiles as property tiles"));
    }
    for (std::size_t m = 0; m < tiles.size(); ++m)
      tiles[m].region_flags = std::move((*written.region_flags)[m]);
  }
  if (written.elevations) {
    if (written.elevations->size() != tiles.size()) {
      return std::unexpected(
          message("Expect the same number of elevation tiles as property tiles"));
    }
    for (std::size_t m = 0; m < tiles.size(); ++m) {
      ElevationTileRecord& elevation = (*written.elevations)[m];
      tiles[m].elevation = std::move(elevation.tile);
      tiles[m].bbox.o.z = elevation.min;
      tiles[m].bbox.w.w = elevation.max - elevation.min;
    }
  }
  if (tiles.size() != blocks) {
    return std::unexpected(
        message(fmt::format("Expect {} tiles but got {} tiles", blocks, tiles.size())));
  }
  return tiles;
}

wuv::Result<RegularGridTiling> run_regular_grid(
    const GridTiler& tiler, const BufferedVoxet& grid, std::string_view geom_name,
    const PassManager& passes,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions) {
  if (tiler.vertex_bounds != grid.bounds || tiler.cell_bounds != grid.bounds)
    return std::unexpected(message("Expected a voxet with the same bounds for tiling"));
  if (!tiler.backend) wuv::panic("a grid tiling needs a tile backend");

  const std::string name = grid.metadata.name;
  BoundingBox bbox = index_box_world_box(grid.metadata.origin, grid.orientation, grid.bounds);

  std::optional<RegionFlagInput> region_flags;
  namespace regular_grid = wuv_geometry::buffered_geometry::regular_grid;
  if (auto chunks = WUV_TRY(regular_grid::region_flag_records(grid))) {
    region_flags = RegionFlagInput{grid.region_flags->flag_esize,
                                   std::make_unique<FlagRecordSource>(std::move(*chunks))};
  }

  const GridBlockLayout layout = WUV_TRY(cell_layout(tiler));
  WUV_DEBUG("Create grid tiler")
      .field("tiles_per_layer", layout.blocks.u * layout.blocks.v)
      .field("tile_size", fmt::format("({}, {}, {})", tiler.u, tiler.v, tiler.w))
      .field("bounds", wuv::dbg(grid.bounds));

  utils::OrderedTasks<PropertyTileList> tasks = utils::write_properties<PropertyTileList>(
      definitions, grid.metadata.properties, grid_writer(layout, tiler.backend, name));

  std::optional<ElevationStoreSource> elevations;
  if (grid.elevation) elevations.emplace(*grid.elevation);

  PipelineResult written = WUV_TRY(run_voxet_pipeline(
      tiler, name, std::move(tasks), std::move(region_flags), elevations ? &*elevations : nullptr));

  WUV_TRY(wuv_geometry::passes::apply_to_bounding_box(passes, bbox));
  std::vector<backend::TileCache> tiles = WUV_TRY(assemble_records(
      tiler, grid.metadata.origin, grid.orientation, std::move(written), geom_name, passes));
  return RegularGridTiling{std::move(tiles), bbox};
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling
