#include "wuv_database/versioning/geometry_tile.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/versioning/node_flag_tile.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"

namespace wuv_database::versioning::geometry_tile {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_database::helper::test_rows::TestRows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Value = sv::SqlValue;

class TileRecords : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    fc_ = rows_->feature_class(rows_->user("owner"), "fc");
    geometry_ = rows_->geometry(fc_, "g");
    version_ = rows_->version(geometry_);
  }
  DatabaseConnection& conn() { return *conn_; }
  TestRows& rows() { return *rows_; }

  std::int64_t tile(std::int64_t geometry, const std::string& grid_columns = "",
                    const std::string& grid_values = "",
                    Value file = Value{std::string("t.bin")}) {
    return rows().insert("INSERT INTO geometry_tiles (filename, filesize, backend, version_id, "
                         "bbox, geometry_id" + grid_columns + ") VALUES ($1, 64, 2, $2, $3, $4" +
                             grid_values + ")",
                         {std::move(file), version_, rows().box(), geometry});
  }
  std::int64_t companion(const std::string& table, std::int64_t geometry_tile, Value file) {
    return rows().insert("INSERT INTO " + table +
                             " (filename, filesize, backend, geometry_tile_id) VALUES ($1, 8, 5, $2)",
                         {std::move(file), geometry_tile});
  }
  GeometryTile record(std::int64_t id) {
    GeometryTile t;
    t.id = id;
    return t;
  }
  std::size_t statements_sent() const {
    std::size_t n = 0;
    for (const auto& line : log->lines) n += line.starts_with("StatementStart ");
    return n;
  }
  static std::vector<std::int64_t> ids(const std::vector<GeometryTile>& tiles) {
    return detail::ids_of(tiles);
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int64_t fc_ = 0, geometry_ = 0, version_ = 0;
};

TEST_P(TileRecords, GeometryTilesCarryTheirGridBoundOnlyWhenComplete) {
  const auto full = tile(geometry_,
                         ", grid_lower_x, grid_lower_y, grid_lower_z, grid_upper_x, grid_upper_y, "
                         "grid_upper_z",
                         ", 1, 2, 3, 4, 5, 6");
  const auto partial = tile(geometry_, ", grid_lower_x, grid_lower_y, grid_lower_z, grid_upper_x, "
                                       "grid_upper_y",
                            ", 1, 2, 3, 4, 5");
  const auto nameless = tile(geometry_, "", "", Value{sv::Null{sv::SqlType::Text}});
  tile(rows().geometry(fc_, "other"));

  const auto read = get_geometry_tiles_for_geometry_ids({geometry_}, conn());
  ASSERT_TRUE(read) << read.error().full();
  ASSERT_EQ(read->size(), 3u);
  std::map<std::int64_t, GeometryTile> by_id;
  for (const auto& t : *read) by_id[t.id] = t;
  const GeometryTile& f = by_id.at(full);
  EXPECT_EQ(f.filename, "t.bin");
  EXPECT_EQ(f.filesize, 64);
  EXPECT_EQ(f.backend, TileBackend::PackedCapnp);
  EXPECT_EQ(f.version_id, version_);
  EXPECT_EQ(f.geometry_id, geometry_);
  EXPECT_EQ(f.tile_grid_bounds, (GridBound{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(by_id.at(partial).tile_grid_bounds, std::nullopt);
  EXPECT_EQ(by_id.at(nameless).filename, std::nullopt);
}

TEST_P(TileRecords, GeometryIdsAreReadIn900IdStatementsKeepingCrossChunkRepeats) {
  const auto t = tile(geometry_);
  const auto other = rows().geometry(fc_, "other");
  const auto u = tile(other);

  std::vector<std::int64_t> geometry_ids(901, geometry_ + 1000);
  geometry_ids[0] = geometry_;
  geometry_ids[5] = geometry_; // same chunk: matched once
  geometry_ids[900] = geometry_; // next chunk: matched again
  geometry_ids[899] = other;
  log->lines.clear();
  const auto read = get_geometry_tiles_for_geometry_ids(geometry_ids, conn());
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(statements_sent(), 2u);
  std::vector<std::int64_t> read_ids = ids(*read);
  ASSERT_EQ(read_ids.size(), 3u);
  EXPECT_THAT(std::vector<std::int64_t>(read_ids.begin(), read_ids.begin() + 2),
              ::testing::UnorderedElementsAre(t, u));
  EXPECT_EQ(read_ids.back(), t);

  geometry_ids.resize(900);
  log->lines.clear();
  EXPECT_EQ(get_geometry_tiles_for_geometry_ids(geometry_ids, conn()).value().size(), 2u);
  EXPECT_EQ(statements_sent(), 1u);

  log->lines.clear();
  EXPECT_THAT(get_geometry_tiles_for_geometry_ids({}, conn()).value(), IsEmpty());
  EXPECT_EQ(statements_sent(), 0u);
}

TEST_P(TileRecords, NodeFlagAndSplitNodeTilesOfGeometryTiles) {
  const auto with = tile(geometry_);
  const auto without = tile(geometry_);
  const auto flags = companion("node_flag_tiles", with, Value{std::string("flags.bin")});
  const auto split = companion("split_node_tiles", with, Value{std::string("split.bin")});

  const auto node_flags = node_flag_tile::get_by_geometry_tiles({record(without), record(with)}, conn());
  ASSERT_TRUE(node_flags) << node_flags.error().full();
  ASSERT_EQ(node_flags->size(), 1u);
  const auto& n = node_flags->front();
  EXPECT_EQ(n.id, flags);
  EXPECT_EQ(n.filename, "flags.bin");
  EXPECT_EQ(n.filesize, 8);
  EXPECT_EQ(n.backend, TileBackend::UncompressedMmapCapnp);
  EXPECT_EQ(n.geometry_tile_id, with);

  const auto split_nodes = split_node_tile::get_by_geometry_tiles({record(with)}, conn());
  ASSERT_TRUE(split_nodes) << split_nodes.error().full();
  ASSERT_EQ(split_nodes->size(), 1u);
  EXPECT_EQ(split_nodes->front().id, split);
  EXPECT_EQ(split_nodes->front().filename, "split.bin");

  log->lines.clear();
  EXPECT_THAT(node_flag_tile::get_by_geometry_tiles({}, conn()).value(), IsEmpty());
  EXPECT_THAT(split_node_tile::get_by_geometry_tiles({}, conn()).value(), IsEmpty());
  EXPECT_EQ(statements_sent(), 0u);

  std::vector<GeometryTile> many(901, record(without));
  many.back() = record(with);
  log->lines.clear();
  EXPECT_EQ(split_node_tile::get_by_geometry_tiles(many, conn()).value().size(), 1u);
  EXPECT_EQ(statements_sent(), 2u);
}

TEST_P(TileRecords, ADependentTileWithoutFileNameFailsTheWholeRead) {
  const auto a = tile(geometry_);
  const auto b = tile(geometry_);
  companion("node_flag_tiles", a, Value{std::string("flags.bin")});
  companion("node_flag_tiles", b, Value{sv::Null{sv::SqlType::Text}});
  companion("split_node_tiles", b, Value{sv::Null{sv::SqlType::Text}});
  for (const auto& failed :
       {node_flag_tile::get_by_geometry_tiles({record(a), record(b)}, conn()).error(),
        split_node_tile::get_by_geometry_tiles({record(b)}, conn()).error()})
    EXPECT_EQ(failed.display(), "Unexpected null for non-null column");
}

TEST_P(TileRecords, ElevationAndSplitFaceTilesOfGeometryTiles) {
  const auto t = tile(geometry_);
  const auto elevation = companion("elevation_tiles", t, Value{std::string("e.bin")});
  const auto face = rows().insert(
      "INSERT INTO split_faces (geometry_id, geom_version_id) VALUES ($1, $2)",
      {geometry_, version_});
  const auto face_tile = rows().insert(
      "INSERT INTO split_face_tiles (filename, backend, split_face_id, geometry_tile_id) "
      "VALUES ('f.bin', 1, $1, $2)",
      {face, t});
  const auto elevations = get_elevation_tiles_by_geometry_tiles({record(t)}, conn());
  ASSERT_TRUE(elevations) << elevations.error().full();
  ASSERT_EQ(elevations->size(), 1u);
  EXPECT_EQ(elevations->front().id, elevation);
  const auto faces = get_split_face_tiles_by_geometry_tiles({record(t)}, conn());
  ASSERT_TRUE(faces) << faces.error().full();
  ASSERT_EQ(faces->size(), 1u);
  EXPECT_EQ(faces->front().id, face_tile);
  EXPECT_EQ(faces->front().filename, "f.bin");
  EXPECT_EQ(faces->front().split_face_id, face);
  EXPECT_EQ(faces->front().geometry_tile_id, t);
}

TEST_P(TileRecords, InsertsHandTheStoredRowBack) {
  NewGeometryTile new_tile;
  new_tile.filename = "new.bin";
  new_tile.backend = TileBackend::CompressedZstdCapnp;
  new_tile.version_id = version_;
  new_tile.bbox = rows().box();
  new_tile.geometry_id = geometry_;
  new_tile.tile_grid_bounds = GridBound{{-1, 0, 1}, {7, 8, 9}};
  const auto stored = insert_geometry_tile(new_tile, conn());
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_GT(stored->id, 0);
  EXPECT_EQ(stored->filename, "new.bin");
  EXPECT_EQ(stored->filesize, 0); // the column's default
  EXPECT_EQ(stored->backend, TileBackend::CompressedZstdCapnp);
  EXPECT_EQ(stored->tile_grid_bounds, new_tile.tile_grid_bounds);
  EXPECT_EQ(get_geometry_tiles_for_geometry_ids({geometry_}, conn()).value(),
            std::vector<GeometryTile>{*stored});

  const auto point = insert_grid_point({3, -4, 5}, conn());
  ASSERT_TRUE(point) << point.error().full();
  EXPECT_GT(point->id, 0);
  EXPECT_EQ(point->c1, 3);
  EXPECT_EQ(point->c2, -4);
  EXPECT_EQ(point->c3, 5);

  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  NewGeometryHull hull{geometry_, version_, TileBackend::PackedCapnp, {}, {}, "hull.bin"};
  const auto row = insert_geometry_hull(hull, conn());
  ASSERT_TRUE(row) << row.error().full();
  EXPECT_EQ(row->geometry_id, geometry_);
  EXPECT_EQ(row->version_id, version_);
  EXPECT_EQ(row->backend, TileBackend::PackedCapnp);
  EXPECT_EQ(row->file_size, 0);
  EXPECT_EQ(row->file_name, "hull.bin");
  // The database's current time, in UTC (a local-time default would be hours off).
  EXPECT_NEAR(static_cast<double>(row->created_at.seconds), static_cast<double>(now), 600.0);

  const auto twice = insert_geometry_hull(hull, conn());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  hull.version_id = rows().version(geometry_);
  hull.file_name.reset();
  EXPECT_FALSE(insert_geometry_hull(hull, conn()));
}

TEST(TileRows, DependentRowsNeedAFileNameGeometryTilesDoNot) {
  statements::versions::CompanionTileRow row;
  row.file.id = 4;
  row.geometry_tile_id = 9;
  const auto missing = to_companion_tile<node_flag_tile::NodeFlagTile>(row);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Unexpected null for non-null column");
  row.file.filename = "";
  EXPECT_EQ(to_companion_tile<ElevationTile>(row).value(), (ElevationTile{4, "", 0, TileBackend::UncompressedCapnp, {}, 9}));

  statements::versions::GeometryTileRow tile;
  tile.file.id = 1;
  EXPECT_EQ(to_geometry_tile(tile).filename, std::nullopt);
}

WUV_INSTANTIATE_BACKEND_TESTS(TileRecords);

} // namespace
} // namespace wuv_database::versioning::geometry_tile
