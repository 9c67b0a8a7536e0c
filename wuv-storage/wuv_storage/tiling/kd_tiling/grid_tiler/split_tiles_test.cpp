#include "wuv_storage/tiling/kd_tiling/grid_tiler/split_tiles.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler {
namespace {

using backend::TileBackend;
using backend::WriteResult;
using backend::capnp_backend::CellFace;
using backend::capnp_backend::FaceOrientation;
using wuv_database::versioning::geometry_tile::SplitFaceTile;
using wuv_database::versioning::split_node_tile::SplitNodeTile;
using wuv_geometry::grids::CellIndex;
using wuv_geometry::s_grids::split_faces::SplitFaceCells;
using wuv_geometry::s_grids::split_nodes::FullSplitNode;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNode;
using wuv_geometry::s_grids::split_nodes::PlacedSplitNodes;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::object_names;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

// Nodes x 10..14, y 20..22, z 30..31 (flat number (x-10) + 5 ((y-20) + 3 (z-30)), 30 nodes);
// edges 2, 2, 1 over 4 x 2 x 1 cells give two blocks whose inclusive boxes share the node
// layer x = 12: block 0 holds x 10..12, block 1 x 12..14.
GridBlockLayout two_blocks() {
  return GridBlockLayout{GridBound{{10, 20, 30}, {15, 23, 32}}, {2, 2, 1}, {2, 1, 1}};
}

std::uint64_t flat(std::int64_t x, std::int64_t y, std::int64_t z) {
  return static_cast<std::uint64_t>((x - 10) + 5 * ((y - 20) + 3 * (z - 30)));
}

FullSplitNode node_at(std::uint64_t vertex, Point destination, std::size_t shifted_corner) {
  FullSplitNode node;
  node.vertex_index = vertex;
  node.destination = destination;
  node.shifted_cells[shifted_corner] = true;
  return node;
}

BufferedSplitNodes nodes_of(std::vector<FullSplitNode> list) {
  BufferedSplitNodes nodes = wuv_geometry::s_grids::split_nodes::new_split_nodes();
  for (FullSplitNode& node : list)
    wuv_geometry::s_grids::split_nodes::push_split_node(nodes, std::move(node));
  return nodes;
}

BufferedSplitFace face_of(std::string name, bool sided, std::vector<std::uint64_t> cells,
                          std::vector<std::uint8_t> orientations) {
  BufferedSplitFace face = wuv_geometry::buffered_geometry::new_split_face(sided, name, 0);
  face.cell_indices.make_mut() = std::move(cells);
  face.cell_orientations.make_mut() = std::move(orientations);
  return face;
}

std::vector<PlacedSplitNode> read_nodes(const TileBackend& backend, const WriteResult& tile) {
  auto iter = backend.load_split_nodes(row_of<SplitNodeTile>(tile), PassManager{});
  EXPECT_TRUE(iter.has_value()) << iter.error().display();
  std::vector<PlacedSplitNode> out;
  if (!iter) return out;
  while (auto item = iter->next()) {
    EXPECT_TRUE(item->has_value());
    if (*item) out.push_back(**item);
  }
  return out;
}

std::vector<CellFace> read_faces(const TileBackend& backend, const WriteResult& tile) {
  auto iter = backend.load_split_face(row_of<SplitFaceTile>(tile));
  EXPECT_TRUE(iter.has_value()) << iter.error().display();
  std::vector<CellFace> out;
  if (!iter) return out;
  while (auto item = iter->next()) {
    EXPECT_TRUE(item->has_value());
    if (*item) out.push_back(**item);
  }
  return out;
}

PlacedSplitNode placed(std::size_t corner, CellIndex position, Point destination) {
  PlacedSplitNode node;
  node.shifted_cells[corner] = true;
  node.position = position;
  node.destination = destination;
  return node;
}

// Forwards to a real backend and records the split faces it is handed; fails the
// `fail_at`-th split-node or split-face write (from 0).
class RecordingBackend final : public TileBackend {
public:
  RecordingBackend(std::shared_ptr<const TileBackend> inner, std::optional<int> fail_at = {})
      : inner_(std::move(inner)), fail_at_(fail_at) {}
  mutable int writes = 0;
  mutable std::vector<SplitFaceCells> faces;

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
    return inner_->store_property(std::move(d), std::move(k), v);
  }
  wuv::Result<WriteResult> store_region_flags(std::string d,
                                              std::vector<std::uint8_t> f) const override {
    return inner_->store_region_flags(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_elevation(
      std::string d, const backend::tile_types::ValuesView<double>& v) const override {
    return inner_->store_elevation(std::move(d), v);
  }
  wuv::Result<WriteResult> store_node_flags(std::string d,
                                            std::vector<std::uint8_t> f) const override {
    return inner_->store_node_flags(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_split_face(std::string d,
                                            backend::tile_types::TileSplitFace f) const override {
    if (fail_at_ == writes++) return std::unexpected(wuv::Report::message("disk full"));
    faces.push_back(f);
    return inner_->store_split_face(std::move(d), std::move(f));
  }
  wuv::Result<WriteResult> store_split_nodes(
      std::string d, backend::tile_types::PassManager p,
      backend::tile_types::PlacedSplitNodes n) const override {
    if (fail_at_ == writes++) return std::unexpected(wuv::Report::message("disk full"));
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
  wuv::Result<void> remove_tile(WriteResult tile) const override {
    return inner_->remove_tile(std::move(tile));
  }

private:
  std::shared_ptr<const TileBackend> inner_;
  std::optional<int> fail_at_;
};

// ---- Tile indices ---------------------------------------------------------------------------

TEST(SplitTilesTest, TileOriginalIndicesListTheTilesPositionsInTheGrid) {
  const GridBound grid{{10, 20, 30}, {15, 23, 32}};
  struct Case {
    GridBound tile;
    std::vector<std::uint64_t> indices;
  };
  const std::vector<Case> cases{
      {{{12, 20, 30}, {15, 23, 31}}, {2, 3, 4, 7, 8, 9, 12, 13, 14}},
      {{{10, 22, 30}, {12, 23, 32}}, {10, 11, 25, 26}},
      {{{14, 22, 31}, {15, 23, 32}}, {29}},
      {grid, [] {
         std::vector<std::uint64_t> all;
         for (std::uint64_t i = 0; i < 30; ++i) all.push_back(i);
         return all;
       }()},
      {{{12, 20, 30}, {12, 23, 32}}, {}}, // no extent along x
  };
  for (const Case& c : cases) {
    const auto indices = tile_original_indices(c.tile, grid);
    ASSERT_TRUE(indices.has_value()) << fmt::format("{}", wuv::dbg(c.tile)) << indices.error().display();
    EXPECT_EQ(*indices, c.indices) << fmt::format("{}", wuv::dbg(c.tile));
  }
}

TEST(SplitTilesTest, TileOriginalIndicesRefuseTilesReachingOutOfTheGrid) {
  const GridBound grid{{10, 20, 30}, {15, 23, 32}};
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    GridBound tile;
    GridBound grid;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {{{13, 20, 30}, {16, 21, 31}}, grid, "Inside of original vertex bounds"}, // past x upper
      {{{9, 20, 30}, {11, 21, 31}}, grid, "Inside of original vertex bounds"},  // below x lower
      {{{10, 20, 30}, {15, 23, 33}}, grid, "Inside of original vertex bounds"}, // more than grid
      {{{kMax - 1, 0, 0}, {kMin, 1, 1}}, {{kMax - 1, 0, 0}, {kMin, 1, 1}},
       "Inside of original vertex bounds"}, // positions past the int64 range
      {{{kMin, kMin, 0}, {kMax, kMax, 1}}, grid, "Inside of tile bounds"}, // count overflows
  };
  for (const Case& c : cases) {
    const auto indices = tile_original_indices(c.tile, c.grid);
    ASSERT_FALSE(indices.has_value()) << fmt::format("{}", wuv::dbg(c.tile));
    EXPECT_EQ(indices.error().display(), c.text) << fmt::format("{}", wuv::dbg(c.tile));
    EXPECT_NE(indices.error().root_as<wuv::PanicError>(), nullptr);
  }
}

// ---- Split nodes ----------------------------------------------------------------------------

TEST(SplitTilesTest, SplitNodesOnASharedLayerGoIntoEveryBlockHoldingThem) {
  auto backend = backend::capnp_backend::create(memory_context());
  // Two split nodes at (12, 21, 30) on the shared layer, one at (10, 20, 31) in block 0 only,
  // one at the very last node (14, 22, 31) in block 1 only.
  const BufferedSplitNodes nodes = nodes_of({
      node_at(flat(14, 22, 31), {7, 8, 9}, 3),
      node_at(flat(12, 21, 30), {1, 2, 3}, 0),
      node_at(flat(10, 20, 31), {-4, 0, 2}, 7),
      node_at(flat(12, 21, 30), {-1, 5, 0}, 1),
  });
  const auto tiled = tile_split_nodes(two_blocks(), nodes, backend, "geo/sgrid", PassManager{});
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  ASSERT_EQ(tiled->tiles.size(), 2u);

  // In the order of the block's nodes (x fastest), nodes of one vertex in arrival order.
  EXPECT_EQ(read_nodes(*backend, tiled->tiles[0]),
            (std::vector<PlacedSplitNode>{placed(0, {12, 21, 30}, {1, 2, 3}),
                                          placed(1, {12, 21, 30}, {-1, 5, 0}),
                                          placed(7, {10, 20, 31}, {-4, 0, 2})}));
  EXPECT_EQ(read_nodes(*backend, tiled->tiles[1]),
            (std::vector<PlacedSplitNode>{placed(0, {12, 21, 30}, {1, 2, 3}),
                                          placed(1, {12, 21, 30}, {-1, 5, 0}),
                                          placed(3, {14, 22, 31}, {7, 8, 9})}));
  EXPECT_EQ(tiled->bbox, (BoundingBox{{-4, 0, 0}, {11, 0, 0}, {0, 8, 0}, {0, 0, 9}}));
}

TEST(SplitTilesTest, SplitNodeBoxSpansTheSmallestToTheLargestCoordinates) {
  auto backend = backend::capnp_backend::create(memory_context());
  const BufferedSplitNodes nodes =
      nodes_of({node_at(0, {1, 2, 3}, 0), node_at(29, {-1, 5, 0}, 0)});
  const auto tiled = tile_split_nodes(two_blocks(), nodes, backend, "geo/sgrid", PassManager{});
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  EXPECT_EQ(tiled->bbox, (BoundingBox{{-1, 2, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 3}}));
}

TEST(SplitTilesTest, WithoutSplitNodesEveryBlockGetsAnEmptyTileAndNoBox) {
  auto backend = backend::capnp_backend::create(memory_context());
  const auto tiled =
      tile_split_nodes(two_blocks(), nodes_of({}), backend, "geo/sgrid", PassManager{});
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  ASSERT_EQ(tiled->tiles.size(), 2u);
  EXPECT_NE(tiled->tiles[0].identifier, tiled->tiles[1].identifier);
  for (const WriteResult& tile : tiled->tiles) EXPECT_TRUE(read_nodes(*backend, tile).empty());
  EXPECT_EQ(tiled->bbox, std::nullopt);
}

TEST(SplitTilesTest, SplitNodeTilesGoThroughThePasses) {
  auto backend = backend::capnp_backend::create(memory_context());
  PassManager passes;
  passes.single_point_pass = std::make_shared<wuv_storage::testing::ShiftX>();
  const auto tiled = tile_split_nodes(two_blocks(), nodes_of({node_at(0, {1, 2, 3}, 0)}),
                                      backend, "geo/sgrid", passes);
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  EXPECT_EQ(read_nodes(*backend, tiled->tiles[0]),
            std::vector<PlacedSplitNode>{placed(0, {10, 20, 30}, {2, 2, 3})});
  // The box is that of the nodes as given.
  EXPECT_EQ(tiled->bbox, (BoundingBox{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
}

TEST(SplitTilesTest, ASplitNodeAtTheNodeCountFailsBeforeAnyWrite) {
  const wuv_storage::Context context = memory_context();
  auto backend = backend::capnp_backend::create(context);
  const BufferedSplitNodes nodes = nodes_of({node_at(0, {1, 2, 3}, 0), node_at(30, {0, 0, 0}, 0)});
  const auto tiled = tile_split_nodes(two_blocks(), nodes, backend, "geo/sgrid", PassManager{});
  ASSERT_FALSE(tiled.has_value());
  EXPECT_EQ(tiled.error().display(), "Out of bounds split node: idx: 30, max_len: 30");
  EXPECT_TRUE(object_names(context).empty());
}

TEST(SplitTilesTest, WithoutBlocksNoSplitNodeTileIsWrittenButTheBoxIsKept) {
  const wuv_storage::Context context = memory_context();
  auto backend = backend::capnp_backend::create(context);
  // One layer of nodes: no cells along z, so no blocks.
  const GridBlockLayout flat_layout{GridBound{{0, 0, 0}, {3, 3, 1}}, {2, 2, 2}, {1, 1, 0}};
  const auto tiled = tile_split_nodes(flat_layout, nodes_of({node_at(4, {1, 2, 3}, 0)}), backend,
                                      "geo/sgrid", PassManager{});
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  EXPECT_TRUE(tiled->tiles.empty());
  EXPECT_EQ(tiled->bbox, (BoundingBox{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_TRUE(object_names(context).empty());
}

TEST(SplitTilesTest, SplitNodeLoadAndWriteFailuresEndTheTiling) {
  const wuv_storage::Context context = memory_context();
  auto inner = backend::capnp_backend::create(context);
  const SplitNodesLoad failing = []() -> wuv::Result<BufferedSplitNodes> {
    return std::unexpected(wuv::Report::message("Lost the upload"));
  };
  const auto not_loaded = tile_split_nodes(two_blocks(), failing, inner, "geo/sgrid", {});
  ASSERT_FALSE(not_loaded.has_value());
  EXPECT_EQ(not_loaded.error().display(), "Lost the upload");

  auto recording = std::make_shared<RecordingBackend>(inner, 1);
  const auto refused =
      tile_split_nodes(two_blocks(), nodes_of({}), recording, "geo/sgrid", PassManager{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "disk full");
  EXPECT_EQ(recording->writes, 2);
  EXPECT_EQ(object_names(context).size(), 1u); // the first block's tile stays
}

// ---- Split faces ----------------------------------------------------------------------------

TEST(SplitTilesTest, SplitFaceSetsAreTiledPerBlockInSetOrder) {
  auto backend = backend::capnp_backend::create(memory_context());
  const std::vector<BufferedSplitFace> sets{
      face_of("fault-a", true,
              {flat(14, 20, 30), flat(12, 21, 30), flat(10, 20, 30), flat(12, 22, 31)},
              {5, 0, 3, 1}),
      face_of("fault-b", false, {flat(13, 22, 30)}, {2}),
  };
  const auto tiled = tile_split_faces(two_blocks(), sets, backend, "geo/sgrid");
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  ASSERT_TRUE(tiled->has_value());
  const SplitFaceTilesPerBlock& blocks = **tiled;
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& block : blocks) {
    ASSERT_EQ(block.size(), 2u);
    EXPECT_EQ(block[0].original_name, "fault-a");
    EXPECT_EQ(block[1].original_name, "fault-b");
  }
  using enum FaceOrientation;
  // The set's order; the cells on the shared layer x = 12 in both blocks.
  EXPECT_EQ(read_faces(*backend, blocks[0][0]),
            (std::vector<CellFace>{{{12, 21, 30}, UPlus}, {{10, 20, 30}, VMinus},
                                   {{12, 22, 31}, UMinus}}));
  EXPECT_EQ(read_faces(*backend, blocks[1][0]),
            (std::vector<CellFace>{{{14, 20, 30}, WMinus}, {{12, 21, 30}, UPlus},
                                   {{12, 22, 31}, UMinus}}));
  EXPECT_TRUE(read_faces(*backend, blocks[0][1]).empty());
  EXPECT_EQ(read_faces(*backend, blocks[1][1]),
            (std::vector<CellFace>{{{13, 22, 30}, VPlus}}));
}

TEST(SplitTilesTest, SplitFaceTilesHoldWhatTheGatherOverTheBlocksNodesGives) {
  // 7 x 5 x 4 nodes cut by edges 2, 3, 2 into 3 x 2 x 2 blocks, every node a cell of the set.
  const GridBlockLayout layout{GridBound{{-3, 4, -1}, {4, 9, 3}}, {2, 3, 2}, {3, 2, 2}};
  std::vector<std::uint64_t> cells;
  std::vector<std::uint8_t> orientations;
  for (std::uint64_t f = 0; f < 140; ++f) {
    cells.push_back((f * 37) % 140); // every node once, out of order
    orientations.push_back(static_cast<std::uint8_t>(f % 6));
  }
  const BufferedSplitFace set = face_of("fault", true, cells, orientations);
  auto recording = std::make_shared<RecordingBackend>(
      backend::capnp_backend::create(memory_context()));
  const auto tiled = tile_split_face_set(layout, set, recording, "geo/sgrid");
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  ASSERT_EQ(tiled->size(), 12u);
  ASSERT_EQ(recording->faces.size(), 12u);
  for (std::uint64_t block = 0; block < 12; ++block) {
    const auto box = block_bounds_inclusive(layout, block);
    ASSERT_TRUE(box.has_value());
    const auto indices = tile_original_indices(*box, layout.box);
    ASSERT_TRUE(indices.has_value());
    EXPECT_EQ(recording->faces[block],
              wuv_geometry::s_grids::split_faces::to_cell_positions_in(set, layout.box, *indices))
        << block;
    EXPECT_EQ(recording->faces[block].cells.size(), indices->size()) << block;
  }
}

TEST(SplitTilesTest, NoSplitFaceSetsGiveNothing) {
  const wuv_storage::Context context = memory_context();
  auto backend = backend::capnp_backend::create(context);
  const auto tiled =
      tile_split_faces(two_blocks(), std::span<const BufferedSplitFace>{}, backend, "geo/sgrid");
  ASSERT_TRUE(tiled.has_value()) << tiled.error().display();
  EXPECT_EQ(*tiled, std::nullopt);
  EXPECT_TRUE(object_names(context).empty());

  // Sets over a layout without blocks: no tile, an empty list of blocks.
  const GridBlockLayout flat_layout{GridBound{{0, 0, 0}, {3, 3, 1}}, {2, 2, 2}, {1, 1, 0}};
  const std::vector<BufferedSplitFace> sets{face_of("a", false, {4}, {1}),
                                            face_of("b", false, {}, {})};
  const auto none = tile_split_faces(flat_layout, sets, backend, "geo/sgrid");
  ASSERT_TRUE(none.has_value()) << none.error().display();
  ASSERT_TRUE(none->has_value());
  EXPECT_TRUE((*none)->empty());
  EXPECT_TRUE(object_names(context).empty());
}

TEST(SplitTilesTest, UnsoundSplitFaceSetsFailBeforeAnyWrite) {
  struct Case {
    BufferedSplitFace set;
    std::string text;
  };
  const std::vector<Case> cases{
      {face_of("short", false, {1, 2, 3}, {0, 1}),
       "Invalid tile set: Split face `short` holds 3 cells but 2 orientations"},
      {face_of("far", false, {0, 30}, {0, 1}),
       "Invalid tile set: Split face `far` has cell 30 at or beyond the node count 30"},
  };
  for (const Case& c : cases) {
    const wuv_storage::Context context = memory_context();
    auto backend = backend::capnp_backend::create(context);
    const auto tiled = tile_split_face_set(two_blocks(), c.set, backend, "geo/sgrid");
    ASSERT_FALSE(tiled.has_value()) << c.text;
    EXPECT_EQ(tiled.error().display(), c.text);
    EXPECT_NE(storage_root<storage_error::InvalidTileSet>(tiled.error()), nullptr);
    EXPECT_TRUE(object_names(context).empty());
  }
}

TEST(SplitTilesTest, TheFirstFailingSetInSetOrderEndsTheSplitFaceTiling) {
  const wuv_storage::Context context = memory_context();
  auto inner = backend::capnp_backend::create(context);
  int third_loaded = 0;
  std::vector<SplitFaceSetLoad> loads{
      [] { return wuv::Result<BufferedSplitFace>(face_of("a", false, {0}, {0})); },
      []() -> wuv::Result<BufferedSplitFace> {
        return std::unexpected(wuv::Report::message("Lost the upload"));
      },
      [&third_loaded] {
        ++third_loaded;
        return wuv::Result<BufferedSplitFace>(face_of("c", false, {0}, {0}));
      },
  };
  const auto tiled = tile_split_faces(two_blocks(), std::move(loads), inner, "geo/sgrid");
  ASSERT_FALSE(tiled.has_value());
  EXPECT_EQ(tiled.error().display(), "Lost the upload");
  EXPECT_EQ(third_loaded, 0);
  EXPECT_EQ(object_names(context).size(), 2u); // the first set's tiles stay

  // A refused write ends its set: no further tile of it is written.
  const wuv_storage::Context second = memory_context();
  auto recording = std::make_shared<RecordingBackend>(backend::capnp_backend::create(second), 0);
  const std::vector<BufferedSplitFace> sets{face_of("a", false, {0}, {0})};
  const auto refused = tile_split_faces(two_blocks(), sets, recording, "geo/sgrid");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "disk full");
  EXPECT_EQ(recording->writes, 1);
  EXPECT_TRUE(object_names(second).empty());
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler
