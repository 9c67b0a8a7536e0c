#include "wuv_geometry/geometry_impl.hpp"

#include <gtest/gtest.h>

#include "wuv_geometry/collection.hpp"

namespace wuv_geometry::geometry_impl {
namespace {

namespace geometry = buffered_geometry::geometry;
using buffered_geometry::BufferedVoxet;
using buffered_geometry::GridBound;
using buffered_geometry::GridOrientation;
using buffered_geometry::Point;
using geometry::GeometryKind;

TEST(GeometryBuffering, VoxetPassesThroughUnchanged) {
  BufferedVoxet voxet = buffered_geometry::new_voxet(
      "v", Point{1, 2, 3}, GridBound{{0, 0, 0}, {2, 2, 2}},
      GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}, true, std::nullopt,
      buffered_geometry::ElevationStore(properties::Float64Store{}));
  auto result = buffer(geometry::make_geometry<GeometryKind::Voxet>(voxet));
  ASSERT_TRUE(result);
  const BufferedVoxet* out = geometry::payload_if<GeometryKind::Voxet>(*result);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(out->metadata)), fmt::format("{}", wuv::dbg(voxet.metadata)));
  EXPECT_EQ(out->bounds, voxet.bounds);
  EXPECT_EQ(out->orientation, voxet.orientation);
  EXPECT_TRUE(out->elevation);
  EXPECT_FALSE(out->region_flags);
}

TEST(GeometryBuffering, NestedCollectionKeepsKindsOrderAndSharedBuffers) {
  geometry::ReadableSubdividedGeometry inner{
      buffered_geometry::new_common_data("inner", Point{}, {}, {}, false), {}};
  geometry::SegmentMesh& section = collection::push_segy2d(inner, {});
  geometry::push_point(section, Point{1, 1, 1});
  const auto points = section.points; // a second holder of the point list

  geometry::ReadableSubdividedGeometry outer{
      buffered_geometry::new_common_data("outer", Point{}, {}, {}, false), {}};
  outer.parts.push_back(geometry::make_geometry<GeometryKind::Profile>(std::move(inner)));
  buffered_geometry::subdivided::push_pointset(outer, {});

  auto result = buffer(geometry::make_geometry<GeometryKind::SubdividedGeometry>(std::move(outer)));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->kind(), GeometryKind::SubdividedGeometry);
  const auto* parts = geometry::as_collection(*result);
  ASSERT_EQ(parts->parts.size(), 2u);
  EXPECT_EQ(parts->metadata.name, "outer");
  ASSERT_EQ(parts->parts[0].kind(), GeometryKind::Profile);
  EXPECT_EQ(parts->parts[1].kind(), GeometryKind::PointSet);
  const auto* nested = geometry::as_collection(parts->parts[0]);
  ASSERT_EQ(nested->parts.size(), 1u);
  const auto* segy = geometry::payload_if<GeometryKind::Segy2D>(nested->parts[0]);
  ASSERT_NE(segy, nullptr);
  EXPECT_TRUE(same_store(segy->points, points));
}

} // namespace
} // namespace wuv_geometry::geometry_impl
