// Tiling of regular grids (voxets, elevation grids, 3D seismic cubes): every property, the
// region flags and the elevations are cut into the grid tiler's blocks and written as one tile
// per block and kind through the tile backend, and one TileCache is assembled per block.
// Values are streamed in grid order (first axis fastest) and only one layer of block buffers
// is held at a time. Everything blocks; one call serves one tiling run, on any thread.
//
// The values come through small source interfaces, so that a grid still being received feeds
// the same pipeline as a grid held in memory (run_regular_grid builds the in-memory sources).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling {

using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::buffered_geometry::RawProperty;
using wuv_geometry::grids::GridOrientation;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

// ---- Value sources ------------------------------------------------------------------------

// One kind of value of a grid in grid order: each call gives the next item (a value or a
// failure), or nothing after the last. A failure ends the tiling that reads it.
template <class V>
class ValueSource {
public:
  virtual ~ValueSource() = default;
  virtual std::optional<wuv::Result<V>> next() = 0;
};

namespace detail {
template <class Holder>
struct StoreOf;
template <class S>
struct StoreOf<wuv::Cow<S>> {
  using type = S;
};
} // namespace detail

// The in-memory store of property kind K (the Timestamp kind holds an integer store).
template <std::size_t K>
using PropertyStore = typename detail::StoreOf<
    std::variant_alternative_t<K, wuv_geometry::properties::PropertyContainer::Holder>>::type;

// The value a property source yields for property kind K: the store's owned item, missing as
// nothing. Timestamps come as stored milliseconds (what the in-memory store holds).
template <std::size_t K>
using PropertyItem = std::optional<typename PropertyStore<K>::Item>;

// One alternative per property kind, in the kind's tag order. The Integer and Timestamp
// alternatives have the same type: build it with std::in_place_index.
using PropertyValueSource = std::variant<
    std::unique_ptr<ValueSource<PropertyItem<0>>>, std::unique_ptr<ValueSource<PropertyItem<1>>>,
    std::unique_ptr<ValueSource<PropertyItem<2>>>, std::unique_ptr<ValueSource<PropertyItem<3>>>,
    std::unique_ptr<ValueSource<PropertyItem<4>>>, std::unique_ptr<ValueSource<PropertyItem<5>>>,
    std::unique_ptr<ValueSource<PropertyItem<6>>>, std::unique_ptr<ValueSource<PropertyItem<7>>>,
    std::unique_ptr<ValueSource<PropertyItem<8>>>, std::unique_ptr<ValueSource<PropertyItem<9>>>>;

// fn(std::integral_constant<std::size_t, K>) for the property kind K == index. Both the
// Integer and the Timestamp kind hold integer stores, so the index, not the type, decides.
template <class Fn, class R = std::invoke_result_t<Fn&, std::integral_constant<std::size_t, 0>>>
R dispatch_by_kind(std::size_t index, Fn&& fn) {
  return [&]<std::size_t... K>(std::index_sequence<K...>) -> R {
    std::optional<R> out;
    (void)((index == K ? (out.emplace(fn(std::integral_constant<std::size_t, K>{})), true)
                       : false) ||
           ...);
    if (!out) wuv::panic("a property kind beyond the known kinds");
    return std::move(*out);
  }(std::make_index_sequence<std::variant_size_v<PropertyValueSource>>{});
}

// The values of an in-memory property container in order, as a source of its kind; the source
// shares the container's store and never writes it.
PropertyValueSource property_source(const wuv_geometry::properties::PropertyContainer& container);

// Region-flag records: one per cell, each a view valid until the next call (the last record
// may be shorter than the record size, as the data gives it).
using RegionFlagSource = ValueSource<std::span<const std::uint8_t>>;
struct RegionFlagInput {
  std::uint64_t record_size = 0; // bytes per cell; at least 1
  std::unique_ptr<RegionFlagSource> records;
};

// Elevations, one per cell; nothing for a missing one.
using ElevationSource = ValueSource<std::optional<double>>;

// ---- Per-kind tilings ---------------------------------------------------------------------

// The tiles of one property, one per block in block order, each with the definition's id as
// its corresponding id.
using PropertyTileList = std::vector<backend::WriteResult>;

// One elevation tile with the smallest and largest present elevation of its block (by the
// total order of doubles; 0.0 and 0.0 for a block without present values).
struct ElevationTileRecord {
  backend::WriteResult tile;
  double min = 0;
  double max = 0;
  friend bool operator==(const ElevationTileRecord&, const ElevationTileRecord&) = default;
};

// The cell layout of a regular grid's tiler: its cell bound cut into its blocks.
wuv::Result<GridBlockLayout> cell_layout(const GridTiler& tiler);

// Cuts one property's values into the layout's blocks and writes one property tile per block
// as `{name}/{property_name}` through the backend. Fails with the source's failure, "Received
// more values than expected for a grid", "Expected {} values, but got {} values for grid",
// "Unexpected number of values for tile: Got {}, expected {}" (a layer block overfull),
// "Unexpected number of values for a tile: Got {}, expected {}" (a last-layer block not
// full), "Expect {} tiles, but got {} tiles", a size the layout cannot hold, or the
// backend's failure unchanged. Tiles written before a failure stay written.
wuv::Result<PropertyTileList> tile_property_values(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, std::string_view property_name, std::int64_t property_id,
    PropertyValueSource values);

// The same for region-flag records (one region-flag tile per block) and for elevations (one
// elevation tile per block). The elevation tiling widens `range` (lowest, highest) with every
// present, non-NaN value.
wuv::Result<std::vector<backend::WriteResult>> tile_region_flags(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, RegionFlagInput flags);
wuv::Result<std::vector<ElevationTileRecord>> tile_elevations(
    const GridBlockLayout& layout, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, ElevationSource& values, std::pair<double, double>& range);

// The grid writer for utils::write_properties: tiles one property of an in-memory grid over
// the layout (tile_property_values over the property's container).
utils::GridPropertyWriter grid_writer(GridBlockLayout layout,
                                      std::shared_ptr<const backend::TileBackend> backend,
                                      std::string name);

// ---- Pipeline and run ---------------------------------------------------------------------

// What the pipeline wrote, lists in block order.
struct PipelineResult {
  std::vector<PropertyTileList> properties; // one list per property task, in task order
  std::optional<std::vector<backend::WriteResult>> region_flags;
  std::optional<std::vector<ElevationTileRecord>> elevations;
};

// Runs the property tasks (their results in task order, the first failure in that order
// ending the pipeline), then the region flags and then the elevations, each only when given.
// The first failure ends the pipeline.
wuv::Result<PipelineResult> run_voxet_pipeline(const GridTiler& tiler, std::string_view name,
                                               utils::OrderedTasks<PropertyTileList> properties,
                                               std::optional<RegionFlagInput> region_flags,
                                               ElevationSource* elevations);

// The world box of an index box: origin + lower_i ci + lower_j cj + lower_k ck, edges
// |upper - lower| times each cell vector.
BoundingBox index_box_world_box(const Point& origin, const GridOrientation& orientation,
                                const GridBound& bound);

// One TileCache per block from the pipeline's lists: grid_bounds the block bound, bbox the
// block's world box moved by `passes` (its z span then replaced by the block's elevation
// range), geom_name a copy of `geom_name`, no geom; the m-th entry of each list goes to block
// m. Region flags and elevations are attached also when there are no properties. Fails with
// "Expect the same number of tiles for all properties", "Expect the same number of region flag
// tiles as property tiles", "Expect the same number of elevation tiles as property tiles",
// "Expect {} tiles but got {} tiles", or the passes' failure.
wuv::Result<std::vector<backend::TileCache>> assemble_records(
    const GridTiler& tiler, const Point& origin, const GridOrientation& orientation,
    PipelineResult written, std::string_view geom_name, const PassManager& passes);

struct RegularGridTiling {
  std::vector<backend::TileCache> tiles; // in block order
  BoundingBox bbox;                      // the grid's world box moved by the passes
};

// The regular-grid run: checks that the grid's bound is the tiler's vertex and cell bound
// ("Expected a voxet with the same bounds for tiling"), pairs the grid's properties with
// `definitions` by position, writes every tile and assembles the records. Tiles written
// before a failure stay in the tile store.
wuv::Result<RegularGridTiling> run_regular_grid(
    const GridTiler& tiler, const BufferedVoxet& grid, std::string_view geom_name,
    const PassManager& passes,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling
