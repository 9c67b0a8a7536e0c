#include "wuv_storage/tiling/kd_tiling.hpp"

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
#include "wuv_geometry/enums.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling {
namespace {

namespace geometry = wuv_geometry::buffered_geometry::geometry;
namespace props = wuv_geometry::properties;
using geometry::BufferedGeometryData;
using geometry::GeometryKind;
using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::buffered_geometry::GridBound;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::grids::GridOrientation;
using wuv_geometry::passes::PassManager;
using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;
using Definitions = std::vector<std::optional<utils::Property>>;

constexpr std::int64_t kDepthId = 31;

// A k-d tiling over a fresh in-memory store, with `tile_size` in the lookup when given.
KdTiling memory_tiling(std::optional<LookupValue> tile_size = std::nullopt) {
  Context context = testing::memory_context();
  if (tile_size) context.lookup[LookupKey::TileSize] = *tile_size;
  auto backend = std::make_shared<backend::capnp_backend::CapnProtoBackend>(context);
  return create(context, backend);
}

Definitions depth_definitions() {
  utils::Property depth;
  depth.id = kDepthId;
  depth.name = "depth";
  depth.property_type = utils::PropertyType::Float64;
  return {depth};
}

RawPropertyKind depth_values(std::size_t count, props::PropertyAttachment attachment) {
  props::PropertyContainer values = props::new_container(props::PropertyKind::Float64);
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_TRUE(props::push_value(values, std::optional<double>(static_cast<double>(i) / 2)));
  return RawPropertyKind{attachment, {"depth", std::move(values)}};
}

BufferedGeometryData point_set(std::size_t count) {
  std::vector<RawPropertyKind> properties;
  properties.push_back(depth_values(count, props::PropertyAttachment::Vertex));
  geometry::BufferedPointSet set =
      geometry::new_point_set("wells", Point{}, std::move(properties), {}, false);
  for (std::size_t i = 0; i < count; ++i)
    geometry::push_point(set, Point{static_cast<double>(i % 7), static_cast<double>(i / 7),
                                    static_cast<double>(i % 3)});
  return geometry::make_geometry<GeometryKind::PointSet>(std::move(set));
}

// A zig-zag line of `segments` segments, one depth value per vertex.
geometry::SegmentMesh line(std::size_t segments) {
  std::vector<RawPropertyKind> properties;
  properties.push_back(depth_values(segments + 1, props::PropertyAttachment::Vertex));
  geometry::SegmentMesh mesh = geometry::new_mesh<2>("line", Point{}, std::move(properties), {}, false);
  for (std::size_t i = 0; i <= segments; ++i)
    geometry::push_point(mesh, Point{static_cast<double>(i), static_cast<double>(i % 2), 0});
  for (std::uint64_t i = 0; i < segments; ++i) geometry::push_primitive(mesh, {i, i + 1});
  return mesh;
}

BufferedGeometryData triangles() {
  std::vector<RawPropertyKind> properties;
  properties.push_back(depth_values(2, props::PropertyAttachment::Primitive));
  geometry::TriangleMesh mesh = geometry::new_mesh<3>("tin", Point{}, std::move(properties), {}, false);
  for (const Point& p : {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{1, 1, 1}})
    geometry::push_point(mesh, p);
  geometry::push_primitive(mesh, {0, 1, 2});
  geometry::push_primitive(mesh, {1, 3, 2});
  return geometry::make_geometry<GeometryKind::Tin>(std::move(mesh));
}

BufferedGeometryData tetrahedra() {
  geometry::TetrahedralMesh mesh = geometry::new_mesh<4>("tets", Point{}, {}, {}, false);
  for (const Point& p : {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}})
    geometry::push_point(mesh, p);
  geometry::push_primitive(mesh, {0, 1, 2, 3});
  return geometry::make_geometry<GeometryKind::Tetrahedral>(std::move(mesh));
}

// A 4 x 3 x 2 cell grid named "own grid name", one depth value per cell.
BufferedVoxet voxet() {
  const GridBound bounds{{0, 0, 0}, {4, 3, 2}};
  std::vector<RawPropertyKind> properties;
  properties.push_back(depth_values(24, props::PropertyAttachment::Primitive));
  return wuv_geometry::buffered_geometry::new_voxet(
      "own grid name", Point{10, 20, 30}, bounds,
      GridOrientation{Vec3{1, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 3}}, std::move(properties), {},
      false, std::nullopt, std::nullopt);
}

wuv::Result<TilingResult> tile_with(const KdTiling& tiling, BufferedGeometryData geometry,
                                    const Definitions& definitions = {}) {
  return tile(tiling, std::move(geometry), "given name", PassManager{}, definitions,
              mesh_tiler::vertex_id_mode::GlobalIds{});
}

TEST(KdTilingTile, WritesPointSetsAndMeshesWithTheirPropertyTiles) {
  struct Case {
    std::string label;
    BufferedGeometryData geometry;
  };
  std::vector<Case> cases;
  cases.push_back({"point set", point_set(10)});
  cases.push_back({"tin", triangles()});
  cases.push_back({"multi line", geometry::make_geometry<GeometryKind::MultiLine>(line(3))});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    const KdTiling tiling = memory_tiling();
    const auto tiled = tile_with(tiling, std::move(c.geometry), depth_definitions());
    ASSERT_TRUE(tiled) << tiled.error().full();
    ASSERT_EQ(tiled->tiles.size(), 1u);
    const backend::TileCache& record = tiled->tiles.front();
    EXPECT_TRUE(record.geom.has_value());
    EXPECT_EQ(record.geom_name, "given name");
    ASSERT_EQ(record.properties.size(), 1u);
    EXPECT_EQ(record.properties.front().corresponding_id, backend::CorrespondingId{kDepthId});
    EXPECT_FALSE(record.grid_bounds.has_value());
    EXPECT_TRUE(tiled->bbox.has_value());
  }
}

TEST(KdTilingTile, TilesTetrahedralMeshes) {
  const auto tiled = tile_with(memory_tiling(), tetrahedra());
  ASSERT_TRUE(tiled) << tiled.error().full();
  ASSERT_EQ(tiled->tiles.size(), 1u);
  EXPECT_TRUE(tiled->tiles.front().geom.has_value());
  EXPECT_TRUE(tiled->tiles.front().properties.empty());
}

TEST(KdTilingTile, MeshWithoutVerticesHasNoBox) {
  const auto tiled = tile_with(memory_tiling(), geometry::make_geometry<GeometryKind::Tin>(
                                                    geometry::new_mesh<3>("empty", Point{}, {}, {}, false)));
  ASSERT_TRUE(tiled) << tiled.error().full();
  EXPECT_FALSE(tiled->bbox.has_value());
}

TEST(KdTilingTile, SeismicLinesTileLikeLineSets) {
  const auto as_lines =
      tile_with(memory_tiling(), geometry::make_geometry<GeometryKind::MultiLine>(line(5)),
                depth_definitions());
  const auto as_seismic =
      tile_with(memory_tiling(), geometry::make_geometry<GeometryKind::Segy2D>(line(5)),
                depth_definitions());
  ASSERT_TRUE(as_lines) << as_lines.error().full();
  ASSERT_TRUE(as_seismic) << as_seismic.error().full();
  EXPECT_EQ(as_seismic->tiles, as_lines->tiles);
  EXPECT_EQ(as_seismic->bbox, as_lines->bbox);
}

TEST(KdTilingTile, RegularGridKindsShareOneRunAndCarryTheGivenName) {
  const KdTiling reference_tiling = memory_tiling(LookupValue{std::int64_t{8}});
  const auto reference = tile_with(
      reference_tiling, geometry::make_geometry<GeometryKind::Voxet>(voxet()), depth_definitions());
  ASSERT_TRUE(reference) << reference.error().full();
  ASSERT_GT(reference->tiles.size(), 1u);
  for (const backend::TileCache& record : reference->tiles) {
    EXPECT_EQ(record.geom_name, "given name");
    EXPECT_FALSE(record.geom.has_value());
    EXPECT_TRUE(record.grid_bounds.has_value());
    ASSERT_EQ(record.properties.size(), 1u);
    EXPECT_EQ(record.properties.front().corresponding_id, backend::CorrespondingId{kDepthId});
  }
  ASSERT_TRUE(reference->bbox.has_value());
  EXPECT_EQ(reference->bbox->o, (Point{10, 20, 30}));

  for (BufferedGeometryData grid : {geometry::make_geometry<GeometryKind::ElevationGrid>(voxet()),
                                    geometry::make_geometry<GeometryKind::Segy3D>(voxet())}) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(grid.kind())));
    const auto tiled =
        tile_with(memory_tiling(LookupValue{std::int64_t{8}}), std::move(grid), depth_definitions());
    ASSERT_TRUE(tiled) << tiled.error().full();
    EXPECT_EQ(tiled->tiles, reference->tiles);
    EXPECT_EQ(tiled->bbox, reference->bbox);
  }
}

// The number of points each point tile of `tiled` holds, read back from the store.
std::vector<std::size_t> points_per_tile(const KdTiling& tiling, const TilingResult& tiled) {
  std::vector<std::size_t> counts;
  for (const backend::TileCache& record : tiled.tiles) {
    EXPECT_TRUE(record.geom.has_value());
    if (!record.geom) continue;
    auto points = tiling.backend->load_point_set(
        testing::row_of<wuv_database::versioning::geometry_tile::GeometryTile>(*record.geom),
        wuv_geometry::enums::GeometryType::PointSet, PassManager{});
    EXPECT_TRUE(points) << points.error().full();
    if (points) counts.push_back(points->size_hint());
  }
  return counts;
}

