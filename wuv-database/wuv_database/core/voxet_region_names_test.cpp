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

  // The text of each row of a one-column query, NULL as "NULL", in the query's order.
  std::vector<std::string> column(const std::string& text) {
    auto rows = c->load(wuv_database_core::sql_value::Statement{text, {}, false});
    if (!rows) throw std::runtime_error(text + ": " + rows.error().full());
    std::vector<std::string> out;
    for (const auto& row : *rows) {
      auto value = wuv_database_core::sql_value::opt_int_at(row, 0);
      if (!value) throw std::runtime_error(value.error().full());
      out.push_back(*value ? std::to_string(**value) : "NULL");
    }
    return out;
  }

  // esize/offset/bit_length of the grid row of a geometry.
  std::string layout_of(int geometry) {
    std::string out;
    for (const char* name : {"region_flags_esize", "region_flags_offset", "region_flags_bit_length"}) {
      const auto values = column(fmt::format("SELECT {} FROM grid_geometries WHERE geometry_id = {}", name, geometry));
      out += (out.empty() ? "" : "/") + (values.empty() ? std::string("none") : values.front());
    }
    return out;
  }

  std::vector<std::string> names_of(int geometry) {
    auto rows = c->load(wuv_database_core::sql_value::Statement{
        fmt::format("SELECT region_name, position FROM voxet_region_names WHERE voxet_id = {} "
                    "ORDER BY position, region_name",
                    geometry),
        {},
        false});
    if (!rows) throw std::runtime_error(rows.error().full());
    std::vector<std::string> out;
    for (const auto& row : *rows)
      out.push_back(wuv_database_core::sql_value::text_at(row, 0).value() + "@" +
                    std::to_string(wuv_database_core::sql_value::int_at(row, 1).value()));
    return out;
  }

  static RegionFlags layout(std::uint64_t esize, std::uint64_t offset, std::uint64_t bit_length) {
    RegionFlags flags;
    flags.flag_esize = esize;
    flags.flag_offset = offset;
    flags.flag_bit_length = bit_length;
    return flags;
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

TEST_P(VoxetRegionNamesTest, NamesFromRegionFlags) {
  RegionFlags flags = layout(1, 0, 8);
  flags.regions = {{2, "sand"}, {0, "clay"}};
  EXPECT_EQ(new_names_from(flags, 100),
            (std::vector<NewVoxetRegionName>{{"sand", 100, 2}, {"clay", 100, 0}}));
  flags.regions.push_back({32768, "deep"});
  auto refused = new_names_from(flags, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "The region position 32768 is larger than the largest storable value 32767");
}

TEST_P(VoxetRegionNamesTest, NewNamesReplaceTheOldAndTheLayoutOfTheGridAndItsParts) {
  grid_row(1, 102, "1", "NULL", "NULL");
  grid_row(2, 103, "1", "NULL", "NULL");
  name(102, "old", 7);
  const auto done = insert_or_update_list({{"sand", 102, 2}, {"clay", 102, 1}}, 102,
                                          layout(3, 1, 10), *c);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(names_of(102), (std::vector<std::string>{"clay@1", "sand@2"}));
  EXPECT_EQ(layout_of(102), "3/1/10");
  EXPECT_EQ(layout_of(103), "3/1/10");
  const auto flags = flags_of(102);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_esize, 3u);
  ASSERT_EQ(flags->regions.size(), 2u);
  EXPECT_EQ(flags->regions[0].region_name, "clay");

  // A grid without a grid row also takes its names.
  ASSERT_TRUE(insert_or_update_list({{"x", 104, 0}}, 104, layout(1, 0, 8), *c));
  EXPECT_EQ(names_of(104), (std::vector<std::string>{"x@0"}));
}

TEST_P(VoxetRegionNamesTest, NoNamesClearOnlyTheGridsOwnSize) {
  grid_row(1, 102, "2", "1", "12");
  grid_row(2, 103, "2", "1", "12");
  name(102, "clay", 0);
  const auto done = insert_or_update_list({}, 102, layout(5, 0, 40), *c);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_TRUE(names_of(102).empty());
  EXPECT_EQ(layout_of(102), "NULL/1/12");
  EXPECT_EQ(layout_of(103), "2/1/12");
  EXPECT_EQ(flags_of(102), std::nullopt);
}

TEST_P(VoxetRegionNamesTest, ManyNamesAndAFailedInsertTakesBackTheWholeCall) {
  grid_row(1, 100, "1", "NULL", "NULL");
  std::vector<NewVoxetRegionName> names;
  for (int i = 0; i < 334; ++i) names.push_back({"r" + std::to_string(i), 100, static_cast<std::int16_t>(i)});
  ASSERT_TRUE(insert_or_update_list(names, 100, layout(64, 0, 512), *c));
  EXPECT_EQ(names_of(100).size(), 334u);

  // The last record names no storable grid: every name of this call is taken back; the old
  // ones were deleted before.
  names.back().voxet_id = 10'000'000'000;
  EXPECT_FALSE(insert_or_update_list(names, 100, layout(64, 0, 512), *c));
  EXPECT_TRUE(names_of(100).empty());
}

TEST_P(VoxetRegionNamesTest, UnstorableLayoutsAreRefusedBeforeAnyChange) {
  grid_row(1, 100, "1", "NULL", "NULL");
  name(100, "clay", 0);
  for (const RegionFlags& flags : {layout(40'000, 0, 8), layout(1, 32'768, 8), layout(1, 0, 70'000)}) {
    EXPECT_FALSE(insert_or_update_list({{"sand", 100, 1}}, 100, flags, *c));
  }
  EXPECT_EQ(insert_or_update_list({}, 100, layout(40'000, 0, 8), *c).error().display(),
            "The region flag size 40000 is larger than the largest storable value 32767");
  EXPECT_EQ(names_of(100), (std::vector<std::string>{"clay@0"}));
  EXPECT_EQ(layout_of(100), "1/NULL/NULL");
}

TEST_P(VoxetRegionNamesTest, RunsInsideTheCallersTransaction) {
  grid_row(1, 100, "1", "NULL", "NULL");
  name(100, "clay", 0);
  const auto rolled_back = c->run_in_transaction([](auto& connection) -> wuv::Result<void> {
    WUV_TRY(insert_or_update_list({{"sand", 100, 1}}, 100, layout(2, 0, 16), connection));
    return std::unexpected(wuv::Report::message("caller gives up"));
  });
  EXPECT_FALSE(rolled_back);
  EXPECT_EQ(names_of(100), (std::vector<std::string>{"clay@0"}));
  EXPECT_EQ(layout_of(100), "1/NULL/NULL");
}

WUV_INSTANTIATE_BACKEND_TESTS(VoxetRegionNamesTest);

} // namespace
} // namespace wuv_database::core::voxet_region_names
