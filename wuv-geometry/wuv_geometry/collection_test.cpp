#include "wuv_geometry/collection.hpp"

#include <gtest/gtest.h>

namespace wuv_geometry::collection {
namespace {

using buffered_geometry::Point;
using buffered_geometry::new_common_data;
namespace geometry = buffered_geometry::geometry;

ReadableSubdividedGeometry empty_collection() {
  return ReadableSubdividedGeometry{new_common_data("Survey", Point{4, 5, 6}, {}, {}, false), {}};
}

const GridBound kBound{{0, 0, 0}, {3, 4, 5}};
const GridOrientation kOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};

TEST(Collection, Segy3dOnEmptyCollection) {
  ReadableSubdividedGeometry c = empty_collection();
  BufferedVoxet& volume = push_segy3d(c, {}, std::nullopt, kBound, kOrientation, std::nullopt);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].kind(), GeometryKind::Segy3D);
  EXPECT_EQ(&volume, geometry::payload_if<GeometryKind::Segy3D>(c.parts[0]));
  EXPECT_EQ(volume.metadata.name, "Survey");
  EXPECT_EQ(volume.bounds, kBound);
  EXPECT_EQ(volume.orientation, kOrientation);
  EXPECT_FALSE(volume.elevation);
}

TEST(Collection, Segy2dThenElevationGridKeepOrder) {
  ReadableSubdividedGeometry c = empty_collection();
  SegmentMesh& section = push_segy2d(c, {});
  EXPECT_TRUE(section.points->empty());
  EXPECT_TRUE(section.primitives->empty());
  BufferedVoxet& grid = push_elevation_grid(c, {}, std::nullopt, kBound, kOrientation,
                                            std::nullopt, buffered_geometry::ElevationStore(
                                                              properties::Float64Store{}));
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[0].kind(), GeometryKind::Segy2D);
  EXPECT_EQ(c.parts[1].kind(), GeometryKind::ElevationGrid);
  EXPECT_EQ(&grid, geometry::payload_if<GeometryKind::ElevationGrid>(c.parts[1]));
  EXPECT_TRUE(grid.elevation);
}

TEST(Collection, ChangeKindOnlyWithinOnePayloadType) {
  struct Case {
    GeometryKind from;
    GeometryKind to;
    bool changed;
  };
  const Case cases[] = {
      {GeometryKind::MultiLine, GeometryKind::Segy2D, true},
      {GeometryKind::Segy2D, GeometryKind::MultiLine, true},
      {GeometryKind::Voxet, GeometryKind::ElevationGrid, true},
      {GeometryKind::ElevationGrid, GeometryKind::Segy3D, true},
      {GeometryKind::Segy3D, GeometryKind::Voxet, true},
      {GeometryKind::MultiLine, GeometryKind::Tin, false},
      {GeometryKind::Voxet, GeometryKind::Segy2D, false},
  };
  for (const Case& tc : cases) {
    ReadableSubdividedGeometry c = empty_collection();
    if (tc.from == GeometryKind::MultiLine || tc.from == GeometryKind::Segy2D) {
      geometry::push_point(buffered_geometry::subdivided::push_multiline(c, {}), Point{7, 8, 9});
    } else {
      buffered_geometry::subdivided::push_voxet(c, {}, std::nullopt,
                                                {kBound, kOrientation, std::nullopt, std::nullopt});
    }
    ASSERT_TRUE(change_kind(c.parts[0], tc.from));
    EXPECT_EQ(change_kind(c.parts[0], tc.to), tc.changed);
    EXPECT_EQ(c.parts[0].kind(), tc.changed ? tc.to : tc.from);
    // The payload travels unchanged.
    EXPECT_EQ(geometry::metadata(c.parts[0]).name, "Survey");
    if (const SegmentMesh* m = geometry::payload_if<GeometryKind::Segy2D>(c.parts[0])) {
      EXPECT_EQ(m->points->size(), 1u);
    }
    if (const BufferedVoxet* v = geometry::payload_if<GeometryKind::ElevationGrid>(c.parts[0])) {
      EXPECT_EQ(v->bounds, kBound);
    }
  }
}

} // namespace
} // namespace wuv_geometry::collection