TEST(KdTilingTile, TileSizeComesFromTheLookup) {
  struct Case {
    std::optional<LookupValue> value;
    std::size_t largest_tile; // of 60 points
  };
  const std::vector<Case> cases = {
      {std::nullopt, 60},                      // 100 points per tile
      {LookupValue{std::int64_t{27}}, 27},     // leaves of at most 27 points
      {LookupValue{std::string("27")}, 60},    // not an integer: 100
  };
  for (const Case& c : cases) {
    const KdTiling tiling = memory_tiling(c.value);
    const auto tiled = tile_with(tiling, point_set(60));
    ASSERT_TRUE(tiled) << tiled.error().full();
    const std::vector<std::size_t> counts = points_per_tile(tiling, *tiled);
    std::size_t total = 0;
    for (const std::size_t n : counts) {
      EXPECT_LE(n, c.largest_tile);
      total += n;
    }
    EXPECT_EQ(total, 60u);
    if (c.largest_tile == 60) EXPECT_EQ(counts.size(), 1u);
    else EXPECT_GE(counts.size(), 3u);
  }
}

TEST(KdTilingTile, RefusesATileSizeBelowOne) {
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-3}}) {
    const auto tiled = tile_with(memory_tiling(LookupValue{size}),
                                 geometry::make_geometry<GeometryKind::Voxet>(voxet()));
    ASSERT_FALSE(tiled);
    EXPECT_EQ(tiled.error().display(), fmt::format("Expect a positive tile size, got {}", size));
  }
}

TEST(KdTilingTile, NestedGeometriesAreAnInternalError) {
  for (const GeometryKind kind : {GeometryKind::Profile, GeometryKind::SubdividedGeometry}) {
    BufferedGeometryData nested =
        kind == GeometryKind::Profile
            ? geometry::make_geometry<GeometryKind::Profile>({})
            : geometry::make_geometry<GeometryKind::SubdividedGeometry>({});
    const auto tiled = tile_with(memory_tiling(), std::move(nested));
    ASSERT_FALSE(tiled);
    EXPECT_EQ(tiled.error().display(),
              "internal error: entered unreachable code: Can only tile unnested geometries");
    EXPECT_TRUE(tiled.error().root_is<wuv::PanicError>());
  }
}

TEST(KdTilingTile, SGridsWithoutAPointPerNodeAreRefusedBeforeAnythingIsWritten) {
  const KdTiling tiling = memory_tiling();
  BufferedSGrid sgrid;
  sgrid.bounds = GridBound{{0, 0, 0}, {10, 20, 5}};
  const auto tiled =
      tile_with(tiling, geometry::make_geometry<GeometryKind::SGrid>(std::move(sgrid)));
  ASSERT_FALSE(tiled);
  EXPECT_EQ(tiled.error().display(),
            "Expect 1000 node points for the s-grid bound GridBound { lower: [0, 0, 0], upper: "
            "[10, 20, 5] }, got 0");
  EXPECT_TRUE(testing::object_names(tiling.ctx).empty());
}

TEST(KdTilingTile, SGridCellBoundIsTheNodeBoundLessOneAbove) {
  const auto cells = sgrid_cell_bound(GridBound{{0, 0, 0}, {10, 20, 5}});
  ASSERT_TRUE(cells) << cells.error().full();
  EXPECT_EQ(*cells, (GridBound{{0, 0, 0}, {9, 19, 4}}));

  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  const auto wrapped = sgrid_cell_bound(GridBound{{0, 0, 0}, {3, kLowest, 3}});
  ASSERT_FALSE(wrapped);
  EXPECT_TRUE(wrapped.error().display().starts_with("Expect an s-grid node bound with cells"));
}

TEST(KdTilingTile, RunsInsideTheTileSpanAndTheSameWithoutIt) {
  std::optional<TilingResult> traced;
  {
    wuv::testing::TraceRecorder recorder("info");
    auto tiled = tile_with(memory_tiling(), point_set(5), depth_definitions());
    ASSERT_TRUE(tiled) << tiled.error().full();
    traced = std::move(*tiled);
    std::vector<std::string> tile_spans;
    for (const auto& span : recorder.spans())
      if (span.name == "tile") tile_spans.push_back(span.target);
    EXPECT_EQ(tile_spans, (std::vector<std::string>{"wuv_storage::tiling::kd_tiling"}));
  }
  wuv::testing::TraceRecorder silent("off");
  const auto quiet = tile_with(memory_tiling(), point_set(5), depth_definitions());
  ASSERT_TRUE(quiet) << quiet.error().full();
  EXPECT_EQ(quiet->tiles, traced->tiles);
  EXPECT_EQ(quiet->bbox, traced->bbox);
  EXPECT_TRUE(silent.spans().empty());
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling
