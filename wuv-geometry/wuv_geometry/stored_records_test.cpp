#include "wuv_geometry/stored_records.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wuv_geometry::stored_records {
namespace {

template <class T>
std::string text(const T& value) {
  return fmt::format("{}", wuv::dbg(value));
}

TEST(StoredRecordTexts, AlignmentAndBackendPrintByName) {
  const std::vector<std::pair<std::optional<StoredPropAlignment>, std::string>> alignments = {
      {std::nullopt, "None"},
      {StoredPropAlignment{0}, "Some(Point)"},
      {StoredPropAlignment{1}, "Some(Cell)"},
  };
  for (const auto& [alignment, expected] : alignments) EXPECT_EQ(text(alignment), expected);

  const std::vector<std::pair<std::uint16_t, std::string>> backends = {
      {1, "UncompressedCapnp"},     {2, "PackedCapnp"},           {3, "CompressedBrotliCapnp"},
      {4, "CompressedZstdCapnp"},   {5, "UncompressedMmapCapnp"}, {9, "9"},
  };
  for (const auto& [number, expected] : backends)
    EXPECT_EQ(text(static_cast<TileBackend>(number)), expected);
}

TEST(StoredRecordTexts, RecordsPrintTheirFieldsInOrder) {
  const BoundingBox box{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  GeometryTile tile{7, "t.bin", 1024, TileBackend::PackedCapnp, wuv::Timestamp{}, 3, box, 9,
                    std::nullopt};
  EXPECT_EQ(text(tile),
            "GeometryTile { id: 7, filename: \"t.bin\", filesize: 1024, backend: PackedCapnp, created_at: 1970-01-01T00:00:00Z, version_id: 3, bbox: BoundingBox { o: Point { x: 1.0, y: 2.0, z: 3.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }, geometry_id: 9, tile_grid_bounds: None }");
  tile.tile_grid_bounds = GridBound{{0, 0, 0}, {2, 2, 1}};
  EXPECT_EQ(text(tile),
            "GeometryTile { id: 7, filename: \"t.bin\", filesize: 1024, backend: PackedCapnp, created_at: 1970-01-01T00:00:00Z, version_id: 3, bbox: BoundingBox { o: Point { x: 1.0, y: 2.0, z: 3.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }, geometry_id: 9, tile_grid_bounds: Some(GridBound { lower: [0, 0, 0], upper: [2, 2, 1] }) }");
  const BoundingBox safe{{0.5, 1.5, 2.5}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  EXPECT_EQ(text(GeometryBoxWithSafeArea{box, safe, 0.5}),
            "GeometryBoxWithSafeArea { original_bbox: BoundingBox { o: Point { x: 1.0, y: 2.0, z: 3.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 1.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 1.0 } }, safe_area_bbox: BoundingBox { o: Point { x: 0.5, y: 1.5, z: 2.5 }, u: Vec3 { u: 2.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 2.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 2.0 } }, original_safe_area_width: 0.5 }");
  const ExtensiblePolygons original{{{{{0, 0}}}}, {}, std::nullopt};
  const ExtensiblePolygons widened{{}, {}, std::pair{1.0, 2.0}};
  EXPECT_EQ(text(PolygonsWithSafeArea{original, widened, 2.0}),
            "PolygonsWithSafeArea { original_polygons: ExtensiblePolygons { polygons: [Polygon { points: [Point2 [0.0, 0.0]] }], polygon_types: [], height: None }, safe_area_polygons: ExtensiblePolygons { polygons: [], polygon_types: [], height: Some((1.0, 2.0)) }, original_safe_area_width: 2.0 }");
}

} // namespace
} // namespace wuv_geometry::stored_records
