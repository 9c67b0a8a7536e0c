#include "wuv_database/core/voxet_region_names.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::voxet_region_names {
namespace {

class VoxetRegionNamesTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'grids', 1, 1, 1, 'EPSG', '1')");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    // 100 a grid with a grid row; 101 a part of 100 whose grid row is the only one of the
    // pair 102/103; 104 a grid without any grid row.
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(100, 'g100', 1, 1, 10), (101, 'g101', 1, 1, 10), (102, 'g102', 1, 1, 10), "
        "(103, 'g103', 1, 1, 10), (104, 'g104', 1, 1, 10)");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
    run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 103, 1)");
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
        "(103, 102, 1)");
    run("INSERT INTO grid_points (id, c1, c2, c3) VALUES (1, 0, 0, 0), (2, 4, 4, 4)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  void grid_row(int id, int geometry, const char* esize, const char* offset,
                const char* bit_length) {
    run(fmt::format("INSERT INTO grid_geometries (id, geometry_id, lower_bound, upper_bound, "
                    "region_flags_esize, region_flags_offset, region_flags_bit_length) VALUES "
                    "({}, {}, 1, 2, {}, {}, {})",
                    id, geometry, esize, offset, bit_length));
  }

  void name(int geometry, const char* region, int position) {
    run(fmt::format("INSERT INTO voxet_region_names (region_name, voxet_id, position) VALUES "
                    "('{}', {}, {})",
                    region, geometry, position));
  }

  std::optional<RegionFlags> flags_of(std::int64_t geometry) {
    auto flags = region_flags_by_voxet_id(geometry, *c);
    if (!flags) throw std::runtime_error(flags.error().full());
    return *flags;
  }

  std::string failure_of(std::int64_t geometry) {
    auto flags = region_flags_by_voxet_id(geometry, *c);
    return flags ? std::string("no failure") : flags.error().display();
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(VoxetRegionNamesTest, NoNamesMeansNoRegionFlags) {
  grid_row(1, 100, "2", "NULL", "NULL");
  EXPECT_EQ(flags_of(100), std::nullopt);
  EXPECT_EQ(flags_of(104), std::nullopt); // no grid row either
}

TEST_P(VoxetRegionNamesTest, RegionsSortedByPositionWithTheDerivedLayout) {
  grid_row(1, 100, "2", "NULL", "NULL");
  name(100, "sand", 3);
  name(100, "clay", 1);
  name(100, "silt", 2);
  name(100, "loam", 1);
  const auto flags = flags_of(100);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_esize, 2u);
  EXPECT_EQ(flags->flag_offset, 0u);
  EXPECT_EQ(flags->flag_bit_length, 16u);
  std::vector<std::pair<std::uint64_t, std::string>> regions;
  for (const auto& r : flags->regions) regions.emplace_back(r.position, r.region_name);
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_EQ(regions[0].first, 1u);
  EXPECT_EQ(regions[1].first, 1u);
  EXPECT_EQ(regions[2], (std::pair<std::uint64_t, std::string>{2, "silt"}));
  EXPECT_EQ(regions[3], (std::pair<std::uint64_t, std::string>{3, "sand"}));
  EXPECT_TRUE(flags->flag_data->empty());
}

TEST_P(VoxetRegionNamesTest, StoredLayoutIsTakenAsItIs) {
  grid_row(1, 100, "2", "1", "12");
  name(100, "clay", 0);
  const auto flags = flags_of(100);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_offset, 1u);
  EXPECT_EQ(flags->flag_bit_length, 12u);
}

TEST_P(VoxetRegionNamesTest, TheLayoutMayComeFromASubgeometry) {
  grid_row(1, 103, "4", "NULL", "NULL");
  name(102, "clay", 0);
  const auto flags = flags_of(102);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_esize, 4u);
  EXPECT_EQ(flags->flag_bit_length, 32u);
}

TEST_P(VoxetRegionNamesTest, BrokenLayoutsFail) {
  name(104, "clay", 0);
  auto no_layout = region_flags_by_voxet_id(104, *c);
  ASSERT_FALSE(no_layout);
  const auto* e = no_layout.error().root_as<wuv_database_core::sql_value::DbError>();
  ASSERT_NE(e, nullptr) << no_layout.error().full();
  EXPECT_EQ(e->kind, wuv_database_core::sql_value::DbErrorKind::NotFound);

  grid_row(1, 100, "NULL", "NULL", "NULL");
  name(100, "clay", 0);
  EXPECT_EQ(failure_of(100), "Voxet has region flags but the size is empty.");

  // Sizes the flag cutting could not work with are refused, not handed on.
  grid_row(2, 101, "0", "NULL", "NULL");
  name(101, "clay", 0);
  EXPECT_NE(failure_of(101), "no failure");
}

TEST_P(VoxetRegionNamesTest, NegativeStoredNumbersAreRefused) {
  grid_row(1, 100, "2", "-1", "NULL");
  name(100, "clay", 0);
  EXPECT_EQ(failure_of(100), "The stored region flag offset -1 is negative");

  grid_row(2, 101, "2", "NULL", "NULL");
  name(101, "clay", -3);
  EXPECT_EQ(failure_of(101), "The stored region position -3 is negative");
}

TEST_P(VoxetRegionNamesTest, AnEmptyStoredNameCannotBeRead) {
  grid_row(1, 100, "1", "NULL", "NULL");
  run("INSERT INTO voxet_region_names (region_name, voxet_id, position) VALUES (NULL, 100, 0)");
  EXPECT_NE(failure_of(100), "no failure");
}

WUV_INSTANTIATE_BACKEND_TESTS(VoxetRegionNamesTest);

} // namespace
} // namespace wuv_database::core::voxet_region_names
