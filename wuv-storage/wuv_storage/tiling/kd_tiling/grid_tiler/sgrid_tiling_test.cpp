#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_tiling.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_database/versioning/node_flag_tile.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/testing.hpp"
#include "wuv_storage/tiling/kd_tiling.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling {
namespace {

namespace props = wuv_geometry::properties;
using backend::TileBackend;
using backend::TileCache;
using backend::WriteResult;
using wuv_database::core::property::Property;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_database::versioning::geometry_tile::RegionFlagTile;
using wuv_database::versioning::node_flag_tile::NodeFlagTile;
using wuv_database::versioning::split_node_tile::SplitNodeTile;
using wuv_geometry::buffered_geometry::BufferedSplitFace;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::grids::region_flags::RegionFlags;
using wuv_geometry::s_grids::split_nodes::FullSplitNode;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::object_names;
using wuv_storage::testing::row_of;
using wuv_storage::testing::shifting_and_doubling;

constexpr std::int64_t kNodeValuesId = 51;
constexpr std::int64_t kCellValuesId = 52;

GridBound bound(std::array<std::int64_t, 3> lower, std::array<std::int64_t, 3> upper) {
  return GridBound{lower, upper};
}

std::uint64_t count_of(const GridBound& b) {
  return *wuv_geometry::grids::grid_bounds::position_count(b);
}

// Node n (flat, first axis fastest) at offsets (i, j, k) from the lower corner.
Point point_at(std::int64_t i, std::int64_t j, std::int64_t k) {
  return Point{static_cast<double>(i) + 0.25, static_cast<double>(j) * 10,
               static_cast<double>(k) * 100};
}
// Node n's flag record (4 bytes; bit 0x08 of bytes 0 and 2 clear unless hidden), region-flag
// record (2 bytes), node value (missing every seventh from 3); cell c's value (missing every
// fifth from 2).
std::vector<std::uint8_t> node_flag_at(std::uint64_t n, bool hidden = false) {
  return {static_cast<std::uint8_t>(hidden ? 0x08 : 0x01), static_cast<std::uint8_t>(n), 0x00,
          static_cast<std::uint8_t>(n >> 8)};
}
std::vector<std::uint8_t> region_flag_at(std::uint64_t n) {
  return {static_cast<std::uint8_t>(n), 0xAA};
}
std::optional<double> node_value_at(std::uint64_t n) {
  if (n % 7 == 3) return std::nullopt;
  return static_cast<double>(n) * 1.5;
}
std::optional<std::int64_t> cell_value_at(std::uint64_t c) {
  if (c % 5 == 2) return std::nullopt;
  return static_cast<std::int64_t>(c) * 10;
}

struct SGridData {
  GridBound bounds;
  bool node_aligned = true;
  bool node_flags = true;
  bool region_flags = true;
  // Nodes whose first offset equals this are hidden by their node flag.
  std::optional<std::int64_t> hidden_i = std::nullopt;
};

// The flat numbers of the positions of `block` inside `grid`, first axis fastest.
std::vector<std::uint64_t> positions_of(const GridBound& grid, const GridBound& block) {
  const std::int64_t nx = grid.upper[0] - grid.lower[0];
  const std::int64_t ny = grid.upper[1] - grid.lower[1];
  std::vector<std::uint64_t> out;
  for (std::int64_t k = block.lower[2]; k < block.upper[2]; ++k)
    for (std::int64_t j = block.lower[1]; j < block.upper[1]; ++j)
      for (std::int64_t i = block.lower[0]; i < block.upper[0]; ++i)
        out.push_back(static_cast<std::uint64_t>(
            (i - grid.lower[0]) + nx * ((j - grid.lower[1]) + ny * (k - grid.lower[2]))));
  return out;
}

GridBound cells_of(const GridBound& nodes) {
  return bound(nodes.lower, {nodes.upper[0] - 1, nodes.upper[1] - 1, nodes.upper[2] - 1});
}

BufferedSGrid make_sgrid(const SGridData& data) {
  const GridBound& b = data.bounds;
  BufferedSGrid sgrid;
  sgrid.metadata.name = "sgrid";
  sgrid.bounds = b;
  sgrid.prop_alignment = data.node_aligned;
  std::vector<Point> points;
  std::vector<std::uint8_t> flags;
  std::vector<std::uint8_t> regions;
  props::PropertyContainer node_values = props::new_container(props::PropertyKind::Float64);
  std::uint64_t n = 0;
  for (std::int64_t k = 0; k < b.upper[2] - b.lower[2]; ++k)
    for (std::int64_t j = 0; j < b.upper[1] - b.lower[1]; ++j)
      for (std::int64_t i = 0; i < b.upper[0] - b.lower[0]; ++i, ++n) {
        points.push_back(point_at(i, j, k));
        for (std::uint8_t byte : node_flag_at(n, data.hidden_i == i)) flags.push_back(byte);
        for (std::uint8_t byte : region_flag_at(n)) regions.push_back(byte);
        EXPECT_TRUE(props::push_value(node_values, node_value_at(n)));
      }
  sgrid.points = wuv::Cow<std::vector<Point>>(std::move(points));
  if (data.node_flags)
    sgrid.flags = wuv_geometry::s_grids::node_flags::BufferedNodeFlags{
        4, wuv::Cow<std::vector<std::uint8_t>>(std::move(flags))};
  if (data.region_flags)
    sgrid.region_flags =
        RegionFlags{2, 0, 16, {}, wuv::Cow<std::vector<std::uint8_t>>(std::move(regions))};
  if (data.node_aligned) {
    sgrid.metadata.properties.push_back(
        {props::PropertyAttachment::Vertex, {"node_values", std::move(node_values)}});
  } else {
    props::PropertyContainer cell_values = props::new_container(props::PropertyKind::Integer);
    for (std::uint64_t c = 0; c < count_of(cells_of(b)); ++c)
      EXPECT_TRUE(props::push_value(cell_values, cell_value_at(c)));
    sgrid.metadata.properties.push_back(
        {props::PropertyAttachment::Primitive, {"cell_values", std::move(cell_values)}});
  }
  return sgrid;
}

std::vector<std::optional<Property>> definitions_for(bool node_aligned) {
  Property p;
  p.id = node_aligned ? kNodeValuesId : kCellValuesId;
  p.name = node_aligned ? "node_values" : "cell_values";
  p.property_type = utils::stored_type_of(node_aligned ? props::PropertyKind::Float64
                                                       : props::PropertyKind::Integer);
  return {p};
}

template <class T, class Iter>
std::vector<std::optional<T>> read_all(Iter iter) {
  std::vector<std::optional<T>> out;
  while (auto item = iter.next()) {
    EXPECT_TRUE(item->has_value());
    if (!*item) break;
    out.push_back(std::move(**item));
  }
  return out;
}

BoundingBox box_around(const std::vector<Point>& points) {
  Point lo = points.front();
  Point hi = points.front();
  for (const Point& p : points) {
    lo = Point{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = Point{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return BoundingBox{lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}};
}

class SGridTilingTest : public ::testing::Test {
protected:
  Context ctx = memory_context();
  std::shared_ptr<const TileBackend> backend = backend::capnp_backend::create(ctx);

  GridTiler tiler_for(const GridBound& nodes, std::uint64_t tile_size = 8) const {
    return tile_size_from_cell_count(tile_size, nodes, cells_of(nodes), backend);
  }

  std::vector<Point> points_of(const WriteResult& tile) const {
    auto loaded = backend->load_point_set(row_of<GeometryTile>(tile), GeometryType::SGrid,
                                          PassManager{});
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
    std::vector<Point> out;
    if (!loaded) return out;
    while (auto p = loaded->next()) {
      EXPECT_TRUE(p->has_value());
      if (*p) out.push_back(**p);
    }
    return out;
  }
};

// ---- Layout --------------------------------------------------------------------------------

TEST_F(SGridTilingTest, NeighbouringNodeBlocksShareTheirBoundaryLayer) {
  const GridTiler tiler = tiler_for(bound({0, 0, 0}, {5, 4, 3}));
  EXPECT_EQ((TileCounts{tiler.u, tiler.v, tiler.w}), (TileCounts{2, 2, 2}));
  const auto nodes = node_layout(tiler);
  ASSERT_TRUE(nodes) << nodes.error().display();
  EXPECT_EQ(nodes->box, tiler.vertex_bounds);
  EXPECT_EQ(nodes->blocks, (TileCounts{2, 2, 1}));
  const std::vector<GridBound> want = {
      bound({0, 0, 0}, {3, 3, 3}),
      bound({2, 0, 0}, {5, 3, 3}),
      bound({0, 2, 0}, {3, 4, 3}),
      bound({2, 2, 0}, {5, 4, 3}),
  };
  for (std::uint64_t m = 0; m < want.size(); ++m)
    EXPECT_EQ(block_bounds_inclusive(*nodes, m).value(), want[m]) << m;
}

// ---- Whole runs over the memory store -------------------------------------------------------

struct RoundTripCase {
  GridBound bounds;
  std::uint64_t tile_size;
  std::uint64_t blocks;
};

TEST_F(SGridTilingTest, EveryBlockReadsBackItsNodesFlagsAndProperties) {
  const std::vector<RoundTripCase> table = {
      {bound({0, 0, 0}, {5, 4, 3}), 8, 4},    // one layer of 2 x 2 blocks
      {bound({-1, 2, 10}, {2, 5, 15}), 8, 2}, // two layers: a layer flush keeps the top layer
      {bound({0, 0, 0}, {3, 3, 4}), 1, 12},   // edges of 1: every node layer is shared
  };
  for (const RoundTripCase& c : table) {
    for (const bool node_aligned : {true, false}) {
      SCOPED_TRACE(fmt::format("{} node_aligned={}", wuv::dbg(c.bounds), node_aligned));
      const GridTiler tiler = tiler_for(c.bounds, c.tile_size);
      const auto defs = definitions_for(node_aligned);
      auto run = run_sgrid(tiler, make_sgrid({.bounds = c.bounds, .node_aligned = node_aligned}),
                           "tile-name", PassManager{}, defs);
      ASSERT_TRUE(run.has_value()) << run.error().display();
      ASSERT_EQ(run->tiles.size(), c.blocks);
      const GridBlockLayout nodes = node_layout(tiler).value();

      std::vector<Point> all_points;
      for (std::uint64_t m = 0; m < c.blocks; ++m) {
        SCOPED_TRACE(fmt::format("block {}", m));
        const TileCache& tile = run->tiles[m];
        const GridBound block = block_bounds_inclusive(nodes, m).value();
        EXPECT_EQ(tile.grid_bounds, block);
        EXPECT_EQ(tile.geom_name, "tile-name");
        EXPECT_FALSE(tile.elevation.has_value());
        EXPECT_TRUE(tile.split_node_tile.has_value());
        EXPECT_TRUE(tile.split_face_tiles.empty());

        std::vector<Point> want_points;
        std::vector<std::uint8_t> want_flags;
        std::vector<std::uint8_t> want_regions;
        std::vector<std::optional<double>> want_node_values;
        for (std::uint64_t n : positions_of(c.bounds, block)) {
          const std::int64_t nx = c.bounds.upper[0] - c.bounds.lower[0];
          const std::int64_t ny = c.bounds.upper[1] - c.bounds.lower[1];
          const auto s = static_cast<std::int64_t>(n);
          want_points.push_back(point_at(s % nx, (s / nx) % ny, s / (nx * ny)));
          for (std::uint8_t byte : node_flag_at(n)) want_flags.push_back(byte);
          for (std::uint8_t byte : region_flag_at(n)) want_regions.push_back(byte);
          want_node_values.push_back(node_value_at(n));
        }
        ASSERT_TRUE(tile.geom.has_value());
        const std::vector<Point> got_points = points_of(*tile.geom);
        EXPECT_EQ(got_points, want_points);
        EXPECT_EQ(tile.bbox, box_around(want_points));
        all_points.insert(all_points.end(), got_points.begin(), got_points.end());

        ASSERT_TRUE(tile.node_flag_tile.has_value());
        EXPECT_EQ(backend->load_node_flags(row_of<NodeFlagTile>(*tile.node_flag_tile)).value(),
                  want_flags);
        ASSERT_TRUE(tile.region_flags.has_value());
        EXPECT_EQ(backend->load_region_flags(row_of<RegionFlagTile>(*tile.region_flags)).value(),
                  want_regions);

        ASSERT_EQ(tile.properties.size(), 1U);
        auto values = backend->load_property(row_of<PropertyTile>(tile.properties[0]));
        ASSERT_TRUE(values.has_value()) << values.error().display();
        if (node_aligned) {
          EXPECT_EQ(tile.properties[0].corresponding_id.existing, kNodeValuesId);
          EXPECT_EQ(read_all<double>(std::get<1>(std::move(*values))), want_node_values);
        } else {
          EXPECT_EQ(tile.properties[0].corresponding_id.existing, kCellValuesId);
          std::vector<std::optional<std::int64_t>> want_cell_values;
          for (std::uint64_t cell : positions_of(cells_of(c.bounds), cells_of(block)))
            want_cell_values.push_back(cell_value_at(cell));
          EXPECT_EQ(read_all<std::int64_t>(std::get<0>(std::move(*values))), want_cell_values);
        }
      }
      EXPECT_EQ(run->bbox, box_around(all_points));
    }
  }
}

TEST_F(SGridTilingTest, AnSGridWithoutFlagsHasNoFlagTiles) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  auto run = run_sgrid(tiler_for(b),
                       make_sgrid({.bounds = b, .node_flags = false, .region_flags = false}),
                       "t", PassManager{}, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  ASSERT_EQ(run->tiles.size(), 4U);
  for (const TileCache& tile : run->tiles) {
    EXPECT_FALSE(tile.node_flag_tile.has_value());
    EXPECT_FALSE(tile.region_flags.has_value());
    EXPECT_TRUE(tile.properties.empty()); // no definitions: nothing paired
    EXPECT_TRUE(tile.split_node_tile.has_value());
  }
}

TEST_F(SGridTilingTest, HiddenNodesAreStoredButLeaveTheSGridBoxAlone) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  auto run = run_sgrid(tiler_for(b), make_sgrid({.bounds = b, .hidden_i = 4}), "t",
                       PassManager{}, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  // The right-hand blocks still hold (and measure) the hidden nodes at i = 4.
  EXPECT_EQ(run->tiles[1].bbox.o.x + run->tiles[1].bbox.u.u, 4.25);
  EXPECT_EQ(points_of(*run->tiles[1].geom).size(), 27U);
  EXPECT_EQ(run->bbox.o.x, 0.25);
  EXPECT_EQ(run->bbox.u.u, 3.0);
}

TEST_F(SGridTilingTest, BoxesAndStoredPointsFollowThePasses) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  const PassManager passes = shifting_and_doubling();
  auto run = run_sgrid(tiler_for(b), make_sgrid({.bounds = b}), "t", passes, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  const auto moved = [](const Point& p) { return Point{2 * (p.x + 1), 2 * p.y, 2 * p.z}; };
  const GridBlockLayout nodes = node_layout(tiler_for(b)).value();
  for (std::uint64_t m = 0; m < run->tiles.size(); ++m) {
    SCOPED_TRACE(m);
    std::vector<Point> raw;
    for (std::uint64_t n : positions_of(b, block_bounds_inclusive(nodes, m).value())) {
      const auto s = static_cast<std::int64_t>(n);
      raw.push_back(point_at(s % 5, (s / 5) % 4, s / 20));
    }
    std::vector<Point> want;
    for (const Point& p : raw) want.push_back(moved(p));
    EXPECT_EQ(points_of(*run->tiles[m].geom), want);
    BoundingBox want_box = box_around(raw);
    ASSERT_TRUE(wuv_geometry::passes::apply_to_bounding_box(passes, want_box));
    EXPECT_EQ(run->tiles[m].bbox, want_box);
  }
  // The s-grid's box is the box of all raw nodes moved the same way.
  BoundingBox want_box{Point{0.25, 0, 0}, {4, 0, 0}, {0, 30, 0}, {0, 0, 200}};
  ASSERT_TRUE(wuv_geometry::passes::apply_to_bounding_box(passes, want_box));
  EXPECT_EQ(run->bbox, want_box);

  // A pass that refuses a point fails the run with its error.
  auto refused = run_sgrid(tiler_for(b), make_sgrid({.bounds = b}), "t",
                           shifting_and_doubling(2.25), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "point refused");
}

TEST_F(SGridTilingTest, SplitNodesAndFacesGoIntoEveryRecordAndWidenTheBox) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  BufferedSGrid sgrid = make_sgrid({.bounds = b});
  wuv_geometry::s_grids::split_nodes::add_split_node(
      sgrid.split_nodes, FullSplitNode{0, Point{-50, 5, 7}, {true}});
  sgrid.split_faces.push_back(BufferedSplitFace{
      "fault", wuv::Cow<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 1}),
      wuv::Cow<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2}), false});
  sgrid.split_faces.push_back(BufferedSplitFace{
      "other", wuv::Cow<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{3}),
      wuv::Cow<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0}), true});
  auto run = run_sgrid(tiler_for(b), std::move(sgrid), "t", PassManager{}, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  ASSERT_EQ(run->tiles.size(), 4U);
  for (const TileCache& tile : run->tiles) {
    ASSERT_TRUE(tile.split_node_tile.has_value());
    ASSERT_EQ(tile.split_face_tiles.size(), 2U);
    EXPECT_EQ(tile.split_face_tiles[0].original_name, "fault");
    EXPECT_EQ(tile.split_face_tiles[1].original_name, "other");
  }
  auto block0 = backend->load_split_nodes(row_of<SplitNodeTile>(*run->tiles[0].split_node_tile),
                                          PassManager{});
  ASSERT_TRUE(block0.has_value()) << block0.error().display();
  // The box takes in the split node's destination (x -50) besides the nodes (up to 4.25).
  EXPECT_EQ(run->bbox.o, (Point{-50, 0, 0}));
  EXPECT_EQ(run->bbox.u.u, 54.25);
}

TEST_F(SGridTilingTest, LogsTheTilerItCuts) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  wuv::testing::TraceRecorder recorder("wuv_storage::tiling::kd_tiling::grid_tiler=debug");
  ASSERT_TRUE(run_sgrid(tiler_for(b), make_sgrid({.bounds = b}), "t", PassManager{}, {}));
  std::vector<std::string> lines;
  for (const std::string& line : recorder.lines())
    if (line.find("Create grid tiler") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "DEBUG wuv_storage::tiling::kd_tiling::grid_tiler: Create grid tiler tiles_per_layer=4 "
            "tile_size=(2, 2, 2) bounds=GridBound { lower: [0, 0, 0], upper: [5, 4, 3] }");
}

TEST_F(SGridTilingTest, BlocksOrGridsWithoutMeasurableNodesFail) {
  const GridBound b = bound({0, 0, 0}, {3, 3, 3}); // a single block
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    SGridData data;
    bool nan_points;
    std::string text;
  };
  const std::vector<Case> table = {
      {"flagged block of NaN points", {.bounds = b}, true, "Expect a non-empty tile"},
      {"block of NaN points without flags",
       {.bounds = b, .node_flags = false},
       true,
       "Expected a non-empty tile"},
      // Every node is hidden: the block is written, but nothing measures the s-grid.
      {"every node hidden", {.bounds = b, .hidden_i = 0}, false, "Expect an non-empty geometry"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    BufferedSGrid sgrid = make_sgrid(c.data);
    if (c.nan_points)
      for (Point& p : sgrid.points.make_mut()) p = Point{nan, nan, nan};
    if (c.name == "every node hidden") {
      auto& bytes = sgrid.flags->flag_data.make_mut();
      for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i + 2] = 0x08;
    }
    auto run = run_sgrid(tiler_for(b), std::move(sgrid), "t", PassManager{}, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), c.text);
  }
}

// ---- Sizes and bounds ----------------------------------------------------------------------

TEST_F(SGridTilingTest, SizesThatDoNotMatchTheBoundFailBeforeAnythingIsWritten) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  struct Case {
    std::string name;
    void (*spoil)(BufferedSGrid&);
    std::string text;
  };
  const std::vector<Case> table = {
      {"short points", [](BufferedSGrid& s) { s.points.make_mut().pop_back(); },
       "Expect 60 node points for the s-grid bound GridBound { lower: [0, 0, 0], upper: [5, 4, "
       "3] }, got 59"},
      {"long node flags",
       [](BufferedSGrid& s) {
         for (int i = 0; i < 4; ++i) s.flags->flag_data.make_mut().push_back(0);
       },
       "Expect 60 node flag records for the s-grid bound GridBound { lower: [0, 0, 0], upper: "
       "[5, 4, 3] }, got 61"},
      {"partial node flag record",
       [](BufferedSGrid& s) { s.flags->flag_data.make_mut().pop_back(); },
       "Expect node flags of whole records, got 239 bytes in records of 4"},
      {"short region flags",
       [](BufferedSGrid& s) { s.region_flags->flag_data.make_mut().resize(118); },
       "Expect 60 region flag records for the s-grid bound GridBound { lower: [0, 0, 0], upper: "
       "[5, 4, 3] }, got 59"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    BufferedSGrid sgrid = make_sgrid({.bounds = b});
    c.spoil(sgrid);
    auto run = run_sgrid(tiler_for(b), std::move(sgrid), "t", PassManager{},
                         definitions_for(true));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), c.text);
    EXPECT_TRUE(object_names(ctx).empty());
  }
}

TEST_F(SGridTilingTest, PropertiesOfTheWrongLengthFailBeforeTheirTilesAreWritten) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  for (const bool node_aligned : {true, false}) {
    SCOPED_TRACE(node_aligned);
    BufferedSGrid sgrid = make_sgrid({.bounds = b, .node_aligned = node_aligned});
    // One value too many: a cell-aligned list as long as a node-aligned one would need.
    props::PropertyContainer& data = sgrid.metadata.properties[0].property.data;
    EXPECT_TRUE(node_aligned ? props::push_value(data, std::optional<double>(1.0))
                             : props::push_value(data, std::optional<std::int64_t>(1)));
    auto run = run_sgrid(tiler_for(b), std::move(sgrid), "t", PassManager{},
                         definitions_for(node_aligned));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(),
              node_aligned ? "Expect property `node_values` to hold 60 values for the s-grid, "
                             "it holds 61"
                           : "Expect property `cell_values` to hold 24 values for the s-grid, "
                             "it holds 25");
  }
}

TEST_F(SGridTilingTest, ATilerOverOtherBoundsIsRefused) {
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  const std::vector<GridTiler> tilers = {
      tile_size_from_cell_count(8, b, b, backend), // a regular grid's tiler
      tiler_for(bound({0, 0, 0}, {5, 4, 4})),
      tile_size_from_cell_count(8, b, bound({1, 0, 0}, {4, 3, 2}), backend),
  };
  for (const GridTiler& tiler : tilers) {
    auto run = run_sgrid(tiler, make_sgrid({.bounds = b}), "t", PassManager{}, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "Expected a sgrid with the same bounds for tiling");
  }
}

// ---- Streams --------------------------------------------------------------------------------

class RecordList final : public ValueSource<std::span<const std::uint8_t>> {
public:
  explicit RecordList(std::vector<std::vector<std::uint8_t>> records)
      : records_(std::move(records)) {}
  std::optional<wuv::Result<std::span<const std::uint8_t>>> next() override {
    if (pos_ >= records_.size()) return std::nullopt;
    return wuv::Result<std::span<const std::uint8_t>>(std::span(records_[pos_++]));
  }

private:
  std::vector<std::vector<std::uint8_t>> records_;
  std::size_t pos_ = 0;
};

TEST_F(SGridTilingTest, StreamsWithTheWrongNumberOfValuesFail) {
  const GridBlockLayout nodes = node_layout(tiler_for(bound({0, 0, 0}, {5, 4, 3}))).value();
  struct Case {
    std::size_t records;
    std::size_t record_size;
    std::string text;
  };
  const std::vector<Case> table = {
      {59, 2, "Expected 60 values, but got 59 values for grid"},
      {61, 2, "Received more values than expected for a grid"},
      {60, 3, "Expect region flag records of 2 bytes, got 3 bytes"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    std::vector<std::vector<std::uint8_t>> records(c.records,
                                                   std::vector<std::uint8_t>(c.record_size, 7));
    auto tiled = tile_node_region_flags(
        nodes, backend, "t", RegionFlagInput{2, std::make_unique<RecordList>(std::move(records))});
    ASSERT_FALSE(tiled);
    EXPECT_EQ(tiled.error().display(), c.text);
  }
}

TEST_F(SGridTilingTest, NodeFlagsShorterThanThePointsEndThePairs) {
  const GridBlockLayout nodes = node_layout(tiler_for(bound({0, 0, 0}, {5, 4, 3}))).value();
  class Points final : public NodePointSource {
  public:
    std::optional<wuv::Result<Point>> next() override {
      if (n_ >= 60) return std::nullopt;
      return wuv::Result<Point>(Point{static_cast<double>(n_++), 0, 0});
    }

  private:
    int n_ = 0;
  } points;
  auto tiled = tile_nodes(
      nodes, backend, "t", PassManager{}, points,
      NodeFlagInput{4, std::make_unique<RecordList>(std::vector<std::vector<std::uint8_t>>(
                           59, std::vector<std::uint8_t>(4, 1)))});
  ASSERT_FALSE(tiled);
  EXPECT_EQ(tiled.error().display(), "Expected 60 values, but got 59 values for grid");
}

// ---- Record assembly -----------------------------------------------------------------------

WriteResult written(std::string name) { return WriteResult{std::move(name), "", 8, {}}; }

std::vector<WriteResult> written_list(std::string kind, std::size_t n) {
  std::vector<WriteResult> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(written(fmt::format("{}_{}", kind, i)));
  return out;
}

struct Counts {
  std::optional<std::size_t> region_flags = 4;
  std::optional<std::size_t> node_flags = 4;
  std::size_t split_nodes = 4;
  std::optional<std::size_t> split_faces = 4;
  std::vector<std::size_t> properties = {4, 4};
};

SGridPipelineResult pipeline_result(const Counts& c) {
  SGridPipelineResult r;
  for (std::size_t m = 0; m < 4; ++m)
    r.nodes.tiles.push_back(NodeTile{written(fmt::format("points_{}", m)), BoundingBox{}});
  if (c.node_flags) r.nodes.node_flags = written_list("node_flags", *c.node_flags);
  if (c.region_flags) r.region_flags = written_list("region_flags", *c.region_flags);
  r.split_nodes.tiles = written_list("split_nodes", c.split_nodes);
  if (c.split_faces) {
    r.split_faces.emplace();
    for (std::size_t m = 0; m < *c.split_faces; ++m)
      r.split_faces->push_back({written(fmt::format("face_a_{}", m)),
                                written(fmt::format("face_b_{}", m))});
  }
  for (std::size_t p = 0; p < c.properties.size(); ++p)
    r.properties.push_back(written_list(fmt::format("p{}", p), c.properties[p]));
  return r;
}

TEST_F(SGridTilingTest, RecordsTakeTheMthEntryOfEveryList) {
  const GridBlockLayout nodes = node_layout(tiler_for(bound({0, 0, 0}, {5, 4, 3}))).value();
  auto records = assemble_sgrid_records(nodes, pipeline_result({}), "name");
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 4U);
  const TileCache& r = (*records)[3];
  EXPECT_EQ(r.grid_bounds, bound({2, 2, 0}, {5, 4, 3}));
  EXPECT_EQ(r.geom, written("points_3"));
  EXPECT_EQ(r.geom_name, "name");
  EXPECT_EQ(r.node_flag_tile, written("node_flags_3"));
  EXPECT_EQ(r.region_flags, written("region_flags_3"));
  EXPECT_EQ(r.split_node_tile, written("split_nodes_3"));
  EXPECT_EQ(r.split_face_tiles, (std::vector{written("face_a_3"), written("face_b_3")}));
  EXPECT_EQ(r.properties, (std::vector{written("p0_3"), written("p1_3")}));
}

TEST_F(SGridTilingTest, CountsUnlikeTheNodeTilesFailInAFixedOrder) {
  const GridBlockLayout nodes = node_layout(tiler_for(bound({0, 0, 0}, {5, 4, 3}))).value();
  struct Case {
    Counts counts;
    std::string text;
  };
  const std::vector<Case> table = {
      {{.region_flags = 3, .node_flags = 3},
       "Expect the same number of tiles for region flags as for the sgrid geometry"},
      {{.node_flags = 5, .split_nodes = 3},
       "Expect the same number of tiles for node flags as for the sgrid geometry"},
      {{.split_nodes = 3, .split_faces = 5},
       "Expect the same number of tiles for split nodes as for the sgrid geometry, expected 4, "
       "got 3"},
      {{.split_faces = 5, .properties = {3}},
       "Expect the same number of tiles for split faces as for the sgrid geometry, expected 4, "
       "got 5"},
      {{.properties = {4, 3}}, "Expect the same number of tiles for all properties"},
  };
  for (const Case& c : table) {
    auto records = assemble_sgrid_records(nodes, pipeline_result(c.counts), "name");
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().display(), c.text);
  }
  // Absent lists are never compared.
  auto absent = assemble_sgrid_records(
      nodes, pipeline_result({.region_flags = std::nullopt, .node_flags = std::nullopt,
                              .split_faces = std::nullopt, .properties = {}}),
      "name");
  ASSERT_TRUE(absent) << absent.error().display();
  EXPECT_FALSE((*absent)[0].region_flags.has_value());
  EXPECT_TRUE((*absent)[0].split_face_tiles.empty());
}

TEST_F(SGridTilingTest, TheBoxGrowsToTakeInTheSplitNodesAfterThePasses) {
  const BoundingBox nodes{Point{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {0, 0, 2}};
  EXPECT_EQ(sgrid_box(nodes, std::nullopt, shifting_and_doubling()).value(), nodes);
  const BoundingBox split{Point{-3, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}};
  // Corners (-3, 1, 1) and (-2, 2, 6) become (-4, 2, 2) and (-2, 4, 12).
  EXPECT_EQ(sgrid_box(nodes, split, shifting_and_doubling()).value(),
            (BoundingBox{Point{-4, 0, 0}, {8, 0, 0}, {0, 4, 0}, {0, 0, 12}}));
  auto refused = sgrid_box(nodes, split, shifting_and_doubling(-3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "point refused");
}

// ---- The tiling entry ------------------------------------------------------------------------

TEST(SGridTilingEntry, TileCutsAnSGridIntoItsNodeBlocks) {
  Context context = memory_context();
  context.lookup[LookupKey::TileSize] = LookupValue{std::int64_t{8}};
  auto backend = backend::capnp_backend::create(context);
  const KdTiling tiling = create(context, backend);
  const GridBound b = bound({0, 0, 0}, {5, 4, 3});
  namespace geometry = wuv_geometry::buffered_geometry::geometry;
  const auto defs = definitions_for(true);
  auto sgrid = geometry::make_geometry<geometry::GeometryKind::SGrid>(make_sgrid({.bounds = b}));
  auto tiled = tile(tiling, std::move(sgrid), "entry", PassManager{}, defs, MeshOption{});
  ASSERT_TRUE(tiled) << tiled.error().display();
  ASSERT_EQ(tiled->tiles.size(), 4U);
  EXPECT_EQ(tiled->tiles[1].grid_bounds, bound({2, 0, 0}, {5, 3, 3}));
  EXPECT_EQ(tiled->tiles[1].geom_name, "entry");
  EXPECT_EQ(tiled->tiles[1].properties.size(), 1U);
  ASSERT_TRUE(tiled->bbox.has_value());
  EXPECT_EQ(*tiled->bbox,
            (BoundingBox{Point{0.25, 0, 0}, {4, 0, 0}, {0, 30, 0}, {0, 0, 200}}));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::sgrid_tiling
