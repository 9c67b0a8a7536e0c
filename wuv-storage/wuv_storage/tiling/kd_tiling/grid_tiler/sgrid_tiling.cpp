#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_tiling.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_geometry/grids/region_flags.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/property_tiles.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/value_tiler.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling {

namespace {

using backend::TileBackend;
using backend::WriteResult;
using mesh_tiler::TileBounds;
using wuv_geometry::grids::grid_bounds::extent;
using wuv_geometry::properties::PropertyContainer;
using voxet_tiling::PropertyItem;
using voxet_tiling::PropertyStore;

using value_tiler::BlockGrid;
using value_tiler::checked_mul;
using value_tiler::keep_last_elements;
using value_tiler::kMaxReservedValues;

wuv::Report message(std::string text) { return wuv::Report::message(std::move(text)); }

// ---- The node value tiler ------------------------------------------------------------------
//
// Node kinds take each value by const reference (a node on a block face goes to several
// blocks) and after a layer flush keep their last n values, at the front:
//   void keep_last(Buffer&, std::uint64_t n);

std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) noexcept {
  return n / d + (n % d != 0 ? 1 : 0);
}

wuv::Result<BlockGrid> node_grid_of(const GridBlockLayout& layout) {
  BlockGrid g = WUV_TRY(value_tiler::count_grid(layout, "nodes"));
  // The blocks must be exactly those that cover the cells between the nodes: then every block
  // has nodes on both faces of each axis, and the placement below never needs a block that
  // does not exist (nor divides by an edge of 0).
  const auto exact = [](std::uint64_t nodes, std::uint64_t edge, std::uint64_t count) {
    const std::uint64_t cells = nodes > 0 ? nodes - 1 : 0;
    if (cells == 0) return count == 0;
    return edge != 0 && count == ceil_div(cells, edge);
  };
  if (!exact(g.nx, g.ex, layout.blocks.u) || !exact(g.ny, g.ey, layout.blocks.v) ||
      !exact(g.nz, g.ez, layout.blocks.w)) {
    return std::unexpected(message(fmt::format(
        "Blocks {} x {} x {} of {} x {} x {} cells do not cover a grid of {} x {} x {} nodes",
        layout.blocks.u, layout.blocks.v, layout.blocks.w, g.ex, g.ey, g.ez, g.nx, g.ny, g.nz)));
  }
  // Edges are at least 1 where there are blocks, so edge + 1 cannot wrap there.
  const auto nodes_along = [](std::uint64_t edge, std::uint64_t n) {
    return edge == 0 ? n : std::min(edge, n - 1) + 1;
  };
  std::uint64_t reserve = 1;
  for (const auto& [edge, n] : std::array<std::pair<std::uint64_t, std::uint64_t>, 3>{
           {{g.ex, g.nx}, {g.ey, g.ny}, {g.ez, g.nz}}}) {
    const auto next = n == 0 ? std::optional<std::uint64_t>{0}
                             : checked_mul(reserve, nodes_along(edge, n));
    reserve = next ? std::min(*next, kMaxReservedValues) : kMaxReservedValues;
  }
  g.reserve = reserve;
  return g;
}

// Whether node layer k is the first above the layer shared by two layers of blocks (layers
// edge + 1, 2 edge + 1, ...); the layers of blocks before it are then complete. Written so
// that an edge of 1 works too.
bool starts_next_block_layer(std::uint64_t k, std::uint64_t edge) noexcept {
  return edge != 0 && k > edge && (k - 1) % edge == 0;
}

// Blocks include the nodes on their faces: a layer flush wants each block exactly full and
// keeps its top node layer, the bottom layer of the block above.
struct NodePlacement {
  const GridBlockLayout& layout;
  const BlockGrid& grid;

  // A value beyond the grid never splits, so the tiler refuses it before any flush.
  bool splits_before(std::uint64_t n) const {
    return n < grid.values && n % grid.layer_values == 0 &&
           starts_next_block_layer(n / grid.layer_values, grid.ez);
  }

  // Node (i, j) of its layer goes to its own block and, on a block face along u or v, to the
  // block below on that axis too: own, lower-u, lower-v, diagonal. A node on the upper face of
  // the last block of an axis has no own block there.
  template <class Value, class Push>
  wuv::Result<void> place(std::uint64_t n, const Value& value, Push&& push) const {
    if (grid.window == 0) return {}; // no cells, no blocks: nothing to hold the node
    const std::uint64_t r = n % grid.layer_values;
    const std::uint64_t i = r % grid.nx;
    const std::uint64_t j = r / grid.nx;
    std::array<std::uint64_t, 2> us{};
    std::array<std::uint64_t, 2> vs{};
    std::size_t nu = 0;
    std::size_t nv = 0;
    if (i / grid.ex < grid.bx) us[nu++] = i / grid.ex;
    if (i % grid.ex == 0 && i >= grid.ex) us[nu++] = i / grid.ex - 1;
    if (j / grid.ey < grid.by) vs[nv++] = j / grid.ey;
    if (j % grid.ey == 0 && j >= grid.ey) vs[nv++] = j / grid.ey - 1;
    for (std::size_t b = 0; b < nv; ++b)
      for (std::size_t a = 0; a < nu; ++a) WUV_TRY(push(vs[b] * grid.bx + us[a], value));
    return {};
  }

  wuv::Result<std::uint64_t> block_values(std::uint64_t block) const {
    return block_cell_count_inclusive(layout, block);
  }

  static wuv::Result<void> check_layer_block(std::uint64_t got, std::uint64_t expected) {
    if (got != expected) {
      return std::unexpected(message(
          fmt::format("Invalid value count for tile: Got {}, expected {}", got, expected)));
    }
    return {};
  }

  // Values of one u-v layer of the block's inclusive box.
  wuv::Result<std::uint64_t> retained(std::uint64_t block) const {
    const GridBound bound = WUV_TRY(block_bounds_inclusive(layout, block));
    return extent(bound, 0) * extent(bound, 1);
  }

  template <class Kind, class Buffer>
  static void after_write(Kind& kind, Buffer& buffer, std::uint64_t layer) {
    kind.keep_last(buffer, layer);
  }
};

template <class Kind>
wuv::Result<std::vector<typename Kind::Tile>> tile_node_stream(
    const GridBlockLayout& layout, Kind& kind, ValueSource<typename Kind::Value>& source) {
  const BlockGrid grid = WUV_TRY(node_grid_of(layout));
  const NodePlacement placement{layout, grid};
  return value_tiler::ValueTiler<NodePlacement, Kind>(grid, placement, kind).run(source);
}

// ---- Buffer kinds ----------------------------------------------------------------------------

// One node: its point and a view of its flag record (empty without node flags), valid until
// the next node is read.
struct NodeValue {
  Point point;
  std::span<const std::uint8_t> flags;
};

struct NodeBuffer {
  std::vector<Point> points;
  std::vector<std::uint8_t> flags; // flag_size bytes per point, same order
};

// A written node block: its point tile with its box, and its node-flag tile when flagged.
struct NodeBlock {
  NodeTile tile;
  std::optional<WriteResult> flags;
};

struct NodeBuffers {
  using Value = NodeValue;
  using Buffer = NodeBuffer;
  using Tile = NodeBlock;

  const TileBackend& backend;
  std::string_view name;
  const PassManager& passes;
  std::optional<std::uint64_t> flag_size; // nothing without node flags
  TileBounds& overall;                    // of the nodes that count for the s-grid's box

  Buffer new_buffer(std::uint64_t reserve) const {
    Buffer b;
    b.points.reserve(static_cast<std::size_t>(reserve));
    if (flag_size) {
      if (const auto bytes = checked_mul(reserve, *flag_size))
        b.flags.reserve(static_cast<std::size_t>(std::min(*bytes, kMaxReservedValues)));
    }
    return b;
  }
  static std::uint64_t count(const Buffer& b) { return b.points.size(); }

