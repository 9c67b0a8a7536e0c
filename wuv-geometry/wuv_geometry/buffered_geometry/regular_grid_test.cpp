#include "wuv_geometry/buffered_geometry/regular_grid.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::buffered_geometry::regular_grid {
namespace {

using grids::region_flags::FlagBuffer;
using wuv_geometryhelper::types::bounding_box::Vec3;
using wuv_geometryhelper::types::polygon::Point2;

const GridOrientation kUnit{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

ElevationStore elevations(std::initializer_list<std::optional<double>> values) {
  ElevationStore store{properties::Float64Store{}};
  for (const auto& value : values) grids::elevation_values::push(store, value);
  return store;
}

BufferedVoxet voxet(Point origin, GridBound bounds, GridOrientation orientation,
                    ElevationStore elevation = std::nullopt,
                    std::optional<RegionFlags> flags = std::nullopt) {
  return new_voxet("v", origin, bounds, orientation, {}, {}, false, std::move(flags),
                   std::move(elevation));
}

TEST(VoxetBoundingBox, SpansTheIndexRangeOrTheElevations) {
  struct Case {
    std::string name;
    GridBound bounds;
    ElevationStore elevation;
    BoundingBox expected;
  };
  const Case cases[] = {
      {"index range", {{2, 3, 4}, {5, 3, 10}}, std::nullopt,
       {{102, 203, 4}, {3, 0, 0}, {0, 0, 0}, {0, 0, 6}}},
      {"upper below lower keeps the spans, origin at lower", {{5, 3, 10}, {2, 3, 4}},
       std::nullopt, {{105, 203, 10}, {3, 0, 0}, {0, 0, 0}, {0, 0, 6}}},
      {"present elevations set z", {{2, 3, 4}, {5, 3, 10}},
       elevations({std::nullopt, -50, 7, 20}), {{102, 203, -50}, {3, 0, 0}, {0, 0, 0}, {0, 0, 70}}},
      {"no present elevation keeps the index range", {{2, 3, 4}, {5, 3, 10}},
       elevations({std::nullopt, std::nullopt}),
       {{102, 203, 4}, {3, 0, 0}, {0, 0, 0}, {0, 0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto box = voxet_bounding_box(voxet({100, 200, 0}, c.bounds, kUnit, c.elevation));
    ASSERT_TRUE(box) << box.error().display();
    EXPECT_EQ(*box, c.expected) << fmt::format("{}", wuv::dbg(*box));
  }
}

TEST(VoxetBoundingBox, RefusesElevationsUnderATiltedCellVector) {
  const auto box = voxet_bounding_box(voxet({0, 0, 0}, {{0, 0, 0}, {2, 2, 1}},
                                            {{1, 0, 0.5}, {0, 1, 0}, {0, 0, 1}},
                                            elevations({1, 2})));
  ASSERT_FALSE(box);
  const auto* root = box.error().root_as<error::GeometryError>();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::InvalidElevationGrid>(*root));
}

TEST(GridOutline, IsTheClosedPlanRingOfTheLowestLayer) {
  struct Case {
    std::string name;
    Point origin;
    GridBound bounds;
    GridOrientation orientation;
    std::vector<Point2> ring;
  };
  const Case cases[] = {
      {"unit cells", {0, 0, 0}, {{0, 0, 0}, {10, 20, 5}}, kUnit,
       {{0, 0}, {10, 0}, {10, 20}, {0, 20}, {0, 0}}},
      {"shifted lower corner, w ignored in plan", {100, 200, 7}, {{1, 2, 3}, {4, 4, 9}},
       {{2, 0, 0}, {0, 3, 0}, {0.5, 0.25, 1}},
       {{103.5, 206.75}, {109.5, 206.75}, {109.5, 212.75}, {103.5, 212.75}, {103.5, 206.75}}},
      {"rotated cell vectors", {0, 0, 0}, {{0, 0, 0}, {2, 1, 1}},
       {{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}, {{0, 0}, {2, 2}, {1, 3}, {-1, 1}, {0, 0}}},
      {"upper below lower", {0, 0, 0}, {{3, 2, 0}, {1, 0, 1}}, kUnit,
       {{3, 2}, {5, 2}, {5, 4}, {3, 4}, {3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const concave_hull::ConcaveHull outline = grid_outline(voxet(c.origin, c.bounds, c.orientation));
    EXPECT_EQ(outline.ring, c.ring);
    EXPECT_EQ(outline.k, 3u);
  }
}

std::vector<std::vector<std::uint8_t>> drain(RegionFlagChunks chunks) {
  std::vector<std::vector<std::uint8_t>> out;
  while (auto chunk = chunks.next()) out.emplace_back(chunk->begin(), chunk->end());
  return out;
}

RegionFlags flags_of(std::uint64_t esize, std::vector<std::uint8_t> data) {
  RegionFlags flags;
  flags.flag_esize = esize;
  flags.flag_data = FlagBuffer(std::move(data));
  return flags;
}

TEST(RegionFlagRecords, CutsTheDataIntoRecordsWithAShorterLastOne) {
  struct Case {
    std::string name;
    std::uint64_t esize;
    std::vector<std::uint8_t> data;
    std::vector<std::vector<std::uint8_t>> records;
  };
  const Case cases[] = {
      {"ten bytes in fours", 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}},
      {"whole records", 2, {1, 2, 3, 4}, {{1, 2}, {3, 4}}},
      {"empty data", 3, {}, {}},
      {"record longer than the data", 8, {7, 7}, {{7, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records =
        region_flag_records(voxet({0, 0, 0}, {}, kUnit, std::nullopt, flags_of(c.esize, c.data)));
    ASSERT_TRUE(records);
    ASSERT_TRUE(records->has_value());
    EXPECT_EQ((*records)->count(), c.records.size());
    EXPECT_EQ(drain(**records), c.records);
  }
}

TEST(RegionFlagRecords, NoneWithoutFlagsAndRefusesARecordSizeOfZero) {
  const auto none = region_flag_records(voxet({0, 0, 0}, {}, kUnit));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const auto zero = region_flag_records(voxet({0, 0, 0}, {}, kUnit, std::nullopt, flags_of(0, {1})));
  ASSERT_FALSE(zero);
  const auto* root = zero.error().root_as<error::GeometryError>();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::InvalidRegionFlags>(*root));
}

TEST(RegionFlagRecords, SharesTheDataSoALaterWriteCopiesIt) {
  BufferedVoxet v = voxet({0, 0, 0}, {}, kUnit, std::nullopt, flags_of(2, {1, 2, 3}));
  auto records = region_flag_records(v);
  ASSERT_TRUE(records && records->has_value());
  EXPECT_FALSE(v.region_flags->flag_data.is_unique());
  v.region_flags->flag_data.make_mut()[0] = 9;
  EXPECT_EQ(drain(**records), (std::vector<std::vector<std::uint8_t>>{{1, 2}, {3}}));
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::regular_grid
