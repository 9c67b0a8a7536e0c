#include "wuv_storage/backend/tile_rows.hpp"

#include <gtest/gtest.h>

namespace wuv_storage::backend {
namespace {

namespace other = wuv_database::core::geometry::other;

TEST(TileRows, GeometryTileNamesItsObjectAndItsGeometry) {
  other::GeometryTile row;
  row.id = 5;
  row.filename = "d/points_3.bin";
  row.filesize = 144;
  row.geometry_id = 42;
  auto result = write_result_of_tile(row);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (WriteResult{.identifier = "d/points_3.bin",
                                  .original_name = "",
                                  .size = 144,
                                  .corresponding_id = CorrespondingId{42}}));
  EXPECT_EQ(stored_kind(row), 1);
}

TEST(TileRows, GeometryTileWithoutFilenameIsRefused) {
  other::GeometryTile row;
  row.filesize = 96;
  auto result = write_result_of_tile(row);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Filename needs to be there");
}

template <class Row>
Row dependent_row() {
  Row row;
  row.id = 9;
  row.filename = "d/x.bin";
  row.filesize = 72;
  row.geometry_tile_id = 77;
  row.backend = other::BackendType::PackedCapnp;
  return row;
}

TEST(TileRows, DependentTilesNameTheirGeometryTile) {
  const WriteResult expected{.identifier = "d/x.bin",
                             .original_name = "",
                             .size = 72,
                             .corresponding_id = CorrespondingId{77}};
  EXPECT_EQ(*write_result_of_tile(dependent_row<other::PropertyTile>()), expected);
  EXPECT_EQ(*write_result_of_tile(dependent_row<other::ElevationTile>()), expected);
  EXPECT_EQ(*write_result_of_tile(dependent_row<other::RegionFlagTile>()), expected);
  EXPECT_EQ(*write_result_of_tile(dependent_row<other::NodeFlagTile>()), expected);
  EXPECT_EQ(*write_result_of_tile(dependent_row<other::SplitNodeTile>()), expected);
  auto split_face = dependent_row<other::SplitFaceTile>();
  split_face.split_face_id = 3;
  EXPECT_EQ(*write_result_of_tile(split_face), expected);
  EXPECT_EQ(stored_kind(split_face), 2);
}

TEST(TileRows, NegativeSizeIsRefused) {
  auto row = dependent_row<other::ElevationTile>();
  row.filesize = -8;
  auto result = write_result_of_tile(row);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Invalid tile size -8 for 'd/x.bin'");
}

} // namespace
} // namespace wuv_storage::backend