  // Nodes hidden by their 4-byte flag record (bit 0x08 of the first or third byte) are kept
  // in their tiles but leave the s-grid's box alone.
  bool counts_for_box(std::span<const std::uint8_t> flags) const {
    return !(flag_size == 4 && flags.size() == 4 && ((flags[0] & 0x08) || (flags[2] & 0x08)));
  }

  wuv::Result<void> push(Buffer& b, const Value& node) const {
    if (counts_for_box(node.flags)) overall.widen(node.point);
    b.points.push_back(node.point);
    b.flags.insert(b.flags.end(), node.flags.begin(), node.flags.end());
    return {};
  }

  wuv::Result<Tile> store(const Buffer& b) const {
    std::optional<WriteResult> flags;
    if (flag_size) flags = WUV_TRY(backend.store_node_flags(std::string(name), b.flags));
    TileBounds bounds;
    WriteResult points = WUV_TRY(backend.store_pointset(
        std::string(name), passes, mesh_tiler::measuring_point_stream(b.points, bounds)));
    std::optional<BoundingBox> box = WUV_TRY(mesh_tiler::to_transformed_box(bounds, passes));
    if (!box) {
      return std::unexpected(
          message(flag_size ? "Expect a non-empty tile" : "Expected a non-empty tile"));
    }
    return NodeBlock{NodeTile{std::move(points), *box}, std::move(flags)};
  }

  void keep_last(Buffer& b, std::uint64_t n) const {
    keep_last_elements(b.points, n);
    if (flag_size) {
      if (const auto bytes = checked_mul(n, *flag_size)) keep_last_elements(b.flags, *bytes);
    }
  }
};

template <std::size_t K>
using NodePropertyBuffers = value_tiler::PropertyBuffers<K>;

// ---- In-memory sources -----------------------------------------------------------------------

class PointBufferSource final : public NodePointSource {
public:
  explicit PointBufferSource(wuv::Cow<std::vector<Point>> points) : points_(std::move(points)) {}
  std::optional<wuv::Result<Point>> next() override {
    if (pos_ >= points_->size()) return std::nullopt;
    return wuv::Result<Point>((*points_)[pos_++]);
  }

private:
  wuv::Cow<std::vector<Point>> points_; // shares the s-grid's buffer; never written
  std::size_t pos_ = 0;
};

// Whole records of `record_size` bytes from the start of a shared flag buffer; a trailing
// partial record is not handed out.
class FlagRecordSource final : public ValueSource<std::span<const std::uint8_t>> {
public:
  FlagRecordSource(wuv_geometry::grids::region_flags::FlagBuffer data, std::uint64_t record_size)
      : data_(std::move(data)), record_size_(record_size),
        records_(record_size == 0 ? 0 : data_->size() / record_size) {}
  std::optional<wuv::Result<std::span<const std::uint8_t>>> next() override {
    if (next_ >= records_) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(next_ * record_size_);
    ++next_;
    return wuv::Result<std::span<const std::uint8_t>>(
        std::span<const std::uint8_t>(*data_).subspan(start,
                                                      static_cast<std::size_t>(record_size_)));
  }

private:
  wuv_geometry::grids::region_flags::FlagBuffer data_;
  std::uint64_t record_size_;
  std::uint64_t records_;
  std::uint64_t next_ = 0;
};

// The i-th point with the i-th flag record; the pairs end with the shorter side.
class NodePairs final : public ValueSource<NodeValue> {
public:
  NodePairs(NodePointSource& points, NodeFlagInput* flags) : points_(points), flags_(flags) {}
  std::optional<wuv::Result<NodeValue>> next() override {
    auto point = points_.next();
    if (!point) return std::nullopt;
    if (!*point) return wuv::Result<NodeValue>(std::unexpected(std::move(point->error())));
    NodeValue node{**point, {}};
    if (flags_ != nullptr) {
      auto record = flags_->records->next();
      if (!record) return std::nullopt;
      if (!*record) return wuv::Result<NodeValue>(std::unexpected(std::move(record->error())));
      if ((*record)->size() != flags_->record_size) {
        return wuv::Result<NodeValue>(std::unexpected(
            message(fmt::format("Expect node flag records of {} bytes, got {} bytes",
                                flags_->record_size, (*record)->size()))));
      }
      node.flags = **record;
    }
    return wuv::Result<NodeValue>(std::move(node));
  }

private:
  NodePointSource& points_;
  NodeFlagInput* flags_;
};

std::string_view property_name_of(const wuv_geometry::buffered_geometry::RawPropertyKind& p) {
  return p.property.name;
}

// The number of values an in-memory property holds.
std::uint64_t property_len(const PropertyContainer& container) {
  return voxet_tiling::dispatch_by_kind(
      container.holder.index(), [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        return static_cast<std::uint64_t>(std::get<K>(container.holder)->len());
      });
}

Point far_corner(const BoundingBox& box) { return box.o + box.u + box.v + box.w; }

} // namespace

// ---- Layouts and per-kind tilings ------------------------------------------------------------

wuv::Result<GridBlockLayout> node_layout(const GridTiler& tiler) {
  const TileCounts blocks = WUV_TRY(tile_counts_per_axis(tiler));
  return GridBlockLayout{tiler.vertex_bounds, TileCounts{tiler.u, tiler.v, tiler.w}, blocks};
}

wuv::Result<NodeTiling> tile_nodes(const GridBlockLayout& nodes,
                                   const std::shared_ptr<const backend::TileBackend>& backend,
                                   std::string_view name, const PassManager& passes,
                                   NodePointSource& points, std::optional<NodeFlagInput> flags) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  if (flags && flags->record_size == 0)
    return std::unexpected(message("Node flag records must hold at least one byte"));
  if (flags && !flags->records)
    return std::unexpected(message("Expect a node flag stream to be there"));
  TileBounds overall;
  NodeBuffers kind{*backend, name, passes,
                   flags ? std::optional<std::uint64_t>(flags->record_size) : std::nullopt,
                   overall};
  NodePairs pairs(points, flags ? &*flags : nullptr);
  std::vector<NodeBlock> blocks = WUV_TRY(tile_node_stream(nodes, kind, pairs));
  NodeTiling out;
  out.tiles.reserve(blocks.size());
  if (flags) out.node_flags.emplace().reserve(blocks.size());
  for (NodeBlock& block : blocks) {
    out.tiles.push_back(std::move(block.tile));
    if (out.node_flags && block.flags) out.node_flags->push_back(std::move(*block.flags));
  }
  std::optional<BoundingBox> box = WUV_TRY(mesh_tiler::to_transformed_box(overall, passes));
  if (!box) return std::unexpected(message("Expect an non-empty geometry"));
  out.bbox = *box;
  return out;
}

wuv::Result<std::vector<backend::WriteResult>> tile_node_region_flags(
    const GridBlockLayout& nodes, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, RegionFlagInput flags) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  if (flags.record_size == 0)
    return std::unexpected(message("Region flag records must hold at least one byte"));
  if (!flags.records) return std::unexpected(message("Expect a region flag stream to be there"));
  value_tiler::RecordBuffers kind{*backend, name, flags.record_size, true};
  return tile_node_stream(nodes, kind, *flags.records);
}

wuv::Result<PropertyTileList> tile_node_property_values(
    const GridBlockLayout& nodes, const std::shared_ptr<const backend::TileBackend>& backend,
    std::string_view name, std::string_view property_name, std::int64_t property_id,
    PropertyValueSource values) {
  if (!backend) wuv::panic("a grid tiling needs a tile backend");
  return voxet_tiling::dispatch_by_kind(
      values.index(), [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        auto& source = std::get<K>(values);
        if (!source)
          return wuv::Result<PropertyTileList>(
              std::unexpected(message("Expect a property stream to be there")));
        NodePropertyBuffers<K> kind{*backend, name, property_name, property_id};
        return tile_node_stream(nodes, kind, *source);
      });
}

utils::GridPropertyWriter sgrid_writer(bool node_aligned, GridBlockLayout nodes,
                                       GridBlockLayout cells,
                                       std::shared_ptr<const backend::TileBackend> backend,
                                       std::string name) {
  // The node writer and the regular-grid writer over the cell layout; each checks the length
  // against its own box before anything is read.
  const auto checked = [](GridBound box, utils::GridPropertyWriter writer)
      -> utils::GridPropertyWriter {
    return [box, writer = std::move(writer)](
               std::int64_t definition_id,
               const wuv_geometry::buffered_geometry::RawPropertyKind& property)
               -> wuv::Result<std::vector<backend::WriteResult>> {
      const auto expected = wuv_geometry::grids::grid_bounds::position_count(box);
      const std::uint64_t got = property_len(property.property.data);
      if (!expected || *expected != got) {
        return std::unexpected(message(fmt::format(
            "Expect property `{}` to hold {} values for the s-grid, it holds {}",
            property_name_of(property),
            expected ? fmt::format("{}", *expected) : std::string("too many"), got)));
      }
      return writer(definition_id, property);
    };
  };
  utils::GridPropertyWriter node_writer =
      [nodes, backend, name](std::int64_t definition_id,
                             const wuv_geometry::buffered_geometry::RawPropertyKind& property)
      -> wuv::Result<std::vector<backend::WriteResult>> {
    return tile_node_property_values(nodes, backend, name, property.property.name,
                                     definition_id,
                                     voxet_tiling::property_source(property.property.data));
  };
  GridBound node_box = nodes.box;
  GridBound cell_box = cells.box;
  return utils::sgrid_property_writer(
      node_aligned, checked(node_box, std::move(node_writer)),
      checked(cell_box, voxet_tiling::grid_writer(std::move(cells), std::move(backend),
                                                  std::move(name))));
}

// ---- Pipeline and run ------------------------------------------------------------------------

wuv::Result<SGridPipelineResult> run_sgrid_pipeline(const GridTiler& tiler,
                                                    std::string_view name,
                                                    const PassManager& passes,
                                                    SGridInputs inputs) {
  if (!inputs.points) return std::unexpected(message("Expect the point stream to be present"));
  const GridBlockLayout nodes = WUV_TRY(node_layout(tiler));
  SGridPipelineResult out;
  out.nodes = WUV_TRY(tile_nodes(nodes, tiler.backend, name, passes, *inputs.points,
                                 std::move(inputs.node_flags)));
  out.properties = WUV_TRY(inputs.properties.collect());
  if (inputs.region_flags) {
    out.region_flags = WUV_TRY(
        tile_node_region_flags(nodes, tiler.backend, name, std::move(*inputs.region_flags)));
  }
  if (!inputs.split_nodes) {
    inputs.split_nodes = [] {
      return wuv::Result<wuv_geometry::s_grids::split_nodes::BufferedSplitNodes>(
          wuv_geometry::s_grids::split_nodes::BufferedSplitNodes{});
    };
  }
  out.split_nodes = WUV_TRY(tile_split_nodes(nodes, inputs.split_nodes, tiler.backend, name,
                                             passes));
  out.split_faces = WUV_TRY(
      tile_split_faces(nodes, std::move(inputs.split_faces), tiler.backend, name));
  return out;
}

wuv::Result<BoundingBox> sgrid_box(const BoundingBox& nodes_box,
                                   const std::optional<BoundingBox>& split_nodes_box,
                                   const PassManager& passes) {
  if (!split_nodes_box) return nodes_box;
  std::array<Point, 2> corners{split_nodes_box->o, far_corner(*split_nodes_box)};
  WUV_TRY(wuv_geometry::passes::apply_to_points(passes, corners));
  const std::array<Point, 4> points{corners[0], corners[1], nodes_box.o, far_corner(nodes_box)};
  Point lo = points[0];
  Point hi = points[0];
  for (const Point& p : points) {
    lo = Point{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = Point{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  BoundingBox box;
  box.o = lo;
  box.u = {hi.x - lo.x, 0, 0};
  box.v = {0, hi.y - lo.y, 0};
  box.w = {0, 0, hi.z - lo.z};
  return box;
}

wuv::Result<std::vector<backend::TileCache>> assemble_sgrid_records(const GridBlockLayout& nodes,
                                                                    SGridPipelineResult written,
                                                                    std::string_view geom_name) {
  std::vector<backend::TileCache> tiles;
  tiles.reserve(written.nodes.tiles.size());
  for (std::size_t m = 0; m < written.nodes.tiles.size(); ++m) {
    NodeTile& node = written.nodes.tiles[m];
    backend::TileCache tile;
    tile.grid_bounds = WUV_TRY(block_bounds_inclusive(nodes, m));
    tile.geom = std::move(node.points);
    tile.bbox = node.bbox;
    tile.geom_name = std::string(geom_name);
    tiles.push_back(std::move(tile));
  }
  const std::size_t n = tiles.size();

  if (written.region_flags) {
    if (written.region_flags->size() != n) {
      return std::unexpected(
          message("Expect the same number of tiles for region flags as for the sgrid geometry"));
    }
    for (std::size_t m = 0; m < n; ++m)
      tiles[m].region_flags = std::move((*written.region_flags)[m]);
  }
  if (written.nodes.node_flags) {
    if (written.nodes.node_flags->size() != n) {
      return std::unexpected(
          message("Expect the same number of tiles for node flags as for the sgrid geometry"));
    }
    for (std::size_t m = 0; m < n; ++m)
      tiles[m].node_flag_tile = std::move((*written.nodes.node_flags)[m]);
  }

  if (written.split_nodes.tiles.size() != n) {
    return std::unexpected(message(fmt::format(
        "Expect the same number of tiles for split nodes as for the sgrid geometry, expected {}, "
        "got {}",
        n, written.split_nodes.tiles.size())));
  }
  for (std::size_t m = 0; m < n; ++m)
    tiles[m].split_node_tile = std::move(written.split_nodes.tiles[m]);

  if (written.split_faces) {
    if (written.split_faces->size() != n) {
      return std::unexpected(message(fmt::format(
          "Expect the same number of tiles for split faces as for the sgrid geometry, expected "
          "{}, got {}",
          n, written.split_faces->size())));
    }
    for (std::size_t m = 0; m < n; ++m)
      tiles[m].split_face_tiles = std::move((*written.split_faces)[m]);
  }

  for (PropertyTileList& list : written.properties) {
    if (list.size() != n)
      return std::unexpected(message("Expect the same number of tiles for all properties"));
    for (std::size_t m = 0; m < n; ++m) tiles[m].properties.push_back(std::move(list[m]));
  }
  return tiles;
}

namespace {

// One record per node of the bound (points, node flags, region flags), before anything reads
// them: the sources stop at the end of their data, but a short or long list would only show
// after tiles were written.
wuv::Result<void> check_sizes(const BufferedSGrid& sgrid) {
  const auto nodes = wuv_geometry::grids::grid_bounds::position_count(sgrid.bounds);
  if (!nodes) {
    return std::unexpected(message(fmt::format(
        "Expect an s-grid bound whose node count fits, got {}", wuv::dbg(sgrid.bounds))));
  }
  const auto mismatch = [&](std::string_view what, std::uint64_t got) {
    return std::unexpected(message(fmt::format("Expect {} {} for the s-grid bound {}, got {}",
                                               *nodes, what, wuv::dbg(sgrid.bounds), got)));
  };
  if (sgrid.points->size() != *nodes) return mismatch("node points", sgrid.points->size());
  if (sgrid.flags) {
    const std::uint64_t size = sgrid.flags->flag_esize;
    const std::uint64_t bytes = sgrid.flags->flag_data->size();
    if (size == 0 || bytes % size != 0)
      return std::unexpected(message(fmt::format(
          "Expect node flags of whole records, got {} bytes in records of {}", bytes, size)));
    if (bytes / size != *nodes) return mismatch("node flag records", bytes / size);
  }
  if (sgrid.region_flags) {
    const auto& flags = *sgrid.region_flags;
    WUV_TRY(wuv_geometry::grids::region_flags::check_layout(flags.flag_esize, flags.flag_offset,
                                                           flags.flag_data->size()));
    const std::uint64_t records = flags.flag_data->size() / flags.flag_esize;
    if (records != *nodes) return mismatch("region flag records", records);
  }
  return {};
}

} // namespace

wuv::Result<SGridTiling> run_sgrid(
    const GridTiler& tiler, BufferedSGrid sgrid, std::string_view geom_name,
    const PassManager& passes,
    std::span<const std::optional<wuv_database::core::property::Property>> definitions) {
  bool same = tiler.vertex_bounds == sgrid.bounds && tiler.cell_bounds.lower == sgrid.bounds.lower;
  for (std::size_t a = 0; a < 3 && same; ++a) {
    same = sgrid.bounds.upper[a] != std::numeric_limits<std::int64_t>::min() &&
           tiler.cell_bounds.upper[a] == sgrid.bounds.upper[a] - 1;
  }
  if (!same) return std::unexpected(message("Expected a sgrid with the same bounds for tiling"));
  if (!tiler.backend) wuv::panic("a grid tiling needs a tile backend");

  const std::string name = sgrid.metadata.name;
  const GridBlockLayout nodes = WUV_TRY(node_layout(tiler));
  const GridBlockLayout cells = WUV_TRY(voxet_tiling::cell_layout(tiler));
  WUV_DEBUG("Create grid tiler")
      .field("tiles_per_layer", nodes.blocks.u * nodes.blocks.v)
      .field("tile_size", fmt::format("({}, {}, {})", tiler.u, tiler.v, tiler.w))
      .field("bounds", wuv::dbg(tiler.vertex_bounds));

  WUV_TRY(check_sizes(sgrid));

  SGridInputs inputs;
  inputs.points = std::make_unique<PointBufferSource>(sgrid.points);
  if (sgrid.flags) {
    const std::uint64_t size = sgrid.flags->flag_esize;
    inputs.node_flags = NodeFlagInput{
        size, std::make_unique<FlagRecordSource>(std::move(sgrid.flags->flag_data), size)};
    sgrid.flags.reset();
  }
  if (sgrid.region_flags) {
    const std::uint64_t size = sgrid.region_flags->flag_esize;
    inputs.region_flags = RegionFlagInput{
        size, std::make_unique<FlagRecordSource>(sgrid.region_flags->flag_data, size)};
  }
  // The split data is handed over whole; each load gives it once.
  auto split_nodes = std::make_shared<wuv_geometry::s_grids::split_nodes::BufferedSplitNodes>(
      std::exchange(sgrid.split_nodes, {}));
  inputs.split_nodes = [split_nodes] {
    return wuv::Result<wuv_geometry::s_grids::split_nodes::BufferedSplitNodes>(
        std::move(*split_nodes));
  };
  using SplitFaces = std::vector<wuv_geometry::buffered_geometry::BufferedSplitFace>;
  auto split_faces = std::make_shared<SplitFaces>(std::exchange(sgrid.split_faces, {}));
  for (std::size_t f = 0; f < split_faces->size(); ++f) {
    inputs.split_faces.push_back([split_faces, f] {
      return wuv::Result<wuv_geometry::buffered_geometry::BufferedSplitFace>(
          std::move((*split_faces)[f]));
    });
  }
  inputs.properties = utils::write_properties<PropertyTileList>(
      definitions, sgrid.metadata.properties,
      sgrid_writer(sgrid.prop_alignment, nodes, cells, tiler.backend, name));

  SGridPipelineResult written =
      WUV_TRY(run_sgrid_pipeline(tiler, name, passes, std::move(inputs)));
  const BoundingBox bbox = WUV_TRY(sgrid_box(written.nodes.bbox, written.split_nodes.bbox, passes));
  std::vector<backend::TileCache> tiles =
      WUV_TRY(assemble_sgrid_records(nodes, std::move(written), geom_name));
  return SGridTiling{std::move(tiles), bbox};
}

} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling
