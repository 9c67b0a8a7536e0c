#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet_tiling.hpp"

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
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling {
namespace {

namespace props = wuv_geometry::properties;
using backend::TileBackend;
using backend::capnp_backend::TileValueIter;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::object_names;
using wuv_storage::testing::row_of;
using wuv_storage::testing::shifting_and_doubling;
using backend::TileCache;
using backend::WriteResult;
using wuv_database::core::property::Property;
using ElevationRow = wuv_database::versioning::geometry_tile::ElevationTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_database::versioning::geometry_tile::RegionFlagTile;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::grids::region_flags::RegionFlags;
using wuv_geometryhelper::types::bounding_box::Vec3;

constexpr std::int64_t kIntId = 41;
constexpr std::int64_t kTextId = 42;

// Cell n's values: an integer n * 10 (missing every fifth from 3), a text "s{n}" (missing
// every seventh from 0), region-flag record (n, 255 - n), elevation n / 2 - 3 (missing every
// sixth from 1).
std::optional<std::int64_t> int_at(std::uint64_t n) {
  if (n % 5 == 3) return std::nullopt;
  return static_cast<std::int64_t>(n) * 10;
}
std::optional<std::string> text_at(std::uint64_t n) {
  if (n % 7 == 0) return std::nullopt;
  return fmt::format("s{}", n);
}
std::optional<double> elevation_at(std::uint64_t n) {
  if (n % 6 == 1) return std::nullopt;
  return static_cast<double>(n) / 2 - 3;
}

GridBound bound(std::array<std::int64_t, 3> lower, std::array<std::int64_t, 3> upper) {
  return GridBound{lower, upper};
}

std::uint64_t cell_count(const GridBound& b) {
  return *wuv_geometry::grids::grid_bounds::position_count(b);
}

struct GridData {
  bool properties = true;
  bool region_flags = true;
  bool elevations = true;
  std::uint64_t values = 0; // values per property; 0 = one per cell
};

BufferedVoxet make_voxet(const GridBound& b, const GridData& data) {
  const std::uint64_t cells = cell_count(b);
  const std::uint64_t n_values = data.values == 0 ? cells : data.values;
  std::vector<RawPropertyKind> properties;
  if (data.properties) {
    props::PropertyContainer ints = props::new_container(props::PropertyKind::Integer);
    props::PropertyContainer texts = props::new_container(props::PropertyKind::String);
    for (std::uint64_t n = 0; n < n_values; ++n) {
      EXPECT_TRUE(props::push_value(ints, int_at(n)));
      EXPECT_TRUE(props::push_value(texts, text_at(n)));
    }
    properties.push_back({props::PropertyAttachment::Primitive, {"ints", std::move(ints)}});
    properties.push_back({props::PropertyAttachment::Primitive, {"texts", std::move(texts)}});
  }
  std::optional<RegionFlags> flags;
  if (data.region_flags) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t n = 0; n < cells; ++n) {
      bytes.push_back(static_cast<std::uint8_t>(n));
      bytes.push_back(static_cast<std::uint8_t>(255 - n));
    }
    flags = RegionFlags{2, 0, 16, {}, wuv::Cow<std::vector<std::uint8_t>>(std::move(bytes))};
  }
  wuv_geometry::grids::elevation_values::ElevationStore elevation;
  if (data.elevations) {
    elevation.emplace();
    for (std::uint64_t n = 0; n < cells; ++n) elevation->push(elevation_at(n));
  }
  const GridOrientation orientation{Vec3{2, 0, 0}, Vec3{0, 3, 0}, Vec3{0, 0, 1}};
  return wuv_geometry::buffered_geometry::new_voxet("grid", Point{100, 200, 0}, b, orientation,
                                                    std::move(properties), {}, false,
                                                    std::move(flags), std::move(elevation));
}

std::vector<std::optional<Property>> definitions() {
  Property ints;
  ints.id = kIntId;
  ints.name = "ints";
  ints.property_type = utils::stored_type_of(props::PropertyKind::Integer);
  Property texts;
  texts.id = kTextId;
  texts.name = "texts";
  texts.property_type = utils::stored_type_of(props::PropertyKind::String);
  return {ints, texts};
}

// The grid-order numbers of the cells of `block` inside `grid`, first axis fastest.
std::vector<std::uint64_t> cells_of(const GridBound& grid, const GridBound& block) {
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

class VoxetTilingTest : public ::testing::Test {
protected:
  Context ctx = memory_context();
  std::shared_ptr<const TileBackend> backend = backend::capnp_backend::create(ctx);

  GridTiler tiler_for(const GridBound& b, std::uint64_t tile_size = 8) const {
    return tile_size_from_cell_count(tile_size, b, b, backend);
  }
};

// ---- Whole runs over the memory store -------------------------------------------------------

struct RoundTripCase {
  GridBound bounds;
  std::uint64_t blocks;
};

TEST_F(VoxetTilingTest, EveryBlockReadsBackItsOwnValuesInCellOrder) {
  const std::vector<RoundTripCase> table = {
      {bound({1, 2, 3}, {5, 6, 5}), 4},  // one layer of 2 x 2 blocks
      {bound({0, 0, 0}, {3, 3, 3}), 8},  // two layers, clipped blocks, a layer flush
      {bound({-2, 0, 1}, {3, 2, 6}), 9}, // 3 x 1 x 3 blocks, two layer flushes
  };
  for (const RoundTripCase& c : table) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(c.bounds)));
    const BufferedVoxet voxet = make_voxet(c.bounds, {});
    const GridTiler tiler = tiler_for(c.bounds);
    const auto defs = definitions();
    auto run = run_regular_grid(tiler, voxet, "tile-name", PassManager{}, defs);
    ASSERT_TRUE(run.has_value()) << run.error().display();
    ASSERT_EQ(run->tiles.size(), c.blocks);

    for (std::uint64_t m = 0; m < c.blocks; ++m) {
      SCOPED_TRACE(fmt::format("block {}", m));
      const TileCache& tile = run->tiles[m];
      const GridBound block = *block_bound(tiler, m);
      EXPECT_EQ(tile.grid_bounds, block);
      EXPECT_EQ(tile.geom_name, "tile-name");
      EXPECT_FALSE(tile.geom.has_value());
      const std::vector<std::uint64_t> cells = cells_of(c.bounds, block);

      ASSERT_EQ(tile.properties.size(), 2U);
      EXPECT_EQ(tile.properties[0].corresponding_id.existing, kIntId);
      EXPECT_EQ(tile.properties[1].corresponding_id.existing, kTextId);
      auto ints = backend->load_property(row_of<PropertyTile>(tile.properties[0]));
      ASSERT_TRUE(ints.has_value()) << ints.error().display();
      auto texts = backend->load_property(row_of<PropertyTile>(tile.properties[1]));
      ASSERT_TRUE(texts.has_value()) << texts.error().display();
      std::vector<std::optional<std::int64_t>> want_ints;
      std::vector<std::optional<std::string>> want_texts;
      std::vector<std::uint8_t> want_flags;
      std::vector<std::optional<double>> want_elevations;
      for (std::uint64_t n : cells) {
        want_ints.push_back(int_at(n));
        want_texts.push_back(text_at(n));
        want_flags.push_back(static_cast<std::uint8_t>(n));
        want_flags.push_back(static_cast<std::uint8_t>(255 - n));
        want_elevations.push_back(elevation_at(n));
      }
      EXPECT_EQ(read_all<std::int64_t>(
                    std::get<TileValueIter<std::int64_t>>(std::move(*ints))),
                want_ints);
      EXPECT_EQ(read_all<std::string>(
                    std::get<TileValueIter<std::string>>(std::move(*texts))),
                want_texts);

      ASSERT_TRUE(tile.region_flags.has_value());
      auto flags = backend->load_region_flags(row_of<RegionFlagTile>(*tile.region_flags));
      ASSERT_TRUE(flags.has_value()) << flags.error().display();
      EXPECT_EQ(*flags, want_flags);

      ASSERT_TRUE(tile.elevation.has_value());
      auto elevations = backend->load_elevation(row_of<ElevationRow>(*tile.elevation));
      ASSERT_TRUE(elevations.has_value()) << elevations.error().display();
      EXPECT_EQ(read_all<double>(std::move(*elevations)), want_elevations);

      // The record's vertical extent is the block's elevation range; x and y stay the block's.
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      for (const auto& e : want_elevations)
        if (e) lo = std::min(lo, *e), hi = std::max(hi, *e);
      const BoundingBox index_box =
          index_box_world_box(voxet.metadata.origin, voxet.orientation, block);
      EXPECT_EQ(tile.bbox.o.x, index_box.o.x);
      EXPECT_EQ(tile.bbox.o.y, index_box.o.y);
      EXPECT_EQ(tile.bbox.o.z, lo);
      EXPECT_EQ(tile.bbox.w.w, hi - lo);
      EXPECT_EQ(tile.bbox.u, index_box.u);
      EXPECT_EQ(tile.bbox.v, index_box.v);
    }
  }
}

TEST_F(VoxetTilingTest, FourByFourByTwoVoxetGivesFourBlocksWithTheirBoundsAndBoxes) {
  const GridBound b = bound({1, 2, 3}, {5, 6, 5});
  const BufferedVoxet voxet = make_voxet(b, {.elevations = false});
  const GridTiler tiler = tiler_for(b);
  ASSERT_EQ((std::array{tiler.u, tiler.v, tiler.w}), (std::array<std::uint64_t, 3>{2, 2, 2}));
  const auto defs = definitions();
  auto run = run_regular_grid(tiler, voxet, "tile-name", PassManager{}, defs);
  ASSERT_TRUE(run.has_value()) << run.error().display();

  const std::vector<GridBound> want = {bound({1, 2, 3}, {3, 4, 5}), bound({3, 2, 3}, {5, 4, 5}),
                                       bound({1, 4, 3}, {3, 6, 5}), bound({3, 4, 3}, {5, 6, 5})};
  ASSERT_EQ(run->tiles.size(), want.size());
  for (std::size_t m = 0; m < want.size(); ++m) {
    EXPECT_EQ(run->tiles[m].grid_bounds, want[m]);
    EXPECT_FALSE(run->tiles[m].elevation.has_value());
  }
  // Block 1: origin (100, 200, 0) + 3 * (2, 0, 0) + 2 * (0, 3, 0) + 3 * (0, 0, 1).
  EXPECT_EQ(run->tiles[1].bbox, (BoundingBox{Point{106, 206, 3}, Vec3{4, 0, 0}, Vec3{0, 6, 0},
                                             Vec3{0, 0, 2}}));
  EXPECT_EQ(run->bbox, (BoundingBox{Point{102, 206, 3}, Vec3{8, 0, 0}, Vec3{0, 12, 0},
                                    Vec3{0, 0, 2}}));
  // Two property tiles, one region-flag tile per block: 12 objects.
  EXPECT_EQ(object_names(ctx).size(), 12U);
}

TEST_F(VoxetTilingTest, LogsTheTilerItCuts) {
  const GridBound b = bound({1, 2, 3}, {5, 6, 5});
  const BufferedVoxet voxet = make_voxet(b, {.properties = false});
  const GridTiler tiler = tiler_for(b);
  wuv::testing::TraceRecorder recorder("wuv_storage::tiling::kd_tiling::grid_tiler=debug");
  ASSERT_TRUE(run_regular_grid(tiler, voxet, "t", PassManager{}, {}).has_value());
  std::vector<std::string> lines;
  for (const std::string& line : recorder.lines())
    if (line.find("Create grid tiler") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "DEBUG wuv_storage::tiling::kd_tiling::grid_tiler: Create grid tiler tiles_per_layer=4 "
            "tile_size=(2, 2, 2) bounds=GridBound { lower: [1, 2, 3], upper: [5, 6, 5] }");
}

TEST_F(VoxetTilingTest, BoxesGoThroughThePasses) {
  const GridBound b = bound({1, 2, 3}, {5, 6, 5});
  const BufferedVoxet voxet = make_voxet(b, {.region_flags = false, .elevations = false});
  const auto defs = definitions();
  auto run = run_regular_grid(tiler_for(b), voxet, "t", shifting_and_doubling(),
                              defs);
  ASSERT_TRUE(run.has_value()) << run.error().display();
  // Corners doubled, then x + 1: the origin moves, the edges only double.
  EXPECT_EQ(run->tiles[1].bbox, (BoundingBox{Point{213, 412, 6}, Vec3{8, 0, 0}, Vec3{0, 12, 0},
                                             Vec3{0, 0, 4}}));
  EXPECT_EQ(run->bbox, (BoundingBox{Point{205, 412, 6}, Vec3{16, 0, 0}, Vec3{0, 24, 0},
                                    Vec3{0, 0, 4}}));
}

TEST_F(VoxetTilingTest, ElevationRangeReplacesTheMovedVerticalExtent) {
  const GridBound b = bound({1, 2, 3}, {5, 6, 5});
  const BufferedVoxet voxet = make_voxet(b, {.properties = false, .region_flags = false});
  auto run = run_regular_grid(tiler_for(b), voxet, "t", shifting_and_doubling(),
                              {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  // Block 0 holds cells 0, 1, 4, 5, 16, 17, 20, 21; cell 1 is missing: range -3 .. 7.5.
  EXPECT_EQ(run->tiles[0].bbox.o.z, -3.0);
  EXPECT_EQ(run->tiles[0].bbox.w.w, 10.5);
  EXPECT_EQ(run->tiles[0].bbox.o.x, 205.0); // moved by the passes like the rest of the box
  // The grid's own box keeps its index extent along w.
  EXPECT_EQ(run->bbox.o.z, 6.0);
  EXPECT_EQ(run->bbox.w.w, 4.0);
}

TEST_F(VoxetTilingTest, GridWithoutPropertiesKeepsItsElevationAndRegionFlagTiles) {
  const GridBound b = bound({0, 0, 0}, {3, 3, 3});
  const BufferedVoxet voxet = make_voxet(b, {.properties = false});
  auto run = run_regular_grid(tiler_for(b), voxet, "t", PassManager{}, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  ASSERT_EQ(run->tiles.size(), 8U);
  for (const TileCache& tile : run->tiles) {
    EXPECT_TRUE(tile.properties.empty());
    ASSERT_TRUE(tile.elevation.has_value());
    ASSERT_TRUE(tile.region_flags.has_value());
  }
  // Block 7 holds only cell 26 (elevation 10): a flat box at 10.
  EXPECT_EQ(run->tiles[7].bbox.o.z, 10.0);
  EXPECT_EQ(run->tiles[7].bbox.w.w, 0.0);
  auto flags =
      backend->load_region_flags(row_of<RegionFlagTile>(*run->tiles[7].region_flags));
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(*flags, (std::vector<std::uint8_t>{26, 229}));
}

TEST_F(VoxetTilingTest, GridWithoutAnythingGivesOneEmptyRecordPerBlock) {
  const GridBound b = bound({0, 0, 0}, {3, 3, 3});
  const BufferedVoxet voxet =
      make_voxet(b, {.properties = false, .region_flags = false, .elevations = false});
  auto run = run_regular_grid(tiler_for(b), voxet, "t", PassManager{}, {});
  ASSERT_TRUE(run.has_value()) << run.error().display();
  ASSERT_EQ(run->tiles.size(), 8U);
  EXPECT_FALSE(run->tiles[3].elevation.has_value());
  EXPECT_FALSE(run->tiles[3].region_flags.has_value());
  EXPECT_TRUE(object_names(ctx).empty());
}

TEST_F(VoxetTilingTest, EmptyIndexBoxHasNoRecords) {
  const GridBound b = bound({0, 0, 0}, {3, 0, 3});
  const BufferedVoxet voxet = make_voxet(b, {.region_flags = false});
  const auto defs = definitions();
  auto run = run_regular_grid(tiler_for(b), voxet, "t", PassManager{}, defs);
  ASSERT_TRUE(run.has_value()) << run.error().display();
  EXPECT_TRUE(run->tiles.empty());
}

// ---- Failures -------------------------------------------------------------------------------

TEST_F(VoxetTilingTest, RefusesATilerOfOtherBounds) {
  const GridBound b = bound({0, 0, 0}, {4, 4, 2});
  const BufferedVoxet voxet = make_voxet(b, {});
  const GridBound nodes = bound({0, 0, 0}, {4, 4, 3});
  const GridTiler sgrid_like =
      tile_size_from_cell_count(8, b, bound({0, 0, 0}, {4, 4, 1}), backend);
  for (const GridTiler& tiler : {sgrid_like, tiler_for(nodes)}) {
    auto run = run_regular_grid(tiler, voxet, "t", PassManager{}, {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().display(), "Expected a voxet with the same bounds for tiling");
  }
  EXPECT_TRUE(object_names(ctx).empty());
}

TEST_F(VoxetTilingTest, PropertyValueCountsAreChecked) {
  const GridBound b = bound({0, 0, 0}, {4, 4, 2});
  const std::vector<std::pair<std::uint64_t, std::string>> table = {
      {31, "Expected 32 values, but got 31 values for grid"},
      {33, "Received more values than expected for a grid"},
      {1, "Expected 32 values, but got 1 values for grid"},
  };
  for (const auto& [values, text] : table) {
    SCOPED_TRACE(values);
    const BufferedVoxet voxet = make_voxet(b, {.values = values});
    const auto defs = definitions();
    auto run = run_regular_grid(tiler_for(b), voxet, "t", PassManager{}, defs);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().display(), text);
  }
}

TEST_F(VoxetTilingTest, ShortRegionFlagDataIsRefused) {
  const GridBound b = bound({0, 0, 0}, {4, 4, 2});
  BufferedVoxet voxet = make_voxet(b, {.properties = false, .elevations = false});
  voxet.region_flags->flag_data.make_mut().resize(2 * 31 + 1); // 31 whole records and a byte
  auto run = run_regular_grid(tiler_for(b), voxet, "t", PassManager{}, {});
  ASSERT_FALSE(run.has_value());
  // The short record is the last cell's, in block 3, which then holds 7 whole records.
  EXPECT_EQ(run.error().display(), "Unexpected number of values for a tile: Got 7, expected 8");
  EXPECT_EQ(object_names(ctx).size(), 3U);
}

TEST_F(VoxetTilingTest, HugeDeclaredExtentWithoutDataFailsWithoutAllocatingIt) {
  // 10^18 cells in 2.5 * 10^17 blocks of 2 x 2 x 2.
  const GridBound huge = bound({0, 0, 0}, {1'000'000'000, 1'000'000'000, 1});
  BufferedVoxet with_values = make_voxet(bound({0, 0, 0}, {3, 1, 1}),
                                         {.region_flags = false, .elevations = false});
  with_values.bounds = huge;
  const auto defs = definitions();
  auto run = run_regular_grid(tiler_for(huge), with_values, "t", PassManager{}, defs);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().display(),
            "Expected 1000000000000000000 values, but got 3 values for grid");

  BufferedVoxet empty = make_voxet(bound({0, 0, 0}, {0, 0, 0}),
                                   {.properties = false, .region_flags = false,
                                    .elevations = false});
  empty.bounds = huge;
  run = run_regular_grid(tiler_for(huge), empty, "t", PassManager{}, {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().display(),
            "Expect at most 16777216 tiles for a grid without values but got "
            "250000000000000000 blocks");
}

// Forwards to a real backend; fails the `fail_at`-th property write (from 0) and, when asked,
// every elevation write.
class FailingBackend final : public TileBackend {
public:
  FailingBackend(std::shared_ptr<const TileBackend> inner, std::optional<int> fail_at,
                 bool fail_elevations)
      : inner_(std::move(inner)), fail_at_(fail_at), fail_elevations_(fail_elevations) {}
  mutable int property_writes = 0;

  void write_readable(wuv::text::Formatter& f) const override { inner_->write_readable(f); }
  backend::StorageKind storage_kind() const override { return inner_->storage_kind(); }
  wuv::Result<WriteResult> store_pointset(
      std::string d, const backend::tile_types::PassManager& p,
      std::unique_ptr<backend::tile_types::PointStream> s) const override {
    return inner_->store_pointset(std::move(d), p, std::move(s));
  }
  wuv::Result<WriteResult> store_property(
      std::string d, std::string k,
      const backend::tile_types::PropertyValuesView& v) const override {
    if (fail_at_ == property_writes++) return std::unexpected(wuv::Report::message("disk full"));
    return inner_->store_property(std::move(d), std::move(k), v);
  }
  wuv::Result<WriteResult> store_region_flags(std::string d,
                                              std::vector<std::uint8_t> f) const override {
    return inner_->store_region_flags(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_elevation(
      std::string d, const backend::tile_types::ValuesView<double>& v) const override {
    if (fail_elevations_) return std::unexpected(wuv::Report::message("elevation refused"));
    return inner_->store_elevation(std::move(d), v);
  }
  wuv::Result<WriteResult> store_node_flags(std::string d,
                                            std::vector<std::uint8_t> f) const override {
    return inner_->store_node_flags(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_split_face(std::string d,
                                            backend::tile_types::TileSplitFace f) const override {
    return inner_->store_split_face(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_split_nodes(
      std::string d, backend::tile_types::PassManager p,
      backend::tile_types::PlacedSplitNodes n) const override {
    return inner_->store_split_nodes(std::move(d), std::move(p), std::move(n));
  }
  wuv::Result<WriteResult> store_primitive_based(
      std::string d, std::unique_ptr<backend::tile_types::PointStream> v,
      backend::tile_types::PrimitiveKind k,
      std::unique_ptr<backend::tile_types::PrimitiveStream> p,
      const backend::tile_types::PassManager& m,
      std::optional<std::vector<std::uint64_t>> ids) const override {
    return inner_->store_primitive_based(std::move(d), std::move(v), k, std::move(p), m,
                                         std::move(ids));
  }
  wuv::Result<backend::tile_types::PointIterator> load_point_set(
      const backend::tile_types::GeometryTile& t, backend::tile_types::GeometryType k,
      const backend::tile_types::PassManager& p) const override {
    return inner_->load_point_set(t, k, p);
  }
  wuv::Result<backend::tile_types::MeshTile> load_primitive_based(
      const backend::tile_types::GeometryTile& t,
      const backend::tile_types::PassManager& p) const override {
    return inner_->load_primitive_based(t, p);
  }
  wuv::Result<backend::tile_types::PropertyValueIter> load_property(
      const backend::tile_types::PropertyTile& t) const override {
    return inner_->load_property(t);
  }
  wuv::Result<std::vector<std::uint8_t>> load_region_flags(
      const backend::tile_types::RegionFlagTile& t) const override {
    return inner_->load_region_flags(t);
  }
  wuv::Result<std::vector<std::uint8_t>> load_node_flags(
      const backend::tile_types::NodeFlagTile& t) const override {
    return inner_->load_node_flags(t);
  }
  wuv::Result<backend::tile_types::SplitNodeIter> load_split_nodes(
      const backend::tile_types::SplitNodeTile& t,
      const backend::tile_types::PassManager& p) const override {
    return inner_->load_split_nodes(t, p);
  }
  wuv::Result<backend::tile_types::SplitFaceIter> load_split_face(
      const backend::tile_types::SplitFaceTile& t) const override {
    return inner_->load_split_face(t);
  }
  wuv::Result<backend::tile_types::ElevationIter> load_elevation(
      const backend::tile_types::ElevationTile& t) const override {
    return inner_->load_elevation(t);
  }
  wuv::Result<void> remove_tile(WriteResult t) const override {
    return inner_->remove_tile(std::move(t));
  }

private:
  std::shared_ptr<const TileBackend> inner_;
  std::optional<int> fail_at_;
  bool fail_elevations_;
};

TEST_F(VoxetTilingTest, BackendFailureEndsTheRunAndKeepsEarlierTiles) {
  const GridBound b = bound({0, 0, 0}, {3, 3, 3}); // 8 blocks per property
  const BufferedVoxet voxet = make_voxet(b, {.region_flags = false, .elevations = false});
  const auto defs = definitions();
  {
    // The 11th property write is block 2 of the second property.
    auto failing = std::make_shared<FailingBackend>(backend, 10, false);
    const GridTiler tiler = tile_size_from_cell_count(8, b, b, failing);
    auto run = run_regular_grid(tiler, voxet, "t", PassManager{}, defs);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().display(), "disk full");
    EXPECT_EQ(failing->property_writes, 11) << "no write after the failing one";
    EXPECT_EQ(object_names(ctx).size(), 10U);
  }
  {
    const BufferedVoxet with_elevations = make_voxet(b, {.region_flags = false});
    auto failing = std::make_shared<FailingBackend>(backend, std::nullopt, true);
    const GridTiler tiler = tile_size_from_cell_count(8, b, b, failing);
    auto run = run_regular_grid(tiler, with_elevations, "t", PassManager{}, defs);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().display(), "elevation refused");
  }
}

TEST_F(VoxetTilingTest, PassFailureEndsTheRun) {
  const GridBound b = bound({1, 2, 3}, {5, 6, 5});
  const BufferedVoxet voxet = make_voxet(b, {.region_flags = false, .elevations = false});
  const auto defs = definitions();
  // 212 is the doubled x of blocks 1 and 3; 204 that of the whole grid.
  for (double refused : {212.0, 204.0}) {
    auto run = run_regular_grid(tiler_for(b), voxet, "t",
                                shifting_and_doubling(refused), defs);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().display(), "point refused");
  }
}

// ---- Record assembly checks -----------------------------------------------------------------

WriteResult written(std::string name) { return WriteResult{std::move(name), "", 1, {}}; }

std::vector<WriteResult> tiles_named(const std::string& prefix, std::size_t n) {
  std::vector<WriteResult> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(written(fmt::format("{}{}", prefix, i)));
  return out;
}

std::vector<ElevationTileRecord> elevation_tiles(std::size_t n) {
  std::vector<ElevationTileRecord> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(ElevationTileRecord{written(fmt::format("e{}", i)), -120.5, 30.0});
  return out;
}

TEST_F(VoxetTilingTest, AssemblyChecksEveryListAgainstTheRecordsInOrder) {
  const GridBound b = bound({0, 0, 0}, {4, 4, 2}); // 4 blocks
  const GridTiler tiler = tiler_for(b);
  struct Case {
    std::vector<std::size_t> properties;
    std::optional<std::size_t> region_flags;
    std::optional<std::size_t> elevations;
    std::string text;
  };
  const std::vector<Case> table = {
      {{4, 3}, 3, 3, "Expect the same number of tiles for all properties"},
      {{4, 5}, 4, 4, "Expect the same number of tiles for all properties"},
      {{4, 4}, 3, 3, "Expect the same number of region flag tiles as property tiles"},
      {{4, 4}, 4, 5, "Expect the same number of elevation tiles as property tiles"},
      {{3, 3}, 3, 3, "Expect 4 tiles but got 3 tiles"},
      {{5}, std::nullopt, std::nullopt, "Expect 4 tiles but got 5 tiles"},
      {{}, 3, std::nullopt, "Expect the same number of region flag tiles as property tiles"},
      {{}, std::nullopt, 5, "Expect the same number of elevation tiles as property tiles"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    PipelineResult result;
    for (std::size_t n : c.properties) result.properties.push_back(tiles_named("p", n));
    if (c.region_flags) result.region_flags = tiles_named("r", *c.region_flags);
    if (c.elevations) result.elevations = elevation_tiles(*c.elevations);
    auto records = assemble_records(tiler, Point{}, GridOrientation{Vec3{1, 0, 0}, Vec3{0, 1, 0},
                                                                    Vec3{0, 0, 1}},
                                    std::move(result), "t", PassManager{});
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().display(), c.text);
  }
}

TEST_F(VoxetTilingTest, AssemblyPutsTheMthEntryOfEachListIntoRecordM) {
  const GridBound b = bound({0, 0, 0}, {4, 4, 2});
  PipelineResult result;
  result.properties = {tiles_named("a", 4), tiles_named("b", 4)};
  result.region_flags = tiles_named("r", 4);
  result.elevations = elevation_tiles(4);
  auto records = assemble_records(tiler_for(b), Point{}, GridOrientation{Vec3{1, 0, 0},
                                                                         Vec3{0, 1, 0},
                                                                         Vec3{0, 0, 1}},
                                  std::move(result), "name", PassManager{});
  ASSERT_TRUE(records.has_value()) << records.error().display();
  ASSERT_EQ(records->size(), 4U);
  const TileCache& third = (*records)[2];
  EXPECT_EQ(third.properties, (std::vector<WriteResult>{written("a2"), written("b2")}));
  EXPECT_EQ(third.region_flags, written("r2"));
  EXPECT_EQ(third.elevation, written("e2"));
  EXPECT_EQ(third.geom_name, "name");
  EXPECT_EQ(third.bbox.o, (Point{0, 2, -120.5}));
  EXPECT_EQ(third.bbox.w, (Vec3{0, 0, 150.5}));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet_tiling
