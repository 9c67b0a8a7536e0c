#include "wuv_database/statements/versions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::versions {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;
using sv::SqlValue;
using wuv_database_core::connection::DatabaseConnection;

using namespace testing::values;

using Case = testing::StatementCase;

const std::string kVersionList =
    "versions.id, versions.created_at, versions.geometry_id, versions.commit_id";
const std::string kGeometryTileList =
    "geometry_tiles.id, geometry_tiles.filename, geometry_tiles.filesize, geometry_tiles.backend, "
    "geometry_tiles.created_at, geometry_tiles.version_id, geometry_tiles.bbox, "
    "geometry_tiles.geometry_id, geometry_tiles.grid_lower_x, geometry_tiles.grid_lower_y, "
    "geometry_tiles.grid_lower_z, geometry_tiles.grid_upper_x, geometry_tiles.grid_upper_y, "
    "geometry_tiles.grid_upper_z";
const std::string kSplitFaceTileList =
    "split_face_tiles.id, split_face_tiles.filename, split_face_tiles.filesize, "
    "split_face_tiles.backend, split_face_tiles.created_at, split_face_tiles.split_face_id, "
    "split_face_tiles.geometry_tile_id";
const std::string kElevationTileList =
    "elevation_tiles.id, elevation_tiles.filename, elevation_tiles.filesize, "
    "elevation_tiles.backend, elevation_tiles.created_at, elevation_tiles.geometry_tile_id";
const std::string kPropertyTileList =
    "property_tiles.id, property_tiles.filename, property_tiles.filesize, property_tiles.backend, "
    "property_tiles.created_at, property_tiles.property_id, property_tiles.geometry_tile_id";
const std::string kPropertyList =
    "properties.id, properties.name, properties.is_vertex_based, properties.property_type, "
    "properties.created_at, properties.updated_at, properties.feature_class, "
    "properties.for_subgeometry_kind";
std::string companion_list(const std::string& t) {
  return t + ".id, " + t + ".filename, " + t + ".filesize, " + t + ".backend, " + t +
         ".created_at, " + t + ".geometry_tile_id";
}
const std::string kBoxList =
    "bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
    "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
    "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, "
    "bounding_boxes.w3";
std::string on_tile(const std::string& t) {
  return " LEFT OUTER JOIN " + t + " ON (" + t + ".geometry_tile_id = geometry_tiles.id))";
}
const std::string kTilesOfVersionAllKinds =
    "SELECT " + kGeometryTileList + ", " + kPropertyTileList + ", " + kPropertyList + ", " +
    kSplitFaceTileList + ", " + companion_list("region_flag_tiles") + ", " +
    companion_list("node_flag_tiles") + ", " + companion_list("split_node_tiles") + ", " +
    kElevationTileList + ", " + kBoxList +
    " FROM (((((((geometry_tiles LEFT OUTER JOIN (property_tiles INNER JOIN properties ON "
    "(property_tiles.property_id = properties.id)) ON ((geometry_tiles.id = "
    "property_tiles.geometry_tile_id) AND {})) INNER JOIN "
    "bounding_boxes ON (geometry_tiles.bbox = bounding_boxes.id))" +
    on_tile("elevation_tiles") + on_tile("split_node_tiles") + on_tile("node_flag_tiles") +
    on_tile("region_flag_tiles") + on_tile("split_face_tiles") +
    " WHERE ((geometry_tiles.geometry_id = ?) AND (geometry_tiles.version_id = ?)) ORDER BY "
    "geometry_tiles.id ASC, split_face_tiles.id ASC";
// The statement with `condition` as the test on the property ids.
std::string all_kinds_with(const std::string& condition) {
  std::string text = kTilesOfVersionAllKinds;
  return text.replace(text.find("{}"), 2, condition);
}
const std::string kTextureList = "textures.id, textures.geom_id, textures.tex_tile_size, "
                                 "textures.original_file_name, textures.tex_tile";

std::vector<Case> cases() {
  return {
      {"LatestForGeometry", latest_for_geometry(7),
       "SELECT " + kVersionList +
           " FROM versions WHERE (versions.geometry_id = ?) ORDER BY versions.id DESC FETCH FIRST "
           "? ROWS ONLY ",
       {i64(7), i64(1)}, true},
      {"SpecificForGeometry", specific_for_geometry(3, 7),
       "SELECT " + kVersionList +
           " FROM versions WHERE ((versions.id = ?) AND (versions.geometry_id = ?)) FETCH FIRST ? "
           "ROWS ONLY ",
       {i64(3), i64(7), i64(1)}, true},
      {"SpecificForSubgeometry", specific_for_subgeometry(3, 9),
       "SELECT " + kVersionList +
           " FROM versions WHERE ((versions.id = ?) AND (versions.geometry_id = (SELECT "
           "subgeometry_versions.parent_geometry_id FROM subgeometry_versions WHERE "
           "(subgeometry_versions.subgeometry_id = ?) FETCH FIRST ? ROWS ONLY ))) FETCH FIRST ? "
           "ROWS ONLY ",
       {i64(3), i64(9), i64(1), i64(1)}, true},
      {"LatestForGeometryAtCommit", latest_for_geometry_at_commit(7, 10),
       "SELECT " + kVersionList +
           " FROM versions WHERE ((versions.geometry_id = ?) AND (versions.commit_id <= ?)) ORDER "
           "BY versions.id DESC FETCH FIRST ? ROWS ONLY ",
       {i64(7), i64(10), i64(1)}, true},
      {"SplitFaceFileNames", file_names({"split_face_tiles", "filename"}),
       "SELECT split_face_tiles.filename FROM split_face_tiles", {}, true},
      {"HullFileNames", file_names({"geometry_hulls", "file_name"}),
       "SELECT geometry_hulls.file_name FROM geometry_hulls", {}, true},
      {"SplitFaceFileNamesAndIds", file_names_and_ids({"split_face_tiles", "filename"}),
       "SELECT split_face_tiles.filename, split_face_tiles.id FROM split_face_tiles", {}, true},
      {"HullFileNamesAndIds", file_names_and_ids({"geometry_hulls", "file_name"}),
       "SELECT geometry_hulls.file_name, geometry_hulls.id FROM geometry_hulls", {}, true},
      {"TextureFileNamesAndIds", file_names_and_ids({"textures", "tex_tile"}),
       "SELECT textures.tex_tile, textures.id FROM textures", {}, true},
      {"GeometryTilesOfThreeGeometries", geometry_tiles_of_geometries({5, 3, 4}),
       "SELECT " + kGeometryTileList +
           " FROM geometry_tiles WHERE (geometry_tiles.geometry_id IN (?, ?, ?))",
       {i64(5), i64(3), i64(4)}, false},
      {"GeometryTilesOfNoGeometry", geometry_tiles_of_geometries({}),
       "SELECT " + kGeometryTileList + " FROM geometry_tiles WHERE (1=0)", {}, true},
      {"SplitFaceTiles", split_face_tiles_of_geometry_tiles({8}),
       "SELECT " + kSplitFaceTileList +
           " FROM split_face_tiles WHERE (split_face_tiles.geometry_tile_id IN (?))",
       {i64(8)}, false},
      {"ElevationTiles", elevation_tiles_of_geometry_tiles({8, 9}),
       "SELECT " + kElevationTileList +
           " FROM elevation_tiles WHERE (elevation_tiles.geometry_tile_id IN (?, ?))",
       {i64(8), i64(9)}, false},
      {"ElevationTilesOfNone", elevation_tiles_of_geometry_tiles({}),
       "SELECT " + kElevationTileList + " FROM elevation_tiles WHERE (1=0)", {}, true},
      {"NodeFlagTiles", node_flag_tiles_of_geometry_tiles({4, 2}),
       "SELECT " + companion_list("node_flag_tiles") +
           " FROM node_flag_tiles WHERE (node_flag_tiles.geometry_tile_id IN (?, ?))",
       {i64(4), i64(2)}, false},
      {"SplitNodeTiles", split_node_tiles_of_geometry_tiles({6}),
       "SELECT " + companion_list("split_node_tiles") +
           " FROM split_node_tiles WHERE (split_node_tiles.geometry_tile_id IN (?))",
       {i64(6)}, false},
      {"LatestVersionIds", latest_version_ids({8, 3, 8}),
       "SELECT max(versions.id), versions.geometry_id FROM versions WHERE "
       "(versions.geometry_id IN (?, ?, ?)) GROUP BY versions.geometry_id ORDER BY "
       "versions.geometry_id ASC",
       {i64(8), i64(3), i64(8)}, false},
      {"DeleteTileRowsByIds", delete_by_ids("region_flag_tiles", {5, 1}),
       "DELETE FROM region_flag_tiles WHERE (region_flag_tiles.id IN (?, ?))",
       {i64(5), i64(1)}, false},
      {"DeleteVersionsByIds", delete_by_ids("versions", {2}),
       "DELETE FROM versions WHERE (versions.id IN (?))", {i64(2)}, false},
      {"TexturesOfGeometries", textures_of_geometries({2, 1}),
       "SELECT " + kTextureList + " FROM textures WHERE (textures.geom_id IN (?, ?))",
       {i64(2), i64(1)}, false},
      {"TilesOfVersionWithTwoProperties", tiles_of_version_all_kinds(7, 3, {12, 11, 12}),
       all_kinds_with("(property_tiles.property_id IN (?, ?, ?))"), {i64(12), i64(11), i64(12), i64(7), i64(3)}, false},
      // No property: the IN condition is always false and the statement stays cacheable.
      {"TilesOfVersionWithoutProperties", tiles_of_version_all_kinds(7, 3, {}),
       all_kinds_with("(1=0)"),
       {i64(7), i64(3)}, true},
      {"TilesOfVersion", tiles_of_version(7, 3),
       "SELECT " + kGeometryTileList + ", " + companion_list("region_flag_tiles") + ", " +
           kElevationTileList + ", " + kBoxList +
           " FROM (((geometry_tiles INNER JOIN bounding_boxes ON (geometry_tiles.bbox = "
           "bounding_boxes.id))" +
           on_tile("elevation_tiles") + on_tile("region_flag_tiles") +
           " WHERE ((geometry_tiles.geometry_id = ?) AND (geometry_tiles.version_id = ?)) ORDER "
           "BY geometry_tiles.id ASC",
       {i64(7), i64(3)}, true},
      {"ValuesWithDefinitionsSource", sql::select(sql::raw("x", true)).from(values_with_definitions_source()),
       "SELECT x FROM (feature_attribute_values INNER JOIN feature_attributes ON "
       "(feature_attribute_values.feature_attribute = feature_attributes.id))",
       {}, true},
      {"GeometryIsMain", geometry_is_main(), "(subgeometry_versions.parent_geometry_id IS NULL)", {},
       true},
      {"CommitIs",
       sql::select(sql::raw("x", true)).from(sql::raw("commits", true)).where(commit_is(4)),
       "SELECT x FROM commits WHERE (commits.id = ?)", {i64(4)}, true},
  };
}

TEST(VersionStatements, RenderAsWrittenInTheCatalogue) {
  for (const Case& k : cases()) {
    testing::expect_renders(k);
  }
}

TEST(VersionStatements, SubgeometryFormKeepsTheLimitBlanksAndNumbersThroughTheSubselect) {
  const auto s = sql::render(specific_for_subgeometry(3, 9), Dialect::Oracle);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_NE(s->sql.find("(\"SUBGEOMETRY_VERSIONS\".\"SUBGEOMETRY_ID\" = :in1) FETCH FIRST :in2 "
                        "ROWS ONLY ))) FETCH FIRST :in3 ROWS ONLY "),
            std::string::npos)
      << s->sql;
}

TEST(VersionStatements, StoredFileColumnsCoverTheNineTables) {
  std::vector<std::string> names;
  for (const auto& c : stored_file_columns()) names.push_back(c.table + "." + c.column);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "geometry_tiles.filename", "property_tiles.filename",
                       "region_flag_tiles.filename", "textures.tex_tile",
                       "elevation_tiles.filename", "node_flag_tiles.filename",
                       "split_node_tiles.filename", "split_face_tiles.filename",
                       "geometry_hulls.file_name"}));
}

TEST(VersionStatements, TileRowsWithAnUnknownBackendFail) {
  const SqlValue stamp{std::string("2024-01-02 03:04:05")};
  for (std::int64_t code : {0, 6}) {
    const sv::Row row{{i64(1), SqlValue{std::string("f")}, i64(2), i64(code), stamp, i64(3)}};
    EXPECT_FALSE(read_companion_tile(row)) << code;
  }
  const sv::Row row{{i64(1), sv::Null{}, i64(2), i64(3), stamp, i64(3), i64(4)}};
  const auto read = read_property_tile(row);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->file.backend, helper::BackendType::CompressedBrotliCapnp);
  EXPECT_EQ(read->property_id, 3);
  EXPECT_EQ(read->geometry_tile_id, 4);
}

class VersionStatementsOnBackends : public testing::MigratedBackendTest {
protected:
  std::vector<std::int64_t> version_ids(DatabaseConnection& c, const Fragment& statement) {
    std::vector<std::int64_t> ids;
    for (const auto& row : testing::load(c, statement)) {
      auto v = read_version(row);
      if (!v) throw std::runtime_error(v.error().display());
      ids.push_back(v->id);
    }
    return ids;
  }
};

TEST_P(VersionStatementsOnBackends, PickTheVersionTheReadAsksFor) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(rows.user("u"), "fc");
  const auto geometry = rows.geometry(fc, "g");
  const auto other = rows.geometry(fc, "h");
  const auto sub = rows.geometry(fc, "s");
  const auto commit = [&](std::string m) {
    return rows.insert("INSERT INTO commits (commit_message) VALUES ($1)", {std::move(m)});
  };
  const auto version = [&](std::int64_t g, std::int64_t commit_id) {
    return rows.insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)",
                       {g, commit_id});
  };
  const auto c1 = commit("a");
  const auto c2 = commit("b");
  const auto c3 = commit("c");
  const auto v1 = version(geometry, c1);
  const auto v2 = version(geometry, c2);
  const auto v3 = version(geometry, c3);
  const auto other_version = version(other, c1);
  rows.subgeometry(sub, geometry, v2);

  EXPECT_EQ(version_ids(c, latest_for_geometry(geometry)), std::vector<std::int64_t>{v3});
  EXPECT_EQ(version_ids(c, specific_for_geometry(v1, geometry)), std::vector<std::int64_t>{v1});
  EXPECT_TRUE(version_ids(c, specific_for_geometry(other_version, geometry)).empty());
  EXPECT_EQ(version_ids(c, specific_for_subgeometry(v1, sub)), std::vector<std::int64_t>{v1});
  EXPECT_TRUE(version_ids(c, specific_for_subgeometry(other_version, sub)).empty());
  EXPECT_TRUE(version_ids(c, specific_for_subgeometry(v1, other)).empty());
  EXPECT_EQ(version_ids(c, latest_for_geometry_at_commit(geometry, c2)),
            std::vector<std::int64_t>{v2});
  EXPECT_TRUE(version_ids(c, latest_for_geometry_at_commit(geometry, c1 - 1)).empty());

  const auto read = read_version(testing::load(c, latest_for_geometry(other)).at(0));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->geometry_id, other);
  EXPECT_EQ(read->commit_id, c1);
}

TEST_P(VersionStatementsOnBackends, ListFilesAndTileRows) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(rows.user("u"), "fc");
  const auto geometry = rows.geometry(fc, "g");
  const auto version = rows.version(geometry);
  rows.hull(geometry, version, "same.bin");
  rows.insert("INSERT INTO textures (geom_id, tex_tile_size, original_file_name, tex_tile) "
              "VALUES ($1, 4, 'a.png', 'same.bin')",
              {geometry});
  std::vector<std::optional<std::string>> names;
  std::vector<std::pair<std::optional<std::string>, Key>> names_and_ids;
  for (const auto& source : stored_file_columns()) {
    for (const auto& row : testing::load(c, file_names(source)))
      names.push_back(*read_file_name(row));
    for (const auto& row : testing::load(c, file_names_and_ids(source)))
      names_and_ids.push_back(*read_file_name_and_id(row));
  }
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"same.bin", "same.bin"}));
  ASSERT_EQ(names_and_ids.size(), 2u);
  EXPECT_EQ(names_and_ids[0].first, "same.bin");
  EXPECT_EQ(names_and_ids[1].first, "same.bin");
  EXPECT_NE(names_and_ids[0].second, 0);

  const auto tile = rows.insert(
      "INSERT INTO geometry_tiles (filename, filesize, backend, version_id, bbox, geometry_id, "
      "grid_lower_x, grid_upper_z) VALUES ('t.bin', 64, 2, $1, $2, $3, 4, 9)",
      {version, rows.box(), geometry});
  const auto split_face = rows.insert(
      "INSERT INTO split_faces (geometry_id, geom_version_id) VALUES ($1, $2)", {geometry, version});
  rows.insert("INSERT INTO split_face_tiles (filesize, backend, split_face_id, geometry_tile_id) "
              "VALUES (8, 1, $1, $2)",
              {split_face, tile});
  rows.insert("INSERT INTO elevation_tiles (filename, filesize, backend, geometry_tile_id) "
              "VALUES ('e.bin', 16, 5, $1)",
              {tile});

  const auto tiles = testing::load(c, geometry_tiles_of_geometries({geometry + 100, geometry}));
  ASSERT_EQ(tiles.size(), 1u);
  const auto read = read_geometry_tile(tiles[0]);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->file.id, tile);
  EXPECT_EQ(read->file.filename, "t.bin");
  EXPECT_EQ(read->file.filesize, 64);
  EXPECT_EQ(read->file.backend, helper::BackendType::PackedCapnp);
  EXPECT_EQ(read->version_id, version);
  EXPECT_EQ(read->geometry_id, geometry);
  EXPECT_EQ(read->grid_lower_x, 4);
  EXPECT_EQ(read->grid_lower_y, std::nullopt);
  EXPECT_EQ(read->grid_upper_z, 9);
  EXPECT_TRUE(testing::load(c, geometry_tiles_of_geometries({})).empty());

  const auto faces = testing::load(c, split_face_tiles_of_geometry_tiles({tile, tile + 100}));
  ASSERT_EQ(faces.size(), 1u);
  const auto face = read_split_face_tile(faces[0]);
  ASSERT_TRUE(face) << face.error().display();
  EXPECT_EQ(face->file.filename, std::nullopt);
  EXPECT_EQ(face->split_face_id, split_face);
  EXPECT_EQ(face->geometry_tile_id, tile);

  const auto elevations = testing::load(c, elevation_tiles_of_geometry_tiles({tile}));
  ASSERT_EQ(elevations.size(), 1u);
  const auto elevation = read_companion_tile(elevations[0]);
  ASSERT_TRUE(elevation) << elevation.error().display();
  EXPECT_EQ(elevation->file.filename, "e.bin");
  EXPECT_EQ(elevation->file.backend, helper::BackendType::UncompressedMmapCapnp);
  EXPECT_EQ(elevation->geometry_tile_id, tile);
  EXPECT_TRUE(testing::load(c, elevation_tiles_of_geometry_tiles({})).empty());
  EXPECT_EQ(testing::load(c, textures_of_geometries({geometry})).size(), 1u);
  EXPECT_TRUE(testing::load(c, textures_of_geometries({})).empty());
  EXPECT_EQ(testing::load(c, sql::select(sql::count_rows())
                        .from(values_with_definitions_source())
                        .where(sql::eq(sql::column(schema::table_def("feature_attributes"),
                                                   "feature_class"),
                                       fc)))
                .size(),
            1u);
  EXPECT_EQ(testing::load(c, sql::select(sql::count_rows())
                        .from(sql::table(schema::table_def("commits")))
                        .where(commit_is(0)))
                .size(),
            1u);
}

WUV_INSTANTIATE_BACKEND_TESTS(VersionStatementsOnBackends);

} // namespace
} // namespace wuv_database::statements::versions
