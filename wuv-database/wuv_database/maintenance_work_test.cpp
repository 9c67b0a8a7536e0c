#include "wuv_database/maintenance_work.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::maintenance_work {
namespace {

namespace sql = wuv_database_core::sql;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(OrphanedVersions, QueryHasTheDocumentedShape) {
  const auto statement = sql::render(orphaned_versions_query(), sql::Dialect::Notation);
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->sql,
            "SELECT versions.id, versions.created_at, versions.geometry_id, versions.commit_id FROM "
            "versions WHERE (versions.id NOT IN (SELECT DISTINCT geometry_tiles.version_id FROM "
            "geometry_tiles))");
  EXPECT_TRUE(statement->binds.empty());
  EXPECT_TRUE(statement->cacheable);
}

class MaintenanceWork : public testing::MigratedBackendTest {};

std::vector<std::int64_t> ids(const std::vector<helper::Version>& versions) {
  std::vector<std::int64_t> out;
  for (const auto& v : versions) out.push_back(v.id);
  return out;
}

TEST_P(MaintenanceWork, VersionsWithoutTileRowsAreOrphaned) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(1, "faults");
  const auto g = rows.geometry(fc, "fault 1");
  const auto v1 = rows.version(g);
  const auto v2 = rows.version(g);

  auto all = orphaned_versions(c);
  ASSERT_TRUE(all) << all.error().full();
  EXPECT_THAT(ids(*all), UnorderedElementsAre(v1, v2)); // no tile rows at all
  EXPECT_EQ(all->front().geometry_id, g);

  const auto box = rows.box();
  for (const auto v : {v1, v2})
    rows.run("INSERT INTO geometry_tiles (filename, backend, version_id, bbox, geometry_id) "
             "VALUES ('t', 1, $1, $2, $3)",
             {v, box, g});
  auto none = orphaned_versions(c);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_P(MaintenanceWork, FileScansHandTheListingsBackUnchanged) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto g = rows.geometry(rows.feature_class(1, "fc"), "g");
  const auto v = rows.version(g);
  const auto hull = rows.hull(g, v, "hull.bin");
  const auto tile = rows.insert("INSERT INTO geometry_tiles (filename, backend, version_id, bbox, "
                                "geometry_id) VALUES ('tile.bin', 1, $1, $2, $3)",
                                {v, rows.box(), g});
  const auto names = tile_files(c);
  ASSERT_TRUE(names) << names.error().full();
  EXPECT_THAT(*names, ElementsAre("tile.bin", "hull.bin"));
  using versioning::helper::TileTable;
  const auto entries = tile_files_with_ids(c);
  ASSERT_TRUE(entries) << entries.error().full();
  EXPECT_THAT(*entries, ElementsAre(versioning::helper::TileFileEntry{"tile.bin",
                                                                      TileTable::GeometryTiles, tile},
                                    versioning::helper::TileFileEntry{"hull.bin",
                                                                      TileTable::GeometryHulls, hull}));
}

TEST_P(MaintenanceWork, GridRepairAddsUpCountsAndRollsBackOnTheFirstFailure) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(1, "grids");
  const auto g = rows.geometry(fc, "grid");
  struct Grid {
    std::int64_t geometry;
    double origin;
    bool fails;
  };
  auto update = [this](DatabaseConnection& conn, const Grid& grid) -> wuv::Result<std::uint64_t> {
    if (grid.fails) return std::unexpected(wuv::Report::message("second update failed"));
    const auto done = conn.execute(statement("UPDATE geometries SET origin_u = $1 WHERE id = $2",
                                             {grid.origin, grid.geometry}));
    if (!done) return std::unexpected(done.error());
    return *done;
  };
  const std::vector<Grid> none;
  auto empty = repair_grid_origins<Grid>(c, none, update);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);

  const std::vector<Grid> two{{g, 5.0, false}, {g, 7.0, false}};
  auto done = repair_grid_origins<Grid>(c, two, update);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 2u);

  const std::vector<Grid> failing{{g, 9.0, false}, {g, 0.0, true}};
  auto failed = repair_grid_origins<Grid>(c, failing, update);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "second update failed");
  const auto origin = c.load_one(statement("SELECT origin_u FROM geometries WHERE id = $1", {g}));
  ASSERT_TRUE(origin);
  EXPECT_EQ(*wuv_database_core::sql_value::double_at(*origin, 0), 7.0); // the first update undone
  EXPECT_EQ(c.depth(), 0u);
}

TEST_P(MaintenanceWork, GridRepairPointsEachGridAtItsBoxAndKeepsMainVoxetOrigins) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(1, "grids");
  rows.run("UPDATE feature_classes SET geometry_type = 4 WHERE id = $1", {fc});
  const auto main_voxet = rows.geometry(fc, "voxet");
  const auto part = rows.geometry(fc, "part");
  rows.run("UPDATE geometries SET origin_u = 1, origin_v = 2, origin_w = 3");
  records::BoundingBox box;
  box.id = rows.insert("INSERT INTO bounding_boxes (o1, o2, o3) VALUES (7, 8, 9)", {});
  box.o1 = 7;
  box.o2 = 8;
  box.o3 = 9;
  const auto grid = [&](std::int64_t id, std::optional<std::int64_t> parent,
                        records::BoundingBox bbox) {
    GridOriginRepair r;
    r.geometry.geom.id = id;
    r.geometry.geom.subgeometry_of = parent;
    r.geometry.feature_class.geometry_type = records::GeometryType::Voxet;
    r.bbox = bbox;
    return r;
  };
  const auto state = [&](std::int64_t id) {
    const auto row = c.load_one(
        statement("SELECT origin_u, origin_v, origin_w, bbox FROM geometries WHERE id = $1", {id}));
    namespace sv = wuv_database_core::sql_value;
    return std::vector<double>{*sv::double_at(*row, 0), *sv::double_at(*row, 1),
                               *sv::double_at(*row, 2),
                               static_cast<double>(*sv::int_at(*row, 3))};
  };
  const auto before = state(part);

  records::BoundingBox missing = box;
  missing.id = box.id + 100;
  const std::vector<GridOriginRepair> failing{grid(part, main_voxet, box),
                                              grid(main_voxet, std::nullopt, missing)};
  const auto failed = repair_grid_origins(c, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(state(part), before); // the first update undone
  EXPECT_EQ(c.depth(), 0u);

  const std::vector<GridOriginRepair> both{grid(main_voxet, std::nullopt, box),
                                           grid(part, main_voxet, box)};
  const auto done = repair_grid_origins(c, both);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(*done, 2u);
  const auto box_id = static_cast<double>(box.id);
  EXPECT_EQ(state(main_voxet), (std::vector<double>{1, 2, 3, box_id}));
  EXPECT_EQ(state(part), (std::vector<double>{7, 8, 9, box_id}));
}

WUV_INSTANTIATE_BACKEND_TESTS(MaintenanceWork);

} // namespace
} // namespace wuv_database::maintenance_work
