#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet {
namespace {

namespace properties = wuv_geometry::properties;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::buffered_geometry::geometry::make_geometry;

GridBound box(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t x1, std::int64_t y1,
              std::int64_t z1) {
  return GridBound{{x0, y0, z0}, {x1, y1, z1}};
}

// The cell's linear number in `whole` (x fastest), so a merged grid can be checked against its
// own linear order.
double number_in(const GridBound& whole, std::int64_t x, std::int64_t y, std::int64_t z) {
  const std::int64_t nx = whole.upper[0] - whole.lower[0];
  const std::int64_t ny = whole.upper[1] - whole.lower[1];
  return static_cast<double>(((z - whole.lower[2]) * ny + (y - whole.lower[1])) * nx +
                             (x - whole.lower[0]));
}

RawPropertyKind float_property(std::string name, const std::vector<std::optional<double>>& values) {
  RawPropertyKind p{properties::PropertyAttachment::Primitive,
                    {std::move(name), properties::new_container(properties::PropertyKind::Float64)}};
  for (auto v : values)
    EXPECT_TRUE(properties::push_value(p.property.data,
                                       properties::PropertyValue(std::in_place_index<1>, v)));
  return p;
}

std::vector<std::optional<double>> floats(const RawPropertyKind& p) {
  std::vector<std::optional<double>> out;
  for (std::size_t i = 0; i < properties::len(p.property.data); ++i)
    out.push_back(std::get<1>(*properties::get_value_at(p.property.data, i)));
  return out;
}

// A tile of `whole` covering `bound`: property "n" holds each cell's number in `whole`, the
// region flags one record {offset byte, number} per cell, the elevations the number * 10.
BufferedVoxet tile_of(const GridBound& whole, const GridBound& bound, bool flags = true,
                      bool elevations = true) {
  BufferedVoxet v;
  v.bounds = bound;
  std::vector<std::optional<double>> numbers;
  for (std::int64_t z = bound.lower[2]; z < bound.upper[2]; ++z)
    for (std::int64_t y = bound.lower[1]; y < bound.upper[1]; ++y)
      for (std::int64_t x = bound.lower[0]; x < bound.upper[0]; ++x)
        numbers.push_back(number_in(whole, x, y, z));
  v.metadata.properties.push_back(float_property("n", numbers));
  if (flags) {
    std::vector<std::uint8_t> bytes;
    for (auto n : numbers) {
      bytes.push_back(0xFF);
      bytes.push_back(static_cast<std::uint8_t>(*n));
    }
    v.region_flags = RegionFlags{2, 1, 8, {}, wuv_geometry::grids::region_flags::FlagBuffer(bytes)};
  }
  if (elevations) {
    properties::Float64Store store;
    for (auto n : numbers) store.push(*n * 10.0);
    v.elevation = std::move(store);
  }
  return v;
}

LoadedPart part_of(BufferedVoxet tile, std::optional<GridBound> entry_bound = {}) {
  TileEntry entry;
  entry.geometry_tile.tile_grid_bounds = entry_bound ? entry_bound : tile.bounds;
  return ready_part(std::move(entry),
                    TileRead(LoadedGeometry{make_geometry<GeometryKind::Voxet>(std::move(tile)),
                                            std::nullopt}));
}

BufferedVoxet target_of(const GridBound& whole, bool flags = true, bool elevations = true) {
  BufferedVoxet v;
  v.bounds = whole;
  v.metadata.properties.push_back(float_property("n", {}));
  if (flags) v.region_flags = RegionFlags{2, 1, 8, {}, {}};
  if (elevations) v.elevation = properties::Float64Store{};
  return v;
}

std::vector<std::optional<double>> linear(const GridBound& whole) {
  std::vector<std::optional<double>> out;
  const std::int64_t count = (whole.upper[0] - whole.lower[0]) * (whole.upper[1] - whole.lower[1]) *
                             (whole.upper[2] - whole.lower[2]);
  for (std::int64_t i = 0; i < count; ++i) out.push_back(static_cast<double>(i));
  return out;
}

bool is_invalid_tile_set(const wuv::Report& report) {
  const auto* error = report.root_as<StorageError>();
  return error != nullptr && std::holds_alternative<storage_error::InvalidTileSet>(*error);
}

TEST(MergeVoxet, TwoTilesInXFillTheLinearOrder) {
  const GridBound whole = box(0, 0, 0, 8, 2, 1);
  std::vector<LoadedPart> parts;
  parts.push_back(part_of(tile_of(whole, box(4, 0, 0, 8, 2, 1))));
  parts.push_back(part_of(tile_of(whole, box(0, 0, 0, 4, 2, 1))));
  BufferedVoxet target = target_of(whole);
  ASSERT_TRUE(merge_voxet(std::move(parts), target));
  EXPECT_EQ(floats(target.metadata.properties[0]), linear(whole));
  ASSERT_EQ(target.region_flags->flag_data->size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ((*target.region_flags->flag_data)[i], i);
  ASSERT_TRUE(target.elevation);
  ASSERT_EQ(target.elevation->len(), 16u);
  EXPECT_EQ(target.elevation->get(9), 90.0);
}

TEST(MergeVoxet, TwoByTwoByTwoTilesInAnyOrder) {
  const GridBound whole = box(-2, 3, 1, 4, 7, 5);
  std::vector<GridBound> blocks;
  for (std::int64_t z : {1, 3})
    for (std::int64_t y : {3, 5})
      for (std::int64_t x : {-2, 1}) blocks.push_back(box(x, y, z, x + 3, y + 2, z + 2));
  std::vector<LoadedPart> parts;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) parts.push_back(part_of(tile_of(whole, *it)));
  BufferedVoxet target = target_of(whole);
  ASSERT_TRUE(merge_voxet(std::move(parts), target));
  EXPECT_EQ(floats(target.metadata.properties[0]), linear(whole));
  ASSERT_EQ(target.elevation->len(), 96u);
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(target.elevation->get(i), i * 10.0);
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ((*target.region_flags->flag_data)[i], i);
}

TEST(MergeVoxet, MissingElevationsAndTilesWithoutElevations) {
  const GridBound whole = box(0, 0, 0, 4, 1, 1);
  BufferedVoxet left = tile_of(whole, box(0, 0, 0, 2, 1, 1));
  left.elevation->set(1, std::nullopt);
  std::vector<LoadedPart> parts;
  parts.push_back(part_of(std::move(left)));
  parts.push_back(part_of(tile_of(whole, box(2, 0, 0, 4, 1, 1), true, false)));
  BufferedVoxet target = target_of(whole);
  ASSERT_TRUE(merge_voxet(std::move(parts), target));
  ASSERT_EQ(target.elevation->len(), 2u);
  EXPECT_EQ(target.elevation->get(0), 0.0);
  EXPECT_EQ(target.elevation->get(1), std::nullopt);
  EXPECT_EQ(target.elevation->values[1], 0.0);
  EXPECT_EQ(properties::len(target.metadata.properties[0].property.data), 4u);
}

TEST(MergeVoxet, DamagedTilesAreRefusedBeforeAnyOfTheirValues) {
  const GridBound whole = box(0, 0, 0, 4, 2, 1);
  struct Case {
    std::string name;
    BufferedVoxet tile;
  };
  std::vector<Case> cases;
  {
    BufferedVoxet t = tile_of(whole, box(0, 0, 0, 4, 2, 1));
    t.metadata.properties[0] = float_property("n", {1.0, 2.0, 3.0}); // 3 values for 8 cells
    cases.push_back({"short property", std::move(t)});
  }
  {
    BufferedVoxet t = tile_of(whole, box(0, 0, 0, 4, 2, 1));
    t.region_flags->flag_data = wuv_geometry::grids::region_flags::FlagBuffer({1, 2, 3});
    cases.push_back({"short flags", std::move(t)});
  }
  {
    BufferedVoxet t = tile_of(whole, box(0, 0, 0, 4, 2, 1));
    t.elevation->push(1.0);
    cases.push_back({"long elevations", std::move(t)});
  }
  cases.push_back({"outside the grid", tile_of(box(0, 0, 0, 6, 2, 1), box(2, 0, 0, 6, 2, 1))});
  for (Case& c : cases) {
    std::vector<LoadedPart> parts;
    parts.push_back(part_of(std::move(c.tile)));
    BufferedVoxet target = target_of(whole);
    const auto merged = merge_voxet(std::move(parts), target);
    ASSERT_FALSE(merged) << c.name;
    EXPECT_TRUE(is_invalid_tile_set(merged.error())) << c.name << ": " << merged.error().full();
    EXPECT_EQ(properties::len(target.metadata.properties[0].property.data), 0u) << c.name;
  }
}

TEST(MergeVoxet, ATileThatDoesNotCoverItsRowFails) {
  const GridBound whole = box(0, 0, 0, 4, 2, 1);
  std::vector<LoadedPart> parts;
  parts.push_back(part_of(tile_of(whole, box(0, 0, 0, 2, 2, 1))));
  parts.push_back(part_of(tile_of(whole, box(2, 0, 0, 4, 1, 1))));
  BufferedVoxet target = target_of(whole);
  const auto merged = merge_voxet(std::move(parts), target);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().root_display(), "Invalid tile set: 2 1 0 must be in grid")
      << merged.error().full();
}

TEST(MergeVoxet, ReadFailuresAndWrongKindsEndTheMerge) {
  const GridBound whole = box(0, 0, 0, 2, 1, 1);
  {
    std::vector<LoadedPart> parts;
    TileEntry entry;
    entry.geometry_tile.tile_grid_bounds = whole;
    parts.push_back(ready_part(entry, TileRead(std::unexpected(wuv::Report::message("gone")))));
    BufferedVoxet target = target_of(whole);
    const auto merged = merge_voxet(std::move(parts), target);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().root_display(), "gone");
  }
  {
    std::vector<LoadedPart> parts;
    TileEntry entry;
    entry.geometry_tile.tile_grid_bounds = whole;
    parts.push_back(ready_part(entry, TileRead(std::optional<LoadedGeometry>{})));
    BufferedVoxet target = target_of(whole);
    EXPECT_EQ(merge_voxet(std::move(parts), target).error().root_display(), "It's a voxet");
  }
  {
    std::vector<LoadedPart> parts;
    TileEntry entry;
    entry.geometry_tile.tile_grid_bounds = whole;
    parts.push_back(ready_part(
        entry, TileRead(LoadedGeometry{make_geometry<GeometryKind::PointSet>({}), std::nullopt})));
    BufferedVoxet target = target_of(whole);
    EXPECT_EQ(merge_voxet(std::move(parts), target).error().root_display(),
              "internal error: entered unreachable code: We checked it to be a voxet");
  }
}

TEST(MergeVoxet, PropertiesTheTargetLacksFail) {
  const GridBound whole = box(0, 0, 0, 2, 1, 1);
  BufferedVoxet tile = tile_of(whole, whole);
  tile.metadata.properties.push_back(float_property("extra", {1.0, 2.0}));
  std::vector<LoadedPart> parts;
  parts.push_back(part_of(std::move(tile)));
  BufferedVoxet target = target_of(whole);
  const auto merged = merge_voxet(std::move(parts), target);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().root_display(), "Property with name extra not found");
}

TEST(MergeVoxet, EmptyXRangesContributeNothing) {
  const GridBound whole = box(0, 0, 0, 2, 1, 1);
  std::vector<LoadedPart> parts;
  parts.push_back(part_of(tile_of(whole, whole)));
  parts.push_back(part_of(tile_of(whole, box(2, 0, 0, 2, 1, 1))));
  BufferedVoxet target = target_of(whole);
  ASSERT_TRUE(merge_voxet(std::move(parts), target));
  EXPECT_EQ(floats(target.metadata.properties[0]), linear(whole));
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling::grid_tiler::voxet
