#include "wuv_storage/tiling/kd_tiling/mesh_tiler.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {
namespace {

namespace props = wuv_geometry::properties;
using backend::TileCache;
using wuv_database::core::property::Property;
using wuv_database::core::property::PropertyType;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_geometry::buffered_geometry::RawPropertyKind;

constexpr double kLargest = std::numeric_limits<double>::max();

struct Store {
  Context ctx = testing::memory_context();
  std::shared_ptr<const backend::TileBackend> backend = backend::capnp_backend::create(ctx);
};

KdTree<Point> point_tree(std::int64_t capacity, const std::vector<Point>& points) {
  return build_point_tree(points, capacity).value();
}

RawPropertyKind int_property(std::string name, std::vector<std::int64_t> values) {
  props::IntegerStore store;
  for (std::int64_t v : values) store.push(v);
  RawPropertyKind property;
  property.property.name = std::move(name);
  property.property.data = props::PropertyContainer{props::PropertyContainer::Holder(
      std::in_place_index<0>, wuv::Cow<props::IntegerStore>(std::move(store)))};
  return property;
}

std::optional<Property> definition(std::int64_t id, PropertyType type) {
  Property p;
  p.id = id;
  p.name = "def";
  p.property_type = type;
  return p;
}

std::vector<Point> stored_points(const Store& store, const TileCache& tile) {
  auto iter = store.backend
                  ->load_point_set(testing::row_of<GeometryTile>(*tile.geom),
                                   wuv_geometry::enums::GeometryType::PointSet,
                                   wuv_geometry::passes::PassManager{})
                  .value();
  std::vector<Point> points;
  while (auto p = iter.next()) points.push_back(p->value());
  return points;
}

std::vector<std::int64_t> stored_ints(const Store& store, const backend::WriteResult& written) {
  auto iter = store.backend->load_property(testing::row_of<PropertyTile>(written)).value();
  auto& ints = std::get<0>(iter);
  std::vector<std::int64_t> values;
  while (auto v = ints.next()) values.push_back(v->value().value());
  return values;
}

// The store's object names (the listing is held while it is read).
std::vector<std::string> object_names(const Context& ctx) {
  const auto listing = ctx.store->list();
  std::vector<std::string> names;
  for (const auto& meta : listing.value()) names.push_back(meta.path);
  return names;
}

BoundingBox axis_box(Point o, double dx, double dy, double dz) {
  return BoundingBox{o, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}};
}

// With capacity 2 these give the leaves {1, 2}, {0, 4}, {3} in tile order.
const std::vector<Point> kPoints = {
    {0, 0, 1}, {0, 10, 0}, {5, 20, 0}, {0, -1, 2}, {-3, -2, 0}};

TEST(PointSetTiling, WritesOneTileWithPropertiesPerLeafInLeafOrder) {
  Store store;
  const std::vector<std::optional<Property>> definitions = {
      definition(41, PropertyType::Int)};
  const std::vector<RawPropertyKind> properties = {
      int_property("depth", {100, 101, 102, 103, 104}),
      int_property("no_definition", {0, 0, 0, 0, 0})};

  auto tiles = tile_and_store(point_tree(2, kPoints), definitions, properties, "part_1",
                              "record", wuv_geometry::passes::PassManager{}, store.backend);
  ASSERT_TRUE(tiles) << fmt::format("{}", tiles.error());
  ASSERT_EQ(tiles->size(), 3u);

  const std::vector<std::vector<Point>> points = {
      {kPoints[1], kPoints[2]}, {kPoints[0], kPoints[4]}, {kPoints[3]}};
  const std::vector<std::vector<std::int64_t>> depths = {{101, 102}, {100, 104}, {103}};
  const std::vector<BoundingBox> boxes = {axis_box({0, 10, 0}, 5, 10, 0),
                                          axis_box({-3, -2, 0}, 3, 2, 1),
                                          axis_box({0, -1, 2}, 0, 0, 0)};
  for (std::size_t i = 0; i < tiles->size(); ++i) {
    SCOPED_TRACE(i);
    const TileCache& tile = (*tiles)[i];
    ASSERT_TRUE(tile.geom);
    EXPECT_EQ(tile.geom->identifier.rfind("part_1/", 0), 0u) << tile.geom->identifier;
    EXPECT_EQ(tile.geom_name, "record");
    EXPECT_EQ(stored_points(store, tile), points[i]);
    ASSERT_EQ(tile.properties.size(), 1u);
    EXPECT_EQ(tile.properties[0].corresponding_id, backend::CorrespondingId{41});
    EXPECT_EQ(stored_ints(store, tile.properties[0]), depths[i]);
    EXPECT_EQ(tile.bbox, boxes[i]);
    EXPECT_FALSE(tile.grid_bounds || tile.region_flags || tile.elevation ||
                 tile.node_flag_tile || tile.split_node_tile);
    EXPECT_TRUE(tile.split_face_tiles.empty());
  }
}

TEST(PointSetTiling, MovesTileBoxesByThePasses) {
  Store store;
  const wuv_geometry::passes::PassManager shift{
      .single_point_pass = std::make_shared<testing::ShiftX>()};
  auto tiles = tile_and_store(point_tree(10, {{1, 2, 3}, {4, 6, 8}}), {}, {}, "part", "record",
                              shift, store.backend);
  ASSERT_TRUE(tiles) << fmt::format("{}", tiles.error());
  ASSERT_EQ(tiles->size(), 1u);
  EXPECT_EQ((*tiles)[0].bbox, axis_box({2, 2, 3}, 3, 4, 5));
}

TEST(PointSetTiling, EmptyPointSetWritesNothing) {
  Store store;
  const std::vector<std::optional<Property>> definitions = {definition(1, PropertyType::Int)};
  auto tiles = tile_and_store(point_tree(4, {}), definitions, {}, "part", "record",
                              wuv_geometry::passes::PassManager{}, store.backend);
  ASSERT_TRUE(tiles) << fmt::format("{}", tiles.error());
  EXPECT_TRUE(tiles->empty());
  EXPECT_TRUE(object_names(store.ctx).empty());
}

TEST(PointSetTiling, TileWithoutMeasurableBoxFailsAfterEarlierTilesWereWritten) {
  struct Case {
    const char* name;
    double x;
  };
  for (const Case& c : {Case{"nan", std::numeric_limits<double>::quiet_NaN()},
                        Case{"largest", kLargest}}) {
    SCOPED_TRACE(c.name);
    Store store;
    // Leaves: {0} then {1, 2}; the second tile's x never widens the box.
    auto tiles = tile_and_store(point_tree(2, {{0, 0, 0}, {c.x, 5, 0}, {c.x, 6, 0}}), {}, {},
                                "part", "record", wuv_geometry::passes::PassManager{},
                                store.backend);
    ASSERT_FALSE(tiles);
    EXPECT_EQ(fmt::format("{}", tiles.error()), "Expect a non empty geometry");
    // Both point tiles were written; nothing is removed on failure.
    EXPECT_EQ(object_names(store.ctx).size(), 2u);
  }
}

TEST(PointSetTiling, FirstFailureInTileOrderEndsTheRun) {
  Store store;
  const std::vector<std::optional<Property>> definitions = {
      definition(7, PropertyType::Float64)};
  const std::vector<RawPropertyKind> properties = {int_property("depth", {1, 2, 3, 4, 5})};
  auto tiles = tile_and_store(point_tree(2, kPoints), definitions, properties, "part",
                              "record", wuv_geometry::passes::PassManager{}, store.backend);
  ASSERT_FALSE(tiles);
  const auto* kind = testing::storage_root<storage_error::FeaturePropertyNotFound>(tiles.error());
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->id, 7);
  // Only the first tile's points were written before its property failed.
  EXPECT_EQ(object_names(store.ctx).size(), 1u);
}

TEST(PointSetTiling, RefusesPropertyShorterThanThePoints) {
  Store store;
  const std::vector<std::optional<Property>> definitions = {definition(3, PropertyType::Int)};
  const std::vector<RawPropertyKind> properties = {int_property("depth", {1, 2})};
  auto tiles = tile_and_store(point_tree(2, kPoints), definitions, properties, "part",
                              "record", wuv_geometry::passes::PassManager{}, store.backend);
  ASSERT_FALSE(tiles);
  EXPECT_EQ(fmt::format("{}", tiles.error()),
            "Expect property `depth` to hold a value at index 2, it holds 2");
}

TEST(PointSetTiling, TilesPointsWithoutProperties) {
  Store store;
  std::vector<Point> points;
  for (int i = 0; i < 1000; ++i) points.push_back({double(i % 7), double(i % 13), double(i)});
  auto tiles = tile_points(points, 100, store.backend);
  ASSERT_TRUE(tiles) << fmt::format("{}", tiles.error());
  std::size_t total = 0;
  for (const TileCache& tile : *tiles) {
    const std::size_t n = stored_points(store, tile).size();
    EXPECT_LE(n, 100u);
    EXPECT_GT(n, 0u);
    total += n;
  }
  EXPECT_EQ(total, points.size());
  EXPECT_FALSE(tile_points(points, 1, store.backend));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
