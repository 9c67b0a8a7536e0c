// Tiling of s-grids: the node points (with their node flags), the region flags, the split
// nodes, the split faces and every property are cut into the grid tiler's blocks and written
// as one tile per block and kind through the tile backend, and one TileCache is assembled per
// block. Node data is cut along the node layout, whose neighbouring blocks share their boundary
// node layer; cell-aligned properties along the cell layout. Values are streamed in node order
// (first axis fastest) and one layer of block buffers is held at a time. Everything blocks.
//
// The data comes through the sources of the regular-grid tiling and the split-data loads, so
// that an s-grid still being received feeds the same pipeline (run_sgrid builds the in-memory
// sources from a BufferedSGrid).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/passes.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_storage/backend/write_result.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/split_tiles.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet_tiling.hpp"
#include "wuv_storage/tiling/utils.hpp"

namespace wuv_storage::backend {
class TileBackend;
}

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling {

using voxet_tiling::PropertyTileList;
using voxet_tiling::PropertyValueSource;
using voxet_tiling::RegionFlagInput;
using voxet_tiling::ValueSource;
using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

// The node layout of an s-grid's tiler: its vertex (node) bound cut into the blocks that are
// counted over its cell bound, so block n of both layouts is the same block.
wuv::Result<GridBlockLayout> node_layout(const GridTiler& tiler);

// ---- Node sources --------------------------------------------------------------------------

// Node points in node order.
using NodePointSource = ValueSource<Point>;
// Node flag records, one per node in node order, each a view valid until the next call.
using NodeFlagSource = ValueSource<std::span<const std::uint8_t>>;
struct NodeFlagInput {
  std::uint64_t record_size = 0; // bytes per node; at least 1
  std::unique_ptr<NodeFlagSource> records;
};

// ---- Per-kind tilings over the node layout -------------------------------------------------

// One node block: its point tile and the box of its points moved by the passes.
struct NodeTile {
  backend::WriteResult points;
  BoundingBox bbox;
  friend bool operator==(const NodeTile&, const NodeTile&) = default;
};

struct NodeTiling {
  std::vector<NodeTile> tiles; // one per block, block order
  BoundingBox bbox;            // of the counted nodes, moved by the passes
  // One node-flag tile per block, block order, when the s-grid has node flags.
  std::optional<std::vector<backend::WriteResult>> node_flags;
};

// Pairs the i-th point with the i-th flag record (when flags are given; the pairs end with
// the shorter side), puts every node into each block of the layout whose inclusive node box
// holds it (one to four blocks of a layer; a block above gets the shared layer by carry-over)
// and writes per block a point tile (store_pointset with `passes`) and, with flags, a node-flag
// tile. A node whose flag record is 4 bytes with bit 0x08 set in its first or third byte
// (of a 4-byte record size) is stored but does not widen the overall box. Fails with the
// source's failure, "Received more values than expected for a grid", "Expected {} values, but
// got {} values for grid", "Invalid value count for tile: Got {}, expected {}" (a block of a
// completed layer), "Unexpected number of values for a tile: Got {}, expected {}" (a block of
// the last layer), "Expect {} tiles, but got {} tiles", "Expect a non-empty tile" (a flagged
// block) or "Expected a non-empty tile" (a block without flags) when no coordinate of a
// block can be measured, "Expect an non-empty geometry" when no node counted for the overall
// box, "Expect node flag records of {} bytes, got {} bytes", a layout the data cannot fill,
// or the backend's or the passes' failure unchanged. Tiles written before a failure stay.
wuv::Result<NodeTiling> tile_nodes(const GridBlockLayout& nodes,
                                   const std::shared_ptr<const backend::TileBackend>& backend,
                                   std::string_view name, const PassManager& passes,
                                   NodePointSource& points, std::optional<NodeFlagInput> flags);

// Region-flag records (one per node) cut along the node layout, one region-flag tile per
// block; the failures of tile_nodes' value counting, plus "Expect region flag records of {}
// bytes, got {} bytes" for a record of another length.
wuv::Result<std::vector<backend::WriteResult>> tile_node_region_flags(
    const GridBlockLayout& nodes, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, RegionFlagInput flags);

// One node-aligned property cut along the node layout: one property tile per block as
// `{name}/{property_name}`, each with the definition's id as its corresponding id; the value
// counting failures of tile_nodes and "Expect a property stream to be there".
wuv::Result<PropertyTileList> tile_node_property_values(
    const GridBlockLayout& nodes, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, std::string_view property_name, std::int64_t property_id,
    PropertyValueSource values);

// The property writer of an s-grid for utils::write_properties: node-aligned properties along
// `nodes`, cell-aligned ones along `cells` (the regular-grid writer). Before anything is
// written the property must hold one value per node (per cell): "Expect property `{}` to hold
// {} values for the s-grid, it holds {}".
utils::GridPropertyWriter sgrid_writer(bool node_aligned, GridBlockLayout nodes,
                                       GridBlockLayout cells,
                                       std::shared_ptr<const backend::TileBackend> backend,
                                       std::string name);

// ---- Pipeline and run ---------------------------------------------------------------------

// The data of one s-grid, as sources and loads.
struct SGridInputs {
  std::unique_ptr<NodePointSource> points;
  std::optional<NodeFlagInput> node_flags;
  std::optional<RegionFlagInput> region_flags;
  SplitNodesLoad split_nodes;
  std::vector<SplitFaceSetLoad> split_faces; // one load per set, in set order
  utils::OrderedTasks<PropertyTileList> properties;
};

// What the pipeline wrote, lists in block order.
struct SGridPipelineResult {
  NodeTiling nodes;
  std::vector<PropertyTileList> properties; // one list per property task, in task order
  std::optional<std::vector<backend::WriteResult>> region_flags;
  SplitNodeTiling split_nodes;
  std::optional<SplitFaceTilesPerBlock> split_faces;
};

// Runs the node tiling, the property tasks (results in task order), the region flags, the
// split nodes and the split faces, in that order; the first failure ends the pipeline with
// that failure unchanged. "Expect the point stream to be present" without a point source.
wuv::Result<SGridPipelineResult> run_sgrid_pipeline(const GridTiler& tiler,
                                                    std::string_view name,
                                                    const PassManager& passes,
                                                    SGridInputs inputs);

// The box of the whole s-grid: the node box, widened (axis-aligned) to take in the corners of
// the split nodes' box after they passed through `passes`; the node box itself without split
// nodes. Fails with the passes' failure.
wuv::Result<BoundingBox> sgrid_box(const BoundingBox& nodes_box,
                                   const std::optional<BoundingBox>& split_nodes_box,
                                   const PassManager& passes);

// One TileCache per node tile: grid_bounds the block's inclusive node bound, geom and bbox the
// node tile's, geom_name a copy of `geom_name`; then, each list's m-th entry to record m and
// each count checked in this order: region flags ("Expect the same number of tiles for region
// flags as for the sgrid geometry"), node flags ("Expect the same number of tiles for node
// flags as for the sgrid geometry"), split nodes ("Expect the same number of tiles for split
// nodes as for the sgrid geometry, expected {}, got {}"), split faces ("Expect the same number
// of tiles for split faces as for the sgrid geometry, expected {}, got {}"), each property in
// order ("Expect the same number of tiles for all properties").
wuv::Result<std::vector<backend::TileCache>> assemble_sgrid_records(const GridBlockLayout& nodes,
                                                                    SGridPipelineResult written,
                                                                    std::string_view geom_name);

struct SGridTiling {
  std::vector<backend::TileCache> tiles; // in block order
  BoundingBox bbox;                      // the s-grid's box moved by the passes
};

// The s-grid run: checks that the tiler's vertex bound is the s-grid's node bound and its cell
// bound that bound with each upper index one lower ("Expected a sgrid with the same bounds for
// tiling"), checks the s-grid's sizes against its bound before reading anything (one point per
// node; node flags and region flags of whole records, one per node; "Expect {} {} for the
// s-grid bound {}, got {}"), pairs its properties with `definitions` by position, writes every
// tile and assembles the records. Tiles written before a failure stay in the tile store.
wuv::Result<SGridTiling> run_sgrid(
    const GridTiler& tiler, BufferedSGrid sgrid, std::string_view geom_name,
    const PassManager& passes,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions);

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling
