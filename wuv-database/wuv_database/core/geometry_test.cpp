#include "wuv_database/core/geometry.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::geometry {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::SqlValue;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

std::string stored(const std::string& text) {
  return feature_attribute_value::stored_text(AttributeData(text));
}

std::vector<GeometryId> ids_of(const std::vector<DbGeometry>& records) {
  std::vector<GeometryId> ids;
  for (const DbGeometry& r : records) ids.push_back(r.geom.id);
  return ids;
}

std::vector<GeometryId> sorted(std::vector<GeometryId> ids) {
  std::ranges::sort(ids);
  return ids;
}

// Explicit keys start at 100 so that rows the code under test inserts (which take the
// generated keys 1, 2, ...) never collide with them.
//
// Users 103 (alice, in group 102 mapped to user 104) and 104. Feature classes: 110 s-grids of
// alice with reference system 900 and tags [SHPCollection, TexturedGeometry]; 111 voxets of
// the administrator, readable by group 102; 112 tins of the administrator, not readable by
// alice; 113 empty, of alice. Geometries: 300 main s-grid of 110 with a texture and versions
// 401 < 402 < 403; its parts 301 (at 401, 402, 403), 302 (401 only), 303 and 307 (403);
// 304 main voxet of 111 with versions 405, 409, 407 (409 created first) and part 308 at 405;
// 305 main tin of 110 without versions; 306 main tin of 112. Levels of detail 300 -> 304,
// 300 -> 305, 306 -> 305. Node links name 300, 301, 304 and 306.
class GeometryOperations : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    seed();
    log->lines.clear();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  void run_with(const std::string& text, std::vector<SqlValue> values) {
    if (auto done = c->execute(statement(text, std::move(values))); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::vector<std::string> texts(const std::string& text, std::vector<SqlValue> values = {}) {
    auto rows = c->load(statement(text, std::move(values)));
    if (!rows) throw std::runtime_error(text + ": " + rows.error().full());
    std::vector<std::string> out;
    for (const sv::Row& row : *rows) out.push_back(sv::text_at(row, 0).value());
    return out;
  }

  std::int64_t rows_in(const std::string& table) { return count(*c, table); }

  // Statements started since the last clear whose text, read without identifier quotes,
  // contains `part`.
  std::vector<std::string> statements_with(std::string_view part) {
    std::vector<std::string> out;
    for (std::string line : log->lines) {
      std::erase(line, '"');
      if (line.starts_with("StatementStart ") && line.find(part) != std::string::npos)
        out.push_back(line);
    }
    return out;
  }

  std::size_t placeholders(const std::string& line) {
    // PostgreSQL numbers its placeholders $1, $2, ...; SQLite's are :in0, :in1, ...
    const std::string_view mark = postgres() ? "$" : ":in";
    std::size_t n = 0;
    for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1)) ++n;
    return n;
  }

  void seed() {
    for (const auto& [id, name] : {std::pair{103, "alice"}, std::pair{104, "pool"}}) {
      run_with("INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 4)",
               {std::int32_t{id}, SqlValue{std::string(name)}, SqlValue{sv::Bytes{'h', 'x'}}});
    }
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (102, 'geo', 104)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (103, 102)");
    run("INSERT INTO srs (id, name, proj4_param, code_type, code_name) VALUES "
        "(900, 'local', NULL, 'LOCAL', '900')");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, srs, coordinatesystem_id, "
        "tags, crs_code_type, crs_code_name) VALUES (110, 'grids', 6, 103, 900, 1, 773, 'EPSG', "
        "'1'), (111, 'voxets', 4, 1, NULL, 1, 0, 'EPSG', '2'), (112, 'tins', 1, 1, NULL, 1, 0, "
        "'EPSG', '3'), (113, 'empty', 1, 103, NULL, 1, 0, 'EPSG', '4')");
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(100, 111, 102, NULL, 2)");
    run("INSERT INTO bounding_boxes (id, o1, o2, o3, u1, w3) VALUES (200, 0.5, -1, 2, 3, 4.25)");
    run("INSERT INTO bounding_boxes (id) VALUES (201), (202), (203), (204), (205), (206), (207), "
        "(208)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class, origin_u, "
        "origin_v, origin_w, next_point_index) VALUES (300, 'grid', 6, 200, 110, 1.5, -2, 0.25, "
        "7)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(301, 'part a', 2, 201, 110), (302, 'part b', 2, 202, 110), (303, 'part c', 2, 203, "
        "110), (304, 'vox', 4, 204, 111), (305, 'tin', 1, 205, 110), (306, 'other', 1, 206, "
        "112), (307, 'part d', 2, 207, 110), (308, 'vox part', 2, 208, 111)");
    run("INSERT INTO textures (id, geom_id, tex_tile_size, original_file_name, tex_tile) VALUES "
        "(100, 300, 64, 'map.png', 'tex/300')");
    run("INSERT INTO commits (id, commit_message) VALUES (400, 'first')");
    run("INSERT INTO versions (id, created_at, geometry_id, commit_id) VALUES "
        "(401, '2024-01-01 00:00:00', 300, 400), (402, '2024-01-02 00:00:00', 300, 400), "
        "(403, '2024-01-03 00:00:00', 300, 400), (405, '2024-01-01 00:00:00', 304, 400), "
        "(409, '2024-01-02 00:00:00', 304, 400), (407, '2024-01-05 00:00:00', 304, 400)");
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
        "(301, 300, 401), (301, 300, 402), (301, 300, 403), (302, 300, 401), (303, 300, 403), "
        "(307, 300, 403), (308, 304, 405)");
    run("INSERT INTO level_of_details (parent, child) VALUES (300, 304), (300, 305), (306, 305)");
    run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
        "VALUES (100, 300, 1, 0, 1, 0), (101, 301, 1, 0, 1, 1), (102, 304, 1, 0, 1, 2), "
        "(103, 306, 1, 0, 1, 3), (104, 305, 0, 0, 1, 4)");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(600, 'm_subfeature_kind', 2, 110), (601, 'm_subfeature_kind', 2, 111)");
    const std::string values = "INSERT INTO feature_attribute_values (feature_attribute, "
                               "geometry, value, version) VALUES ($1, $2, $3, $4)";
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t>> kinds = {
        {600, 301, "beta", 403},  {600, 303, "alpha", 403}, {600, 307, "beta", 403},
        {600, 301, "older", 401}, {600, 302, "gamma", 401}, {601, 308, "old", 405}};
    for (const auto& [attribute, geometry, kind, version] : kinds)
      run_with(values, {attribute, geometry, SqlValue{stored(kind)}, version});
  }

  DbGeometry record(GeometryId id) {
    auto found = get_by_id(id, *c);
    if (!found || !*found) throw std::runtime_error(fmt::format("no geometry {}", id));
    return **found;
  }

  FeatureClassDescription feature_class(std::int64_t id) {
    FeatureClassDescription fc;
    fc.id = id;
    fc.owner.id = 103;
    return fc;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

// ---- Records and the loader ---------------------------------------------------------------------

TEST_P(GeometryOperations, LoadsTheWholeRecordOfAGeometry) {
  const DbGeometry grid = record(300);
  EXPECT_EQ(wuv::text::to_readable(grid.geom).substr(0, 60),
            "InternalGeometry { id: 300, name: \"grid\", geometry_type: SGr");
  EXPECT_EQ(grid.geom.geometry_type, GeometryType::SGrid);
  EXPECT_EQ(grid.geom.bbox, 200);
  EXPECT_EQ(grid.geom.origin_u, 1.5);
  EXPECT_EQ(grid.geom.origin_v, -2.0);
  EXPECT_EQ(grid.geom.origin_w, 0.25);
  EXPECT_EQ(grid.geom.feature_class, 110);
  EXPECT_EQ(grid.geom.next_point_index, 7);
  EXPECT_EQ(grid.geom.subgeometry_of, std::nullopt);
  EXPECT_EQ(grid.feature_class.id, 110);
  EXPECT_EQ(grid.feature_class.name, "grids");
  EXPECT_EQ(grid.feature_class.owner.username, "alice");
  ASSERT_TRUE(grid.feature_class.srs);
  EXPECT_EQ(grid.feature_class.srs->id, 900);
  EXPECT_EQ(wuv::text::to_readable(grid.feature_class.tags),
            "FeatureClassTags([SHPCollection, TexturedGeometry])");
  EXPECT_EQ(grid.bbox, (BoundingBox{200, 0.5, -1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 4.25}));
  ASSERT_TRUE(grid.texture);
  EXPECT_EQ(wuv::text::to_readable(*grid.texture),
            "Texture { id: 100, geom_id: 300, tex_tile_size: 64, original_file_name: "
            "\"map.png\", tex_tile: \"tex/300\" }");

  const DbGeometry voxet = record(304);
  EXPECT_FALSE(voxet.feature_class.srs);
  EXPECT_FALSE(voxet.texture);
  EXPECT_EQ(voxet.geom.next_point_index, std::nullopt);
}

TEST_P(GeometryOperations, LoaderKeepsTheFilterOrderAndOneRecordPerLinkRow) {
  auto records = load_with_filter(
      geometry_filter()
          .where(sql::eq(col("geometries", "feature_class"), std::int64_t{110}))
          .order_by(col("geometries", "id"), sql::Order::Descending),
      *c);
  ASSERT_TRUE(records) << records.error().full();
  EXPECT_EQ(ids_of(*records),
            (std::vector<GeometryId>{307, 305, 303, 302, 301, 301, 301, 300}));

  auto none = load_with_filter(
      geometry_filter().where(sql::eq(col("geometries", "id"), std::int64_t{999})), *c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto limited = load_with_filter(
      geometry_filter().order_by(col("geometries", "id"), sql::Order::Ascending).limit(2), *c);
  ASSERT_TRUE(limited);
  EXPECT_EQ(ids_of(*limited), (std::vector<GeometryId>{300, 301}));
}

TEST_P(GeometryOperations, LoaderRefusesDistinctAndGroupedFilters) {
  EXPECT_FALSE(load_with_filter(geometry_filter().distinct(), *c));
  EXPECT_FALSE(load_with_filter(geometry_filter().group_by(col("geometries", "id")), *c));
  EXPECT_TRUE(statements_with("SELECT").empty());
}

TEST_P(GeometryOperations, UnknownStoredCodesFailTheWholeLoad) {
  struct Case {
    std::string change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UPDATE feature_classes SET tags = 7 WHERE id = 111", "Invalid enum value 7"},
      {"UPDATE geometries SET geometry_type = 11 WHERE id = 304", "Invalid enum value 11"},
  };
  for (const Case& k : cases) {
    run("UPDATE feature_classes SET tags = 0 WHERE id = 111");
    run("UPDATE geometries SET geometry_type = 4 WHERE id = 304");
    run(k.change);
    auto loaded = load_by_ids({300, 304}, *c);
    ASSERT_FALSE(loaded) << k.change;
    EXPECT_NE(loaded.error().full().find(k.text), std::string::npos) << loaded.error().full();
    EXPECT_TRUE(loaded.error().root_is<wuv_geometry::enums::InvalidEnumValueError>());
  }
}

// ---- Lookups ----------------------------------------------------------------------------------

TEST_P(GeometryOperations, GetByIdFindsOneRecordOrNothing) {
  auto unknown = get_by_id(999, *c);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  // Three link rows of one part: one record, naming its parent.
  auto part = get_by_id(301, *c);
  ASSERT_TRUE(part && *part);
  EXPECT_EQ((*part)->geom.id, 301);
  EXPECT_EQ((*part)->geom.subgeometry_of, 300);
}

TEST_P(GeometryOperations, LoadByIdsCutsTheListIntoChunksOf900) {
  auto empty = load_by_ids({}, *c);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(statements_with("SELECT").empty());

  // 1801 ids, the known ones at the start of the last chunk, in the middle of the second and
  // at the end of the first.
  std::vector<GeometryId> ids;
  for (GeometryId i = 0; i < 1801; ++i) ids.push_back(10'000 + i);
  ids[899] = 305;
  ids[1350] = 300;
  ids[1800] = 304;
  auto loaded = load_by_ids(ids, *c);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(ids_of(*loaded), (std::vector<GeometryId>{305, 300, 304}));
  const auto statements = statements_with("geom_id");
  ASSERT_EQ(statements.size(), 3U);
  EXPECT_EQ(placeholders(statements[0]), 900U);
  EXPECT_EQ(placeholders(statements[1]), 900U);
  EXPECT_EQ(placeholders(statements[2]), 1U);
}

TEST_P(GeometryOperations, LatestVersionIsTheHighestId) {
  auto latest = get_latest_version_for_id(304, *c);
  ASSERT_TRUE(latest && *latest) << (latest ? "" : latest.error().full());
  EXPECT_EQ((*latest)->id, 409);
  EXPECT_EQ((*latest)->geometry_id, 304);
  EXPECT_EQ((*latest)->commit_id, 400);

  auto none = get_latest_version_for_id(305, *c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_P(GeometryOperations, WithSubgeometriesReturnsTheCurrentPartsThenTheGeometry) {
  struct Case {
    GeometryId id;
    std::vector<GeometryId> expected;
  };
  const std::vector<Case> cases = {
      {300, {307, 303, 301, 300}}, // 302 belongs to an older version only
      {304, {304}},                // its one part is linked to an older version
      {305, {305}},                // no version at all
      {301, {301, 301, 301}},      // a part: itself, once per link row
  };
  for (const Case& k : cases) {
    auto records = get_with_subgeometries_by_id(k.id, *c);
    ASSERT_TRUE(records) << k.id << ": " << records.error().full();
    EXPECT_EQ(ids_of(*records), k.expected) << k.id;
  }

  auto unknown = get_with_subgeometries_by_id(42, *c);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Geometry with id 42 not found.");
  const auto* root = unknown.error().root_as<error::DatabaseError>();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::GeometryNotFound>(*root));
}

TEST_P(GeometryOperations, SubgeometriesOfAMainGeometry) {
  const DbGeometry grid = record(300);
  auto all = get_subgeometries(grid, *c);
  ASSERT_TRUE(all && *all);
  EXPECT_EQ(sorted(ids_of(**all)), (std::vector<GeometryId>{301, 301, 301, 302, 303, 307}));

  auto at_first = get_subgeometries(grid, *c, 401);
  ASSERT_TRUE(at_first && *at_first);
  EXPECT_EQ(sorted(ids_of(**at_first)), (std::vector<GeometryId>{301, 302}));

  auto without_parts = get_subgeometries(record(305), *c);
  ASSERT_TRUE(without_parts);
  EXPECT_FALSE(*without_parts);

  const DbGeometry part = record(301);
  log->lines.clear();
  auto of_part = get_subgeometries(part, *c);
  ASSERT_TRUE(of_part);
  EXPECT_FALSE(*of_part);
  EXPECT_TRUE(statements_with("SELECT").empty());
}

TEST_P(GeometryOperations, MainGeometriesOfAFeatureClass) {
  auto of_grids = get_for_feature_class(feature_class(110), *c);
  ASSERT_TRUE(of_grids);
  EXPECT_EQ(sorted(ids_of(*of_grids)), (std::vector<GeometryId>{300, 305}));

  auto of_empty = get_for_feature_class(feature_class(113), *c);
  ASSERT_TRUE(of_empty);
  EXPECT_TRUE(of_empty->empty());
}

TEST_P(GeometryOperations, LevelOfDetailChildren) {
  struct Case {
    GeometryId parent;
    std::vector<GeometryId> children;
  };
  const std::vector<Case> cases = {
      {300, {304, 305}}, {306, {305}}, {305, {}}, {999, {}}};
  for (const Case& k : cases) {
    auto children = get_lod_children(k.parent, *c);
    ASSERT_TRUE(children) << k.parent;
    EXPECT_EQ(sorted(ids_of(*children)), k.children) << k.parent;
  }
}

// ---- Linked geometries and sub-feature kinds ---------------------------------------------------

TEST_P(GeometryOperations, LinkedGeometriesAreReadableLinkedMainGeometriesOfTheClasses) {
  struct Case {
    std::vector<std::int64_t> classes;
    std::vector<GeometryId> expected;
  };
  // 301 is a linked part, 305 is linked as an element only, 306 lies in a class alice cannot
  // read.
  const std::vector<Case> cases = {
      {{110, 111, 112}, {300, 304}}, {{110}, {300}}, {{112}, {}}, {{}, {}}};
  for (const Case& k : cases) {
    log->lines.clear();
    auto linked = get_linked_for_fcs(k.classes, 103, *c);
    ASSERT_TRUE(linked) << linked.error().full();
    EXPECT_EQ(sorted(ids_of(*linked)), k.expected);
    EXPECT_EQ(statements_with("SELECT geometries.id FROM").size(), 1U);
  }
}

TEST_P(GeometryOperations, LinkedGeometriesAreLoadedIn900IdSlices) {
  // 901 further readable main geometries of alice, two of them linked.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 901) "
      "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) "
      "SELECT 1000 + i, 'g' || CAST(i AS VARCHAR(10)), 1, 201, 113 FROM n");
  run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
      "VALUES (110, 1001, 1, 0, 1, 10), (111, 1901, 1, 0, 1, 11)");
  log->lines.clear();
  auto linked = get_linked_for_fcs({113, 110}, 103, *c);
  ASSERT_TRUE(linked) << linked.error().full();
  EXPECT_EQ(sorted(ids_of(*linked)), (std::vector<GeometryId>{300, 1001, 1901}));
  // alice reads 300, 304, 305 and the 901 new ones: 904 ids, so slices of 900 and 4; each
  // binds the two classes and the target type besides the slice.
  const auto loads = statements_with("node_links.target_type");
  ASSERT_EQ(loads.size(), 2U);
  EXPECT_EQ(placeholders(loads[0]), 2U + 900U + 1U);
  EXPECT_EQ(placeholders(loads[1]), 2U + 4U + 1U);
}

std::vector<std::vector<std::string>> kind_texts(
    const std::vector<std::vector<SubfeatureKindEntry>>& lists, std::size_t first = 0) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = first; i < lists.size(); ++i) {
    std::vector<std::string> texts;
    for (const auto& [id, value] : lists[i])
      texts.push_back(fmt::format("{}:{}", id, wuv::text::to_readable(value)));
    out.push_back(std::move(texts));
  }
  return out;
}

TEST_P(GeometryOperations, SubfeatureKindsOfTheNewestVersionSortedAndDistinct) {
  const DbGeometry grid = record(300);
  const DbGeometry voxet = record(304);
  auto kinds = get_subfeature_kinds_for_geometries({grid, voxet, record(305)}, *c);
  ASSERT_TRUE(kinds) << kinds.error().full();
  EXPECT_EQ(kind_texts(*kinds),
            (std::vector<std::vector<std::string>>{
                {"300:String(\"alpha\")", "300:String(\"beta\")"}, {}, {}}));

  // Given twice: the last position carries the kinds.
  auto twice = get_subfeature_kinds_for_geometries({grid, voxet, grid}, *c);
  ASSERT_TRUE(twice);
  EXPECT_EQ(kind_texts(*twice),
            (std::vector<std::vector<std::string>>{
                {}, {}, {"300:String(\"alpha\")", "300:String(\"beta\")"}}));

  log->lines.clear();
  auto none = get_subfeature_kinds_for_geometries({}, *c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(statements_with("SELECT").empty());
}

TEST_P(GeometryOperations, SubfeatureKindsOf901GeometriesTakeTwoStatements) {
  DbGeometry unknown = record(305);
  std::vector<DbGeometry> geometries(901, unknown);
  for (std::size_t i = 0; i < geometries.size(); ++i)
    geometries[i].geom.id = 10'000 + static_cast<GeometryId>(i);
  geometries[900] = record(300);
  log->lines.clear();
  auto kinds = get_subfeature_kinds_for_geometries(geometries, *c);
  ASSERT_TRUE(kinds) << kinds.error().full();
  ASSERT_EQ(kinds->size(), 901U);
  EXPECT_TRUE(std::all_of(kinds->begin(), kinds->begin() + 900,
                          [](const auto& list) { return list.empty(); }));
  EXPECT_EQ(kind_texts(*kinds, 900),
            (std::vector<std::vector<std::string>>{
                {"300:String(\"alpha\")", "300:String(\"beta\")"}}));
  const auto statements = statements_with("feature_attribute_values.value FROM");
  ASSERT_EQ(statements.size(), 2U);
  EXPECT_EQ(placeholders(statements[0]), 900U + 2U);
  EXPECT_EQ(placeholders(statements[1]), 1U + 2U);
}

TEST_P(GeometryOperations, UndecodableKindValueFailsTheCall) {
  run("UPDATE feature_attribute_values SET value = 'not json' WHERE geometry = 303");
  EXPECT_FALSE(get_subfeature_kinds_for_geometries({record(300)}, *c));
}

// ---- Names --------------------------------------------------------------------------------------

TEST_P(GeometryOperations, UniqueNames) {
  struct Case {
    std::vector<std::string> existing;
    std::string wanted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "Fault", "Fault"},
      {{"Fault", "Fault_2", "Faults"}, "Fault", "Fault_4"},
      {{"Faults"}, "Fault", "Fault"},
      {{"Fault", "Fault_3", "Fault_4"}, "Fault", "Fault_5"},
      {{"Fault"}, "fault", "fault"},
      {{"A_B", "AxB1"}, "A_B", "A_B_3"}, // '_' matches any one character
      {{"50%", "50"}, "50%", "50%_3"}, // the pattern 50%% also matches 50
  };
  std::int64_t next_id = 2000;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::int64_t class_id = 120 + static_cast<std::int64_t>(i);
    run(fmt::format("INSERT INTO feature_classes (id, name, geometry_type, owner, "
                    "coordinatesystem_id, crs_code_type, crs_code_name) VALUES ({}, 'c{}', 1, "
                    "103, 1, 'EPSG', '1')",
                    class_id, i));
    for (const std::string& name : cases[i].existing) {
      run_with("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
               "($1, $2, 1, 201, $3)",
               {next_id++, SqlValue{name}, class_id});
    }
    auto unique = get_unique_name(cases[i].wanted, feature_class(class_id), *c);
    ASSERT_TRUE(unique) << unique.error().full();
    EXPECT_EQ(*unique, cases[i].expected) << i;
  }
}

TEST_P(GeometryOperations, AllNamesOfAFeatureClassIncludeParts) {
  auto names = get_all_names(feature_class(110), *c);
  ASSERT_TRUE(names);
  std::ranges::sort(*names);
  EXPECT_EQ(*names, (std::vector<std::string>{"grid", "part a", "part b", "part c", "part d",
                                              "tin"}));
}

class GeometryNaming : public GeometryOperations {
protected:
  void SetUp() override {
    GeometryOperations::SetUp();
    if (IsSkipped()) return;
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(610, 'oname', 2, 110)");
  }

  std::vector<std::string> names_values(GeometryId geometry, std::int64_t version) {
    return texts("SELECT value FROM feature_attribute_values WHERE feature_attribute = 610 AND "
                 "geometry = $1 AND version = $2",
                 {geometry, version});
  }

  std::string name_of(GeometryId id) {
    return texts("SELECT name FROM geometries WHERE id = $1", {id}).at(0);
  }

  Version version(std::int64_t id, GeometryId geometry) {
    Version v;
    v.id = id;
    v.geometry_id = geometry;
    v.commit_id = 400;
    return v;
  }
};

TEST_P(GeometryNaming, RenameWritesTheRowAndTheVersionsNameValue) {
  const InternalGeometry grid = record(300).geom;
  auto kept = rename(grid, feature_class(110), std::nullopt, *c, version(403, 300));
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_EQ(name_of(300), "grid");
  EXPECT_EQ(names_values(300, 403), (std::vector<std::string>{stored("grid")}));

  auto renamed = rename(grid, feature_class(110), "main grid", *c, version(402, 300));
  ASSERT_TRUE(renamed) << renamed.error().full();
  EXPECT_EQ(name_of(300), "main grid");
  EXPECT_EQ(names_values(300, 402), (std::vector<std::string>{stored("main grid")}));
  EXPECT_EQ(rows_in("feature_attribute_histories"), 2);
}

TEST_P(GeometryNaming, RenameWritesNothingForAPartOrAnUnchangedName) {
  const InternalGeometry part = record(301).geom;
  log->lines.clear();
  auto of_part = rename(part, feature_class(110), "other", *c, version(403, 300));
  ASSERT_TRUE(of_part);
  EXPECT_TRUE(statements_with("SELECT").empty());
  EXPECT_EQ(name_of(301), "part a");

  auto same = rename(record(300).geom, feature_class(110), "grid", *c, version(403, 300));
  ASSERT_TRUE(same);
  EXPECT_TRUE(names_values(300, 403).empty());
  EXPECT_EQ(rows_in("feature_attribute_histories"), 0);
}

TEST_P(GeometryNaming, RenameFailuresChangeNothing) {
  // Another geometry's name: the unique constraint refuses it.
  auto taken = rename(record(300).geom, feature_class(110), "tin", *c, version(403, 300));
  ASSERT_FALSE(taken);
  const auto* db = taken.error().root_as<sv::DbError>();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(name_of(300), "grid");
  EXPECT_EQ(name_of(305), "tin");
  EXPECT_TRUE(names_values(300, 403).empty());

  // A geometry without a row, and a class without a name attribute.
  InternalGeometry missing = record(300).geom;
  missing.id = 999;
  auto unknown = rename(missing, feature_class(110), "x", *c, version(403, 300));
  ASSERT_FALSE(unknown);
  ASSERT_NE(unknown.error().root_as<sv::DbError>(), nullptr);
  EXPECT_EQ(unknown.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);

  auto no_attribute = rename(record(304).geom, feature_class(111), "x", *c, version(409, 304));
  ASSERT_FALSE(no_attribute);
  EXPECT_EQ(name_of(304), "vox");
  EXPECT_EQ(rows_in("feature_attribute_histories"), 0);
}

TEST_P(GeometryNaming, CreatesAMainGeometryWithItsFirstVersionAndName) {
  auto created = create_and_insert_main("new grid", GeometryType::SGrid, Origin{1.0, 2.5, -3.0},
                                        201, feature_class(110), 400, *c);
  ASSERT_TRUE(created) << created.error().full();
  const InternalGeometry& geom = created->geom;
  EXPECT_GT(geom.id, 0);
  EXPECT_EQ(geom.name, "new grid");
  EXPECT_EQ(geom.geometry_type, GeometryType::SGrid);
  EXPECT_EQ(geom.created_at, geom.updated_at);
  EXPECT_EQ(geom.bbox, 201);
  EXPECT_EQ(geom.origin_u, 1.0);
  EXPECT_EQ(geom.origin_v, 2.5);
  EXPECT_EQ(geom.origin_w, -3.0);
  EXPECT_EQ(geom.feature_class, 110);
  EXPECT_EQ(geom.next_point_index, std::nullopt);
  EXPECT_EQ(geom.subgeometry_of, std::nullopt);
  EXPECT_EQ(created->version.geometry_id, geom.id);
  EXPECT_EQ(created->version.commit_id, 400);
  EXPECT_GE(created->version.created_at, geom.created_at);
  EXPECT_EQ(names_values(geom.id, created->version.id),
            (std::vector<std::string>{stored("new grid")}));

  const DbGeometry loaded = record(geom.id);
  EXPECT_EQ(loaded.geom.name, "new grid");
  auto latest = get_latest_version_for_id(geom.id, *c);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ(**latest, created->version);
}

TEST_P(GeometryNaming, FailedCreationLeavesNothingBehind) {
  struct Case {
    std::string what;
    std::string name;
    std::int64_t feature_class_id;
    std::int64_t bounding_box_id;
  };
  const std::vector<Case> cases = {
      {"name taken", "tin", 110, 201},
      {"unknown box", "fresh", 110, 999},
      {"no name attribute", "fresh", 111, 201},
  };
  const std::int64_t geometries = rows_in("geometries");
  const std::int64_t versions = rows_in("versions");
  for (const Case& k : cases) {
    auto created = create_and_insert_main(k.name, GeometryType::Tin, Origin{}, k.bounding_box_id,
                                          feature_class(k.feature_class_id), 400, *c);
    EXPECT_FALSE(created) << k.what;
    EXPECT_EQ(rows_in("geometries"), geometries) << k.what;
    EXPECT_EQ(rows_in("versions"), versions) << k.what;
    EXPECT_EQ(rows_in("feature_attribute_values"), 6) << k.what;
  }
}

TEST_P(GeometryNaming, CreationInsideACallersTransactionIsASavepoint) {
  auto outer = c->run_in_transaction([&](auto& tx) -> wuv::Result<void> {
    auto refused = create_and_insert_main("tin", GeometryType::Tin, Origin{}, 201,
                                          feature_class(110), 400, tx);
    EXPECT_FALSE(refused);
    // The caller's transaction goes on after the refused creation.
    auto created = create_and_insert_main("kept", GeometryType::Tin, Origin{}, 201,
                                          feature_class(110), 400, tx);
    if (!created) return std::unexpected(std::move(created).error());
    return {};
  });
  ASSERT_TRUE(outer) << outer.error().full();
  EXPECT_EQ(texts("SELECT name FROM geometries WHERE name = 'kept'").size(), 1U);
}

TEST(GeometryRecordText, WithAttributesShowsTheRecordThenTheBracketedValues) {
  DbGeometryWithAttributes record;
  record.geom.geom.id = 7;
  const std::string text = wuv::text::to_readable(record);
  EXPECT_TRUE(text.starts_with("DbGeometryWithAttributes { geom: DbGeometry { geom: "
                               "InternalGeometry { id: 7, "))
      << text;
  EXPECT_TRUE(text.ends_with("texture: None }, attributes: [] }")) << text;
}

WUV_INSTANTIATE_BACKEND_TESTS(GeometryOperations);
WUV_INSTANTIATE_BACKEND_TESTS(GeometryNaming);

} // namespace
} // namespace wuv_database::core::geometry
