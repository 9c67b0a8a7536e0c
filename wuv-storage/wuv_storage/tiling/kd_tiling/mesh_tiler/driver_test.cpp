#include "wuv_storage/tiling/kd_tiling/mesh_tiler/driver.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_geometry/properties.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/backend/tile_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {
namespace {

namespace geometry = wuv_geometry::buffered_geometry::geometry;
using backend::TileBackend;
using backend::capnp_backend::VectorStream;
using wuv_database::core::property::Property;
using wuv_database::core::property::PropertyType;
using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::passes::PassManager;
using wuv_geometry::properties::PropertyAttachment;
using wuv_geometry::properties::PropertyContainer;
using wuv_geometry::properties::PropertyKind;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;

// ---- Building inputs ---------------------------------------------------------------------

PropertyContainer int_values(const std::vector<std::int64_t>& values) {
  PropertyContainer c = wuv_geometry::properties::new_container(PropertyKind::Integer);
  for (auto v : values) EXPECT_TRUE(push_value(c, std::optional<std::int64_t>(v)));
  return c;
}

std::vector<std::optional<Property>> int_definitions(std::vector<std::int64_t> ids) {
  std::vector<std::optional<Property>> out;
  for (auto id : ids) {
    Property p;
    p.id = id;
    p.name = fmt::format("def{}", id);
    p.property_type = PropertyType::Int;
    out.emplace_back(p);
  }
  return out;
}

template <std::size_t N>
geometry::BufferedMesh<N> mesh_of(std::vector<Point> points,
                                  std::vector<std::array<std::uint64_t, N>> primitives,
                                  std::vector<RawPropertyKind> properties = {}) {
  geometry::BufferedMesh<N> mesh;
  mesh.metadata.name = "part";
  mesh.metadata.properties = std::move(properties);
  mesh.points = wuv::Cow<std::vector<Point>>(std::move(points));
  mesh.primitives = wuv::Cow<std::vector<std::array<std::uint64_t, N>>>(std::move(primitives));
  return mesh;
}

geometry::BufferedPointSet point_set_of(std::vector<Point> points,
                                        std::vector<RawPropertyKind> properties = {}) {
  geometry::BufferedPointSet set;
  set.metadata.name = "cloud";
  set.metadata.properties = std::move(properties);
  set.points = wuv::Cow<std::vector<Point>>(std::move(points));
  return set;
}

// Per-vertex property: 100 × the vertex number; per-primitive: the primitive number.
std::vector<RawPropertyKind> numbering_properties(std::size_t points, std::size_t primitives) {
  std::vector<std::int64_t> per_vertex, per_primitive;
  for (std::size_t i = 0; i < points; ++i)
    per_vertex.push_back(static_cast<std::int64_t>(100 * i));
  for (std::size_t i = 0; i < primitives; ++i)
    per_primitive.push_back(static_cast<std::int64_t>(i));
  return {RawPropertyKind{PropertyAttachment::Vertex, {"vertex_no", int_values(per_vertex)}},
          RawPropertyKind{PropertyAttachment::Primitive,
                          {"primitive_no", int_values(per_primitive)}}};
}

// ---- Reading tiles back ------------------------------------------------------------------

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

std::vector<Point> read_points(const TileBackend& backend, const backend::WriteResult& written) {
  auto it = backend.load_point_set(row_of<GeometryTile>(written), GeometryType::PointSet,
                                   PassManager{})
                .value();
  std::vector<Point> out;
  while (auto p = it.next()) out.push_back(p->value());
  return out;
}

std::vector<std::int64_t> read_ints(const TileBackend& backend,
                                    const backend::WriteResult& written) {
  auto iter = backend.load_property(row_of<PropertyTile>(written)).value();
  auto& typed = std::get<backend::capnp_backend::TileValueIter<std::int64_t>>(iter);
  std::vector<std::int64_t> out;
  while (auto item = typed.next()) out.push_back(item->value().value());
  return out;
}

// The axis-aligned box from `min` to `max`.
BoundingBox box_of(Point min, Point max) {
  BoundingBox box;
  box.o = min;
  box.u = {max.x - min.x, 0, 0};
  box.v = {0, max.y - min.y, 0};
  box.w = {0, 0, max.z - min.z};
  return box;
}

BoundingBox box_around(const std::vector<Point>& points) {
  Point lo = points.front(), hi = points.front();
  for (const Point& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return box_of(lo, hi);
}

// ---- Geometries --------------------------------------------------------------------------

// A 4 × 4 grid of points (z varies) with two triangles per cell, and one point far away that
// no triangle uses.
geometry::TriangleMesh small_tin(std::vector<RawPropertyKind> properties = {}) {
  std::vector<Point> points;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) points.push_back({double(i), double(j), double((i * j) % 3)});
  points.push_back({100, 100, 100});
  std::vector<std::array<std::uint64_t, 3>> triangles;
  for (std::uint64_t j = 0; j < 3; ++j) {
    for (std::uint64_t i = 0; i < 3; ++i) {
      const std::uint64_t a = j * 4 + i;
      triangles.push_back({a, a + 1, a + 4});
      triangles.push_back({a + 1, a + 5, a + 4});
    }
  }
  return mesh_of<3>(std::move(points), std::move(triangles), std::move(properties));
}

// A bent line of 12 points and 11 segments, plus an unused far point.
geometry::SegmentMesh small_line_set(std::vector<RawPropertyKind> properties = {}) {
  std::vector<Point> points;
  for (int i = 0; i < 12; ++i) points.push_back({double(i), double((i * 7) % 5), double(i % 3)});
  points.push_back({100, 100, 100});
  std::vector<std::array<std::uint64_t, 2>> segments;
  for (std::uint64_t i = 0; i + 1 < 12; ++i) segments.push_back({i, i + 1});
  return mesh_of<2>(std::move(points), std::move(segments), std::move(properties));
}

// A 3 × 2 × 2 block of points and nine tetrahedra over consecutive points, plus an unused
// far point.
geometry::TetrahedralMesh small_tetrahedral(std::vector<RawPropertyKind> properties = {}) {
  std::vector<Point> points;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) points.push_back({double(i), double(j), double(k)});
  points.push_back({100, 100, 100});
  std::vector<std::array<std::uint64_t, 4>> tetrahedra;
  for (std::uint64_t i = 0; i + 3 < 12; ++i) tetrahedra.push_back({i, i + 1, i + 2, i + 3});
  return mesh_of<4>(std::move(points), std::move(tetrahedra), std::move(properties));
}

// ---- Checks ------------------------------------------------------------------------------

// Every tile stands alone (its primitives index its own vertex list, whose ids name the
// geometry's points), holds at most `tile_size` primitives, carries the per-vertex property at
// its vertices and the per-primitive property at its primitives; together the tiles hold every
// primitive exactly once.
template <std::size_t N>
void expect_tiles_cover(const TileBackend& backend, const RunResult& result,
                        const geometry::BufferedMesh<N>& mesh, std::int64_t tile_size) {
  const auto& points = *mesh.points;
  const auto& primitives = *mesh.primitives;
  std::vector<int> seen(primitives.size(), 0);
  for (const backend::TileCache& record : result.tiles) {
    ASSERT_TRUE(record.geom);
    EXPECT_EQ(record.geom_name, "geometry");
    const ReadTile tile = read_tile(backend, *record.geom);
    ASSERT_TRUE(tile.ids);
    ASSERT_EQ(tile.ids->size(), tile.vertices.size());
    EXPECT_LE(tile.primitives.size(), static_cast<std::size_t>(tile_size));
    for (std::size_t i = 0; i < tile.vertices.size(); ++i) {
      ASSERT_LT((*tile.ids)[i], points.size());
      EXPECT_EQ(tile.vertices[i], points[(*tile.ids)[i]]);
    }
    std::vector<std::int64_t> primitive_numbers;
    for (const auto& local : tile.primitives) {
      ASSERT_EQ(local.size(), N);
      std::array<std::uint64_t, N> global{};
      for (std::size_t k = 0; k < N; ++k) {
        ASSERT_LT(local[k], tile.vertices.size());
        global[k] = (*tile.ids)[local[k]];
      }
      const auto at = std::find(primitives.begin(), primitives.end(), global);
      ASSERT_NE(at, primitives.end());
      const auto number = at - primitives.begin();
      ++seen[number];
      primitive_numbers.push_back(number);
    }
    ASSERT_EQ(record.properties.size(), 2u);
    std::vector<std::int64_t> expected_vertex_values;
    for (auto id : *tile.ids)
      expected_vertex_values.push_back(static_cast<std::int64_t>(100 * id));
    EXPECT_EQ(read_ints(backend, record.properties[0]), expected_vertex_values);
    EXPECT_EQ(read_ints(backend, record.properties[1]), primitive_numbers);
  }
  EXPECT_EQ(seen, std::vector<int>(primitives.size(), 1));
}

struct MeshTilingRunTest : ::testing::Test {
  Context context = memory_context();
  std::shared_ptr<const TileBackend> backend = backend::capnp_backend::create(context);
};

TEST_F(MeshTilingRunTest, EveryMeshKindIsCutIntoSelfContainedTiles) {
  const auto definitions = int_definitions({5, 6});
  for (const std::int64_t tile_size : {2, 3, 4}) {
    SCOPED_TRACE(fmt::format("tile size {}", tile_size));
    const auto check = [&](auto mesh) {
      const std::size_t n_points = mesh.points->size();
      mesh.metadata.properties = numbering_properties(n_points, mesh.primitives->size());
      const auto kept = mesh;
      auto result = run_mesh(std::move(mesh), "geometry", PassManager{}, definitions,
                             vertex_id_mode::GlobalIds{}, tile_size, backend);
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_GE(result->tiles.size() * static_cast<std::size_t>(tile_size),
                kept.primitives->size());
      expect_tiles_cover(*backend, *result, kept, tile_size);
      // The far last point is used by no primitive: it widens neither box nor id bound.
      std::vector<Point> used(kept.points->begin(), kept.points->end() - 1);
      EXPECT_EQ(result->bbox, box_around(used));
      EXPECT_EQ(result->vertex_id_bound, n_points - 1);
    };
    {
      SCOPED_TRACE("Tin");
      check(small_tin());
    }
    {
      SCOPED_TRACE("MultiLine");
      check(small_line_set());
    }
    {
      SCOPED_TRACE("Tetrahedral");
      check(small_tetrahedral());
    }
  }
}

TEST_F(MeshTilingRunTest, TilesFollowTheTreeBreadthFirst) {
  // Segments along y: with tile size 4 the fifth splits the root on y; the two lowest go left.
  std::vector<Point> points;
  for (int i = 0; i < 10; ++i) points.push_back({0, double(i / 2), double(i % 2)});
  std::vector<std::array<std::uint64_t, 2>> segments;
  for (std::uint64_t i = 0; i < 5; ++i) segments.push_back({2 * i, 2 * i + 1});
  auto result = run_mesh(mesh_of<2>(points, segments), "geometry", PassManager{}, {},
                         vertex_id_mode::GlobalIds{}, 4, backend);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tiles.size(), 2u);
  EXPECT_EQ(read_tile(*backend, *result->tiles[0].geom).ids,
            (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(read_tile(*backend, *result->tiles[1].geom).ids,
            (std::vector<std::uint64_t>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(result->tiles[0].bbox, box_of({0, 0, 0}, {0, 1, 1}));
  EXPECT_EQ(result->tiles[1].bbox, box_of({0, 2, 0}, {0, 4, 1}));
  EXPECT_EQ(result->bbox, box_of({0, 0, 0}, {0, 4, 1}));
}

TEST_F(MeshTilingRunTest, BoxesGoThroughThePasses) {
  const PassManager shift{std::make_shared<wuv_geometry::passes::EmptyPass>(),
                          std::make_shared<wuv_storage::testing::ShiftX>()};
  auto mesh = small_tin();
  auto result =
      run_mesh(std::move(mesh), "geometry", shift, {}, vertex_id_mode::GlobalIds{}, 4, backend);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->bbox, box_of({1, 0, 0}, {4, 3, 2}));
  for (const auto& record : result->tiles) {
    // Stored vertices are moved; each tile's box is the box of its moved vertices.
    EXPECT_EQ(record.bbox, box_around(read_tile(*backend, *record.geom).vertices));
  }

  auto points = run_point_set(point_set_of({{0, 0, 0}, {2, -1, 5}, {1, 3, 1}}), "geometry",
                              shift, {}, 2, backend);
  ASSERT_TRUE(points) << points.error().display();
  EXPECT_EQ(points->bbox, box_of({1, -1, 0}, {3, 3, 5}));
  EXPECT_EQ(points->vertex_id_bound, std::nullopt);
}

TEST_F(MeshTilingRunTest, PointSetsAreTiledWithTheirPropertiesInTreeOrder) {
  // y = 0..4 in arrival order: the fifth point splits the root on y.
  std::vector<Point> points;
  std::vector<std::int64_t> values;
  for (int i = 0; i < 5; ++i) {
    points.push_back({double(10 - i), double(i), 0.5});
    values.push_back(i * 11);
  }
  std::vector<RawPropertyKind> properties = {
      RawPropertyKind{PropertyAttachment::Vertex, {"v", int_values(values)}}};
  auto result = run_point_set(point_set_of(points, std::move(properties)), "geometry",
                              PassManager{}, int_definitions({3}), 4, backend);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tiles.size(), 2u);
  EXPECT_EQ(read_points(*backend, *result->tiles[0].geom),
            (std::vector<Point>{points[0], points[1]}));
  EXPECT_EQ(read_points(*backend, *result->tiles[1].geom),
            (std::vector<Point>{points[2], points[3], points[4]}));
  EXPECT_EQ(read_ints(*backend, result->tiles[0].properties.at(0)),
            (std::vector<std::int64_t>{0, 11}));
  EXPECT_EQ(read_ints(*backend, result->tiles[1].properties.at(0)),
            (std::vector<std::int64_t>{22, 33, 44}));
  EXPECT_EQ(result->tiles[1].geom_name, "geometry");
  EXPECT_EQ(result->bbox, box_of({6, 0, 0.5}, {10, 4, 0.5}));
}

TEST_F(MeshTilingRunTest, GeometriesWithoutTilesGetNoTileAndTheirEmptyBox) {
  auto points = run_point_set(point_set_of({}), "geometry", PassManager{}, {}, 4, backend);
  ASSERT_TRUE(points);
  EXPECT_TRUE(points->tiles.empty());
  EXPECT_EQ(points->bbox, BoundingBox{});

  auto mesh = run_mesh(mesh_of<3>({{1, 2, 3}, {4, 5, 6}}, {}), "geometry", PassManager{}, {},
                       vertex_id_mode::GlobalIds{}, 4, backend);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->tiles.empty());
  EXPECT_EQ(mesh->bbox, std::nullopt);
  EXPECT_EQ(mesh->vertex_id_bound, std::nullopt);
  EXPECT_TRUE(context.store->list()->empty());
}

TEST_F(MeshTilingRunTest, TilesWithoutAMeasurableBoxFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto mesh = run_mesh(mesh_of<3>({{nan, 0, 0}, {nan, 1, 0}, {nan, 0, 1}}, {{0, 1, 2}}),
                       "geometry", PassManager{}, {}, vertex_id_mode::GlobalIds{}, 4, backend);
  ASSERT_FALSE(mesh);
  EXPECT_EQ(mesh.error().display(), "Expect a non-empty geometry");

  auto points = run_point_set(point_set_of({{nan, 0, 0}, {nan, 1, 0}}), "geometry",
                              PassManager{}, {}, 4, backend);
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().display(), "Expect a non empty geometry");
}

