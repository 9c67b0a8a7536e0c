#include "wuv_database/versioning/helper.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::versioning::helper {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_database::helper::test_rows::TestRows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Value = sv::SqlValue;

// Rows of the nine stored-file tables around one geometry version.
class StoredFiles : public testing::MigratedBackendTest {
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

  Value name(const std::optional<std::string>& n) {
    return n ? Value{*n} : Value{sv::Null{sv::SqlType::Text}};
  }
  std::int64_t geometry_tile(std::optional<std::string> file, std::int64_t version = 0) {
    return rows().insert("INSERT INTO geometry_tiles (filename, backend, version_id, bbox, "
                         "geometry_id) VALUES ($1, 1, $2, $3, $4)",
                         {name(file), version ? version : version_, rows().box(), geometry_});
  }
  std::int64_t property_tile(const std::string& file, std::int64_t tile) {
    if (!property_)
      property_ = rows().insert("INSERT INTO properties (name, property_type, feature_class) "
                                "VALUES ('p', 1, $1)",
                                {fc_});
    return rows().insert("INSERT INTO property_tiles (filename, backend, property_id, "
                         "geometry_tile_id) VALUES ($1, 2, $2, $3)",
                         {file, *property_, tile});
  }
  std::int64_t companion(const std::string& table, std::optional<std::string> file,
                         std::int64_t tile) {
    return rows().insert("INSERT INTO " + table +
                             " (filename, backend, geometry_tile_id) VALUES ($1, 3, $2)",
                         {name(file), tile});
  }
  std::int64_t split_face_tile(std::optional<std::string> file, std::int64_t tile) {
    const auto face = rows().insert(
        "INSERT INTO split_faces (geometry_id, geom_version_id) VALUES ($1, $2)",
        {geometry_, version_});
    return rows().insert("INSERT INTO split_face_tiles (filename, backend, split_face_id, "
                         "geometry_tile_id) VALUES ($1, 4, $2, $3)",
                         {name(file), face, tile});
  }
  std::int64_t texture(const std::string& file) {
    return rows().insert("INSERT INTO textures (geom_id, tex_tile_size, original_file_name, "
                         "tex_tile) VALUES ($1, 1, 'orig.png', $2)",
                         {geometry_, file});
  }
  std::int64_t count(const std::string& table) { return BackendTest::count(conn(), table); }
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& line : log->lines)
      if (line.starts_with("StatementStart ")) out.push_back(line.substr(15));
    return out;
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int64_t fc_ = 0, geometry_ = 0, version_ = 0;
  std::optional<std::int64_t> property_;
};

TEST_P(StoredFiles, EmptyTablesListNothing) {
  const auto names = get_all_tile_files(conn());
  ASSERT_TRUE(names) << names.error().full();
  EXPECT_THAT(*names, IsEmpty());
  const auto entries = get_all_tile_files_and_ids(conn());
  ASSERT_TRUE(entries) << entries.error().full();
  EXPECT_THAT(*entries, IsEmpty());
}

TEST_P(StoredFiles, ListsEveryTableInItsFixedOrder) {
  // Inserted in another order than listed, so the order is the listing's own.
  const auto hull = rows().hull(geometry_, version_, "hull.bin");
  const auto tile = geometry_tile("geometry.bin");
  const auto split_face = split_face_tile("split_face.bin", tile);
  const auto split_node = companion("split_node_tiles", "split_node.bin", tile);
  const auto node_flag = companion("node_flag_tiles", "node_flag.bin", tile);
  const auto elevation = companion("elevation_tiles", "elevation.bin", tile);
  const auto tex = texture("texture.png");
  const auto region_flag = companion("region_flag_tiles", "region_flag.bin", tile);
  const auto property = property_tile("property.bin", tile);
  geometry_tile(std::nullopt); // names no file

  const auto names = get_all_tile_files(conn());
  ASSERT_TRUE(names) << names.error().full();
  EXPECT_THAT(*names, ElementsAre("geometry.bin", "property.bin", "region_flag.bin",
                                  "texture.png", "elevation.bin", "node_flag.bin",
                                  "split_node.bin", "split_face.bin", "hull.bin"));
  const auto entries = get_all_tile_files_and_ids(conn());
  ASSERT_TRUE(entries) << entries.error().full();
  EXPECT_THAT(*entries,
              ElementsAre(TileFileEntry{"geometry.bin", TileTable::GeometryTiles, tile},
                          TileFileEntry{"property.bin", TileTable::PropertyTiles, property},
                          TileFileEntry{"region_flag.bin", TileTable::RegionFlagTiles, region_flag},
                          TileFileEntry{"texture.png", TileTable::Textures, tex},
                          TileFileEntry{"elevation.bin", TileTable::ElevationTiles, elevation},
                          TileFileEntry{"node_flag.bin", TileTable::NodeFlagTiles, node_flag},
                          TileFileEntry{"split_node.bin", TileTable::SplitNodeTiles, split_node},
                          TileFileEntry{"split_face.bin", TileTable::SplitFaceTiles, split_face},
                          TileFileEntry{"hull.bin", TileTable::GeometryHulls, hull}));
}

TEST_P(StoredFiles, RepeatedNamesAndEqualIdsStayApart) {
  const auto tile = geometry_tile("same.bin");
  const auto property = property_tile("same.bin", tile);
  ASSERT_EQ(tile, property); // both tables count from 1
  EXPECT_THAT(get_all_tile_files(conn()).value(), ElementsAre("same.bin", "same.bin"));
  EXPECT_THAT(get_all_tile_files_and_ids(conn()).value(),
              ElementsAre(TileFileEntry{"same.bin", TileTable::GeometryTiles, tile},
                          TileFileEntry{"same.bin", TileTable::PropertyTiles, property}));
}

TEST_P(StoredFiles, ANamelessDependentTileFailsTheListing) {
  const auto tile = geometry_tile("geometry.bin");
  companion("node_flag_tiles", "node_flag.bin", tile);
  split_face_tile(std::nullopt, tile);
  const auto names = get_all_tile_files(conn());
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().display(), "Unexpected null for non-null column");
  const auto entries = get_all_tile_files_and_ids(conn());
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().display(), "Unexpected null for non-null column");
}

TEST_P(StoredFiles, AFailingTableEndsTheListingBeforeTheNextTable) {
  ASSERT_TRUE(conn().execute_raw("ALTER TABLE geometry_tiles RENAME TO geometry_tiles_gone"));
  log->lines.clear();
  EXPECT_FALSE(get_all_tile_files_and_ids(conn()));
  const auto sent = statements();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("geometry_tiles"), std::string::npos) << sent[0];
}

TEST_P(StoredFiles, DeletesExactlyTheNamedRowsAndCountsRows) {
  const auto tile = geometry_tile("a");
  const auto property = property_tile("p", tile);
  const auto other_tile = geometry_tile("b");
  property_tile("q", other_tile);

  // The property tiles go with their geometry tiles, so the statement for property_tiles
  // finds nothing; the repeat and the unknown texture id add nothing either.
  const std::vector<TileRowId> entries{{TileTable::PropertyTiles, property},
                                       {TileTable::GeometryTiles, tile},
                                       {TileTable::GeometryTiles, other_tile},
                                       {TileTable::GeometryTiles, other_tile},
                                       {TileTable::Textures, 12345}};
  log->lines.clear();
  const auto deleted = delete_tiles_by_ids(conn(), entries);
  const auto sent = statements();
  ASSERT_TRUE(deleted) << deleted.error().full();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(count("geometry_tiles"), 0);
  EXPECT_EQ(count("property_tiles"), 0);
  // Table order within the chunk: geometry tiles, property tiles, textures.
  EXPECT_THAT(sent, ElementsAre(::testing::HasSubstr("DELETE FROM \"geometry_tiles\""),
                                ::testing::HasSubstr("DELETE FROM \"property_tiles\""),
                                ::testing::HasSubstr("DELETE FROM \"textures\"")));
}

TEST_P(StoredFiles, SameIdInAnotherTableIsLeftAlone) {
  const auto tile = geometry_tile("a");
  const auto property = property_tile("p", tile);
  const auto region = companion("region_flag_tiles", "r", tile);
  ASSERT_EQ(property, region);
  EXPECT_EQ(delete_tiles_by_ids(conn(), std::vector<TileRowId>{{TileTable::RegionFlagTiles, region}})
                .value(),
            1u);
  EXPECT_EQ(count("property_tiles"), 1);
  EXPECT_EQ(count("region_flag_tiles"), 0);
}

TEST_P(StoredFiles, EmptyDeletionStillRunsItsTransaction) {
  log->lines.clear();
  EXPECT_EQ(delete_tiles_by_ids(conn(), {}).value(), 0u);
  EXPECT_THAT(log->without_cached(), ElementsAre("TransactionBegin 1", "TransactionCommit 1"));
}

TEST_P(StoredFiles, ChunksOf900EntriesAndAllOrNothing) {
  std::vector<std::int64_t> tiles;
  for (int i = 0; i < 3; ++i) tiles.push_back(geometry_tile("t" + std::to_string(i)));
  const auto tex = texture("kept.png");
  // A reference without cascade keeps the texture row: its delete statement fails.
  ASSERT_TRUE(conn().execute_raw(
      "CREATE TABLE keeps_texture (texture_id BIGINT REFERENCES textures (id))"));
  rows().run("INSERT INTO keeps_texture (texture_id) VALUES ($1)", {tex});

  std::vector<TileRowId> entries;
  for (int i = 0; i < 900; ++i)
    entries.push_back({TileTable::GeometryTiles, tiles[static_cast<std::size_t>(i % 2)]});
  entries.push_back({TileTable::Textures, tex});
  log->lines.clear();
  const auto failed = delete_tiles_by_ids(conn(), entries);
  EXPECT_EQ(statements().size(), 2u);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::ForeignKeyViolation);
  EXPECT_EQ(count("geometry_tiles"), 3); // the first chunk's deletion was rolled back

  entries.back() = {TileTable::GeometryTiles, tiles[2]};
  log->lines.clear();
  EXPECT_EQ(delete_tiles_by_ids(conn(), entries).value(), 3u);
  EXPECT_EQ(statements().size(), 2u);
  EXPECT_EQ(count("geometry_tiles"), 0);
  EXPECT_FALSE(delete_tiles_by_ids(conn(), std::vector<TileRowId>{{static_cast<TileTable>(9), 1}}));
}

TEST_P(StoredFiles, VersionsAreDeletedChunkByChunk) {
  const auto v2 = rows().version(geometry_);
  const auto v3 = rows().version(geometry_);
  geometry_tile("t", v2);
  ASSERT_TRUE(conn().execute_raw(
      "CREATE TABLE keeps_version (version_id BIGINT REFERENCES versions (id))"));
  rows().run("INSERT INTO keeps_version (version_id) VALUES ($1)", {v3});

  // First chunk: version_ (and v2 with its geometry tile, by cascade) plus unknown ids; the
  // second chunk's version is still referenced, so its statement fails.
  std::vector<Version> versions{{version_, {}, geometry_, 0}, {v2, {}, geometry_, 0}};
  while (versions.size() < 900) versions.push_back({-static_cast<std::int64_t>(versions.size()), {}, 0, 0});
  versions.push_back({v3, {}, geometry_, 0});
  log->lines.clear();
  const auto failed = delete_versions(conn(), versions);
  EXPECT_EQ(statements().size(), 2u);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::ForeignKeyViolation);
  EXPECT_EQ(count("versions"), 1); // the first chunk stays deleted
  EXPECT_EQ(count("geometry_tiles"), 0);

  rows().run("DELETE FROM keeps_version");
  EXPECT_EQ(delete_versions(conn(), std::vector<Version>{{v3, {}, geometry_, 0}}).value(), 1u);
  EXPECT_EQ(delete_versions(conn(), {}).value(), 0u);
}

TEST(TileTables, NamesFollowTheFixedOrder) {
  std::vector<std::string_view> names;
  for (const TileTable t : tile_tables()) names.push_back(table_name(t));
  EXPECT_THAT(names, ElementsAre("geometry_tiles", "property_tiles", "region_flag_tiles",
                                 "textures", "elevation_tiles", "node_flag_tiles",
                                 "split_node_tiles", "split_face_tiles", "geometry_hulls"));
  EXPECT_EQ(table_name(static_cast<TileTable>(200)), "");
}

WUV_INSTANTIATE_BACKEND_TESTS(StoredFiles);

} // namespace
} // namespace wuv_database::versioning::helper
