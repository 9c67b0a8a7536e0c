#include "wuv_geometry/buffered_geometry/geometry_passes.hpp"
#include "wuv_geometry/testing/doubling_batch.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::buffered_geometry::geometry_passes {
namespace {

using geometry::BufferedGeometryData;
using geometry::GeometryKind;
using geometry::make_geometry;
using geometry::payload_if;
using grids::GridOrientation;
using grids::grid_bounds::GridBound;
using passes::PassManager;

using wuv_geometry::testing::DoublingBatch;

PassManager doubling(const std::shared_ptr<DoublingBatch>& batch) {
  return PassManager{batch, std::make_shared<passes::EmptyPass>()};
}

std::vector<Point> points_of_size(std::size_t n) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back(Point{double(i) + 1, 1, 1});
  return points;
}
std::vector<Point> doubled(std::vector<Point> points) {
  for (Point& p : points) p = Point{p.x * 2, p.y * 2, p.z * 2};
  return points;
}

BufferedGeometryData point_set(std::size_t n) {
  geometry::BufferedPointSet set = geometry::new_point_set("p", Point{}, {}, {}, false);
  set.points = wuv::Cow(points_of_size(n));
  return make_geometry<GeometryKind::PointSet>(std::move(set));
}

template <GeometryKind K>
BufferedGeometryData mesh(std::size_t n) {
  auto m = geometry::new_mesh<std::tuple_size_v<typename geometry::PayloadOf<K>::Primitive>>(
      "m", Point{}, {}, {}, false);
  m.points = wuv::Cow(points_of_size(n));
  return make_geometry<K>(std::move(m));
}

// 10 x 5 x 2 cells.
template <GeometryKind K>
BufferedGeometryData grid() {
  return make_geometry<K>(buffered_geometry::new_voxet(
      "v", {1, 2, 3}, GridBound{{0, 0, 0}, {10, 5, 2}},
      GridOrientation{{1, 0.5, 0}, {0, 2, 0}, {0.25, 0, 3}}, {}, {}, false, std::nullopt,
      std::nullopt));
}

BufferedGeometryData sgrid() {
  BufferedSGrid s;
  s.bounds = GridBound{{0, 0, 0}, {2, 1, 1}};
  s.points = wuv::Cow(points_of_size(2));
  return make_geometry<GeometryKind::SGrid>(std::move(s));
}

BufferedGeometryData collection(GeometryKind kind, std::vector<BufferedGeometryData> parts) {
  BufferedGeometryData g =
      kind == GeometryKind::Profile
          ? make_geometry<GeometryKind::Profile>({CommonData{}, {}})
          : make_geometry<GeometryKind::SubdividedGeometry>({CommonData{}, {}});
  geometry::as_collection(g)->parts = std::move(parts);
  return g;
}

// The points of a point set or mesh, or the origin of a grid.
std::vector<Point> coordinates(const BufferedGeometryData& g) {
  return std::visit(
      [](const auto& payload) -> std::vector<Point> {
        if constexpr (requires { payload.points; })
          return *payload.points;
        else if constexpr (requires { payload.orientation; })
          return {payload.metadata.origin};
        else
          return {};
      },
      g.payload);
}

struct KindCase {
  std::string name;
  BufferedGeometryData geometry;
  std::vector<std::size_t> batch_calls; // sizes, in call order
};

std::vector<KindCase> every_single_kind() {
  std::vector<KindCase> cases;
  cases.push_back({"PointSet", point_set(3), {3}});
  cases.push_back({"Tin", mesh<GeometryKind::Tin>(4), {4}});
  cases.push_back({"MultiLine", mesh<GeometryKind::MultiLine>(2), {2}});
  cases.push_back({"Tetrahedral", mesh<GeometryKind::Tetrahedral>(5), {5}});
  cases.push_back({"Segy2D", mesh<GeometryKind::Segy2D>(1), {1}});
  // Grids: once for the origin, once for the four box corners.
  cases.push_back({"Voxet", grid<GeometryKind::Voxet>(), {1, 4}});
  cases.push_back({"ElevationGrid", grid<GeometryKind::ElevationGrid>(), {1, 4}});
  cases.push_back({"Segy3D", grid<GeometryKind::Segy3D>(), {1, 4}});
  // S-grids: split nodes (none here, so no call), then the points.
  cases.push_back({"SGrid", sgrid(), {2}});
  return cases;
}

TEST(GeometryPasses, EmptyManagerLeavesEveryKindUnchanged) {
  const PassManager manager;
  for (KindCase& c : every_single_kind()) {
    SCOPED_TRACE(c.name);
    const std::vector<Point> before = coordinates(c.geometry);
    ASSERT_TRUE(apply_to_geometry(manager, c.geometry));
    EXPECT_EQ(coordinates(c.geometry), before);
  }
}

TEST(GeometryPasses, EveryKindReachesItsOwnStep) {
  for (KindCase& c : every_single_kind()) {
    SCOPED_TRACE(c.name);
    auto batch = std::make_shared<DoublingBatch>();
    const std::vector<Point> before = coordinates(c.geometry);
    ASSERT_TRUE(apply_to_geometry(doubling(batch), c.geometry));
    EXPECT_EQ(coordinates(c.geometry), doubled(before));
    EXPECT_EQ(batch->call_sizes, c.batch_calls);
  }
}

TEST(GeometryPasses, DoubledGridHasDoubledCellVectors) {
  for (BufferedGeometryData g : {grid<GeometryKind::Voxet>(), grid<GeometryKind::Segy3D>(),
                                 grid<GeometryKind::ElevationGrid>()}) {
    auto batch = std::make_shared<DoublingBatch>();
    ASSERT_TRUE(apply_to_geometry(doubling(batch), g));
    const BufferedVoxet* voxet = payload_if<GeometryKind::Voxet>(g);
    if (voxet == nullptr) voxet = payload_if<GeometryKind::Segy3D>(g);
    if (voxet == nullptr) voxet = payload_if<GeometryKind::ElevationGrid>(g);
    ASSERT_NE(voxet, nullptr);
    EXPECT_EQ(voxet->orientation, (GridOrientation{{2, 1, 0}, {0, 4, 0}, {0.5, 0, 6}}));
    EXPECT_EQ(voxet->bounds, (GridBound{{0, 0, 0}, {10, 5, 2}}));
  }
}

TEST(GeometryPasses, SharedPointListIsCopiedNotChanged) {
  BufferedGeometryData tin = mesh<GeometryKind::Tin>(3);
  const BufferedGeometryData other = tin; // shares the point list
  auto batch = std::make_shared<DoublingBatch>();
  ASSERT_TRUE(apply_to_geometry(doubling(batch), tin));
  EXPECT_EQ(coordinates(other), points_of_size(3));
  EXPECT_EQ(coordinates(tin), doubled(points_of_size(3)));
}

TEST(GeometryPasses, CollectionsMovePartsInOrderAndStopAtTheFirstFailure) {
  struct Case {
    std::string name;
    GeometryKind kind;
    std::optional<std::size_t> fail_call;
    std::vector<bool> moved; // per leaf, depth first
    std::vector<std::size_t> batch_calls;
  };
  const Case cases[] = {
      {"all parts move", GeometryKind::SubdividedGeometry, std::nullopt,
       {true, true, true, true}, {1, 2, 3, 4}},
      {"second part fails", GeometryKind::SubdividedGeometry, 1,
       {true, false, false, false}, {1, 2}},
      {"nested part fails", GeometryKind::Profile, 2, {true, true, false, false}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves of 1, 2, 3 and 4 points; the second and third sit in a nested collection.
    std::vector<BufferedGeometryData> inner;
    inner.push_back(point_set(2));
    inner.push_back(mesh<GeometryKind::MultiLine>(3));
    std::vector<BufferedGeometryData> outer;
    outer.push_back(point_set(1));
    outer.push_back(collection(GeometryKind::Profile, std::move(inner)));
    outer.push_back(mesh<GeometryKind::Tin>(4));
    BufferedGeometryData g = collection(c.kind, std::move(outer));

    auto batch = std::make_shared<DoublingBatch>();
    batch->fail_call = c.fail_call;
    const auto result = apply_to_geometry(doubling(batch), g);
    EXPECT_EQ(result.has_value(), !c.fail_call.has_value());
    if (!result) {
      EXPECT_EQ(fmt::format("{}", result.error()), "batch refused");
    }
    EXPECT_EQ(batch->call_sizes, c.batch_calls);

    auto& parts = geometry::as_collection(g)->parts;
    auto& nested = geometry::as_collection(parts[1])->parts;
    const BufferedGeometryData* leaves[] = {&parts[0], &nested[0], &nested[1], &parts[2]};
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const std::vector<Point> original = points_of_size(i + 1);
      EXPECT_EQ(coordinates(*leaves[i]), c.moved[i] ? doubled(original) : original);
    }
  }
}

TEST(GeometryPasses, EmptyCollectionCallsNoPass) {
  BufferedGeometryData g = collection(GeometryKind::SubdividedGeometry, {});
  auto batch = std::make_shared<DoublingBatch>();
  ASSERT_TRUE(apply_to_geometry(doubling(batch), g));
  EXPECT_TRUE(batch->call_sizes.empty());
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::geometry_passes