TEST_F(MeshTilingRunTest, AVertexIndexBeyondThePointsIsRefusedBeforeAnyTileIsWritten) {
  auto result = run_mesh(mesh_of<3>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}}),
                         "geometry", PassManager{}, {}, vertex_id_mode::GlobalIds{}, 4, backend);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Invalid tile set: Primitive 1 refers to vertex 3 but the part has 3 points");
  EXPECT_TRUE(context.store->list()->empty());
}

TEST_F(MeshTilingRunTest, MissingOrFailingSourcesEndTheRunBeforeAnyTileIsWritten) {
  const auto points = [](std::vector<wuv::Result<Point>> items) {
    return std::make_unique<VectorStream<Point>>(std::move(items));
  };
  const auto triangles = [](std::vector<wuv::Result<Triangle>> items) {
    return std::make_unique<VectorStream<Triangle>>(std::move(items));
  };
  const auto fail = [](const char* text) { return std::unexpected(wuv::Report::message(text)); };
  const std::vector<wuv::Result<Point>> three = {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}};

  struct Case {
    std::string name;
    std::function<MeshSource<Triangle>()> source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no streams", [] { return MeshSource<Triangle>{"m", nullptr, nullptr, {}}; },
       "Expect the primitive stream to be present"},
      {"no points",
       [&] { return MeshSource<Triangle>{"m", triangles({}), nullptr, {}}; },
       "Expect the point stream to be present"},
      {"failing point",
       [&] {
         return MeshSource<Triangle>{"m", triangles({Triangle{{0, 1, 2}}}),
                                     points({Point{0, 0, 0}, fail("point lost")}), {}};
       },
       "point lost"},
      {"failing fifth primitive",
       [&] {
         std::vector<wuv::Result<Triangle>> items(4, Triangle{{0, 1, 2}});
         items.push_back(fail("primitive lost"));
         return MeshSource<Triangle>{"m", triangles(std::move(items)), points(three), {}};
       },
       "primitive lost"},
      {"failing property",
       [&] {
         MeshSource<Triangle> source{"m", triangles({Triangle{{0, 1, 2}}}), points(three), {}};
         source.properties.add_finished(fail("values lost"));
         return source;
       },
       "values lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_mesh(c.source(), "geometry", PassManager{}, {},
                           vertex_id_mode::GlobalIds{}, 4, backend);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
  }
  auto point_set = run_point_set(PointSetSource{"p", nullptr, {}}, "geometry", PassManager{}, {},
                                 4, backend);
  ASSERT_FALSE(point_set);
  EXPECT_EQ(point_set.error().display(), "Expect the point stream to be present");
  EXPECT_TRUE(context.store->list()->empty());
}

TEST(PropertyGatheringTest, YieldsInOrderAndReportsTheEarliestFailure) {
  std::vector<RawPropertyKind> properties = {
      RawPropertyKind{PropertyAttachment::Vertex, {"a", int_values({1})}},
      RawPropertyKind{PropertyAttachment::Primitive, {"b", int_values({2})}}};
  auto gathered = collect_properties(gather_in_memory(properties));
  ASSERT_TRUE(gathered);
  ASSERT_EQ(gathered->size(), 2u);
  EXPECT_EQ((*gathered)[0].property.name, "a");
  EXPECT_EQ((*gathered)[1].attachment, PropertyAttachment::Primitive);

  PropertyGathering failing = gather_in_memory(properties);
  for (const char* text : {"third", "fourth"}) {
    failing.add([text] {
      return wuv::Result<RawPropertyKind>(std::unexpected(wuv::Report::message(text)));
    });
  }
  auto failed = collect_properties(std::move(failing));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "third");
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
