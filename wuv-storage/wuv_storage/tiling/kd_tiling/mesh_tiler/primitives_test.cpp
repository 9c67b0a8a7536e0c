#include "wuv_storage/tiling/kd_tiling/mesh_tiler/primitives.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {
namespace {

using backend::TileBackend;
using wuv_database::core::property::Property;
using wuv_database::core::property::PropertyType;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::passes::PassManager;
using wuv_geometry::properties::PropertyAttachment;
using wuv_geometry::properties::PropertyContainer;
using wuv_geometry::properties::PropertyKind;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;

// What a stored mesh tile holds.
struct ReadTile {
  std::vector<Point> vertices;
  std::vector<std::vector<std::uint64_t>> primitives;
  std::optional<std::vector<std::uint64_t>> ids;
};

ReadTile read_tile(const TileBackend& backend, const backend::WriteResult& written) {
  auto tile = backend.load_primitive_based(row_of<GeometryTile>(written), PassManager{}).value();
  ReadTile out;
  while (auto v = tile.vertices.next()) out.vertices.push_back(v->value());
  while (auto p = tile.primitives.next()) {
    const auto& prim = p->value();
    out.primitives.emplace_back(prim.indices.begin(), prim.indices.begin() + prim.count);
  }
  out.ids = tile.ids;
  return out;
}

template <class T>
std::vector<std::optional<T>> read_values(const TileBackend& backend,
                                          const backend::WriteResult& written) {
  auto iter = backend.load_property(row_of<PropertyTile>(written)).value();
  auto& typed = std::get<backend::capnp_backend::TileValueIter<T>>(iter);
  std::vector<std::optional<T>> out;
  while (auto item = typed.next()) out.push_back(item->value());
  return out;
}

KdTree<Triangle> leaf_tree(std::vector<KdLeaf<Triangle>> leaves) {
  // A root split over the given leaves in breadth-first order (two leaves), or one root leaf.
  KdTree<Triangle> tree;
  tree.leaf_capacity = 4;
  if (leaves.size() == 1) {
    tree.nodes.emplace_back(std::move(leaves[0]));
    return tree;
  }
  tree.nodes.emplace_back(KdSplit{1, 2, 0.0, Axis::Y});
  for (auto& leaf : leaves) tree.nodes.emplace_back(std::move(leaf));
  tree.leaf_count = leaves.size();
  return tree;
}

PropertyContainer int_values(const std::vector<std::int64_t>& values) {
  PropertyContainer c = wuv_geometry::properties::new_container(PropertyKind::Integer);
  for (auto v : values) EXPECT_TRUE(push_value(c, std::optional<std::int64_t>(v)));
  return c;
}
PropertyContainer float_values(const std::vector<double>& values) {
  PropertyContainer c = wuv_geometry::properties::new_container(PropertyKind::Float64);
  for (auto v : values) EXPECT_TRUE(push_value(c, std::optional<double>(v)));
  return c;
}

Property definition(std::int64_t id, PropertyType type) {
  Property p;
  p.id = id;
  p.name = "def" + std::to_string(id);
  p.property_type = type;
  return p;
}

// Two tiles sharing vertices 2 and 3; point 6 is referenced by no primitive.
const std::vector<Point> kPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1},
                                    {2, 1, 0}, {2, 2, 2}, {50, 50, 50}};

KdTree<Triangle> two_tiles() {
  return leaf_tree({KdLeaf<Triangle>{{Triangle{{0, 1, 2}}, Triangle{{1, 2, 3}}}, {0, 1}},
                    KdLeaf<Triangle>{{Triangle{{2, 3, 4}}, Triangle{{3, 4, 5}}}, {2, 3}}});
}

struct PrimitiveTilePipelineTest : ::testing::Test {
  std::shared_ptr<const TileBackend> backend =
      backend::capnp_backend::create(memory_context());
  std::vector<std::optional<Property>> definitions;
  std::vector<RawPropertyKind> properties;

  PrimitiveTileInputs inputs() const {
    return PrimitiveTileInputs{"part", "geometry", PassManager{}, backend, definitions,
                               properties};
  }
};

TEST_F(PrimitiveTilePipelineTest, LaterTilesRepeatTheVerticesTheyShareAndNumberThemLocally) {
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(two_tiles(), inputs(), state);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tiles.size(), 2u);
  EXPECT_EQ(result->vertex_id_bound, 6u);

  const ReadTile first = read_tile(*backend, *result->tiles[0].geom);
  EXPECT_EQ(first.primitives, (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {1, 2, 3}}));
  EXPECT_EQ(first.ids, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  const ReadTile second = read_tile(*backend, *result->tiles[1].geom);
  EXPECT_EQ(second.primitives, (std::vector<std::vector<std::uint64_t>>{{2, 3, 0}, {4, 0, 1}}));
  EXPECT_EQ(second.ids, (std::vector<std::uint64_t>{4, 5, 2, 3, 3}));
  const std::vector<Point> expected = {kPoints[4], kPoints[5], kPoints[2], kPoints[3],
                                       kPoints[3]};
  EXPECT_EQ(second.vertices, expected);

  // Vertex 3 stays owned by the first tile; the geometry bounds cover referenced points only.
  EXPECT_EQ(state.vertex_map[3], (VertexTileRef{1, 3}));
  EXPECT_EQ(state.vertex_map[5], (VertexTileRef{2, 1}));
  EXPECT_EQ(state.vertex_map[6], VertexTileRef{});
  EXPECT_EQ(state.bounds.min, (Point{0, 0, 0}));
  EXPECT_EQ(state.bounds.max, (Point{2, 2, 2}));

  // Each tile's box covers the points written into it.
  EXPECT_EQ(result->tiles[1].bbox.o, (Point{0, 1, 0}));
  EXPECT_EQ(result->tiles[1].bbox.u.u, 2);
  EXPECT_EQ(result->tiles[1].bbox.v.v, 1);
  EXPECT_EQ(result->tiles[1].bbox.w.w, 2);
  EXPECT_EQ(result->tiles[0].geom_name, "geometry");
  EXPECT_TRUE(result->tiles[0].properties.empty());
}

TEST_F(PrimitiveTilePipelineTest, VertexIdModesGiveTheirIdsAndBounds) {
  struct Case {
    std::string name;
    VertexIdMode mode;
    std::optional<std::vector<std::uint64_t>> second_ids;
    std::optional<std::uint64_t> bound;
  };
  std::vector<Case> cases = {
      {"none", vertex_id_mode::NoIds{}, std::nullopt, std::nullopt},
      {"renumber", vertex_id_mode::Renumber{10, std::vector<std::optional<std::uint64_t>>(7)},
       std::vector<std::uint64_t>{14, 15, 12, 13, 13}, 17},
      {"renumber keeps given ids",
       vertex_id_mode::Renumber{10, std::vector<std::optional<std::uint64_t>>{
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, 3, std::nullopt}},
       std::vector<std::uint64_t>{14, 3, 12, 13, 13}, 16},
      {"renumber without table", vertex_id_mode::Renumber{10, std::nullopt}, std::nullopt,
       std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrimitiveTilingState state = new_tiling_state(kPoints, c.mode);
    auto result = tile_and_store(two_tiles(), inputs(), state);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(read_tile(*backend, *result->tiles[1].geom).ids, c.second_ids);
    EXPECT_EQ(result->vertex_id_bound, c.bound);
  }
}

TEST_F(PrimitiveTilePipelineTest, PropertiesAreTakenAtTheTileVerticesOrPrimitivesByAlignment) {
  definitions = {definition(7, PropertyType::Int), std::nullopt,
                 definition(8, PropertyType::Float64)};
  properties = {
      RawPropertyKind{PropertyAttachment::Vertex,
                      {"height", int_values({0, 10, 20, 30, 40, 50, 60})}},
      RawPropertyKind{PropertyAttachment::Vertex, {"skipped", int_values({1, 1, 1, 1, 1, 1, 1})}},
      RawPropertyKind{PropertyAttachment::Primitive, {"quality", float_values({0, 1.5, 3, 4.5})}},
  };
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(two_tiles(), inputs(), state);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tiles.size(), 2u);
  const auto& second = result->tiles[1];
  ASSERT_EQ(second.properties.size(), 2u);
  EXPECT_EQ(second.properties[0].corresponding_id.existing, 7);
  EXPECT_EQ(second.properties[1].corresponding_id.existing, 8);
  EXPECT_EQ(read_values<std::int64_t>(*backend, second.properties[0]),
            (std::vector<std::optional<std::int64_t>>{40, 50, 20, 30, 30}));
  EXPECT_EQ(read_values<double>(*backend, second.properties[1]),
            (std::vector<std::optional<double>>{3, 4.5}));
  EXPECT_EQ(read_values<std::int64_t>(*backend, result->tiles[0].properties[0]),
            (std::vector<std::optional<std::int64_t>>{0, 10, 20, 30}));
}

TEST_F(PrimitiveTilePipelineTest, ADefinitionWithoutItsPropertyFailsTheFirstTile) {
  definitions = {definition(9, PropertyType::Int)};
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(two_tiles(), inputs(), state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Feature property with id 9 not found");
}

TEST_F(PrimitiveTilePipelineTest, LeavesAreWrittenBreadthFirstAndEmptyLeavesMakeNoTile) {
  // root -> (split -> (A, empty), B): breadth-first gives B before A.
  KdTree<Triangle> tree;
  tree.leaf_capacity = 4;
  tree.nodes.emplace_back(KdSplit{1, 2, 0.0, Axis::Y});
  tree.nodes.emplace_back(KdSplit{3, 4, 0.0, Axis::Z});
  tree.nodes.emplace_back(KdLeaf<Triangle>{{Triangle{{3, 4, 5}}}, {1}});
  tree.nodes.emplace_back(KdLeaf<Triangle>{{Triangle{{0, 1, 2}}}, {0}});
  tree.nodes.emplace_back(KdLeaf<Triangle>{});
  tree.leaf_count = 3;
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(std::move(tree), inputs(), state);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tiles.size(), 2u);
  EXPECT_EQ(read_tile(*backend, *result->tiles[0].geom).ids,
            (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(read_tile(*backend, *result->tiles[1].geom).ids,
            (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(state.tile_counter, 3u); // the empty leaf used an index too
  EXPECT_EQ(state.vertex_map[0], (VertexTileRef{2, 0}));
}

TEST_F(PrimitiveTilePipelineTest, AnEmptyRootLeafMakesNoTileAndNoBound) {
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(leaf_tree({KdLeaf<Triangle>{}}), inputs(), state);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->tiles.empty());
  EXPECT_EQ(result->vertex_id_bound, std::nullopt);
  EXPECT_EQ(state.bounds, TileBounds{});
}

TEST_F(PrimitiveTilePipelineTest, ATileWhosePointsGiveNoBoxFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Point> points = {{nan, 0, 0}, {nan, 1, 0}, {nan, 0, 1}};
  PrimitiveTilingState state = new_tiling_state(points, vertex_id_mode::GlobalIds{});
  auto result = tile_and_store(leaf_tree({KdLeaf<Triangle>{{Triangle{{0, 1, 2}}}, {0}}}),
                               inputs(), state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Expect a non-empty geometry");
}

TEST_F(PrimitiveTilePipelineTest, AVertexBeyondThePointsIsRefusedBeforeAnythingIsWritten) {
  auto context = memory_context();
  auto store_backend = backend::capnp_backend::create(context);
  PrimitiveTileInputs in = inputs();
  in.backend = store_backend;
  PrimitiveTilingState state = new_tiling_state(kPoints, vertex_id_mode::GlobalIds{});
  auto result =
      tile_and_store(leaf_tree({KdLeaf<Triangle>{{Triangle{{0, 1, 7}}}, {0}}}), in, state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "internal error: vertex 7 of a tile lies beyond the 7 points of the geometry");
  EXPECT_TRUE(context.store->list()->empty());
}

TEST(CollectTileVertexIdsTest, RenumberRefusesAVertexOutsideItsTable) {
  VertexIdMode mode = vertex_id_mode::Renumber{0, std::vector<std::optional<std::uint64_t>>(2)};
  const std::vector<std::uint64_t> own = {0, 2};
  auto ids = collect_tile_vertex_ids(mode, own, {});
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().display(), "Vertex 2 has no entry in the vertex id table of 2 entries");
}

TEST(CollectTileVertexIdsTest, GlobalIdsOfNoVerticesHaveTheBoundOne) {
  VertexIdMode mode = vertex_id_mode::GlobalIds{};
  auto ids = collect_tile_vertex_ids(mode, {}, {});
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (TileVertexIds{std::vector<std::uint64_t>{}, 1}));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
