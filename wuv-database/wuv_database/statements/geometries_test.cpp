#include "wuv_database/statements/geometries.hpp"

#include <algorithm>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::geometries {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Null;
using wuv_database_core::sql_value::SqlType;
using wuv_database_core::sql_value::SqlValue;

using namespace testing::values;

const std::string kList =
    "geometries.id geom_id, geometries.name geom_name, geometries.geometry_type, "
    "geometries.created_at, geometries.updated_at, geometries.bbox, geometries.origin_u, "
    "geometries.origin_v, geometries.origin_w, geometries.feature_class, "
    "geometries.next_point_index, subgeometry_versions.parent_geometry_id, feature_classes.id, "
    "feature_classes.name, feature_classes.geometry_type, users.id usrid, users.username, "
    "users.password, users.access_level, srs.id srsid, srs.name srsname, srs.proj4_param, "
    "srs.code_type, srs.code_name, coordinate_system_descriptions.id csdid, "
    "coordinate_system_descriptions.name csdname, coordinate_system_descriptions.c1_label, "
    "coordinate_system_descriptions.c1_reversed, coordinate_system_descriptions.c1_unit, "
    "coordinate_system_descriptions.c2_label, coordinate_system_descriptions.c2_reversed, "
    "coordinate_system_descriptions.c2_unit, coordinate_system_descriptions.c3_label, "
    "coordinate_system_descriptions.c3_reversed, coordinate_system_descriptions.c3_unit, "
    "coordinate_system_descriptions.srs_type, coordinate_system_descriptions.temporal_z_axis, "
    "feature_classes.tags, feature_classes.is_protected, feature_classes.crs_code_type, "
    "feature_classes.crs_code_name, bounding_boxes.id bboxid, bounding_boxes.o1, "
    "bounding_boxes.o2, bounding_boxes.o3, bounding_boxes.u1, bounding_boxes.u2, "
    "bounding_boxes.u3, bounding_boxes.v1, bounding_boxes.v2, bounding_boxes.v3, "
    "bounding_boxes.w1, bounding_boxes.w2, bounding_boxes.w3, textures.id, textures.geom_id, "
    "textures.tex_tile_size, textures.original_file_name, textures.tex_tile";
const std::string kJoin =
    "((((geometries LEFT OUTER JOIN subgeometry_versions ON (geometries.id = "
    "subgeometry_versions.subgeometry_id)) INNER JOIN (((feature_classes LEFT OUTER JOIN srs ON "
    "(feature_classes.srs = srs.id)) INNER JOIN coordinate_system_descriptions ON "
    "(feature_classes.coordinatesystem_id = coordinate_system_descriptions.id)) INNER JOIN "
    "users ON (feature_classes.owner = users.id)) ON (geometries.feature_class = "
    "feature_classes.id)) INNER JOIN bounding_boxes ON (geometries.bbox = bounding_boxes.id)) "
    "LEFT OUTER JOIN textures ON (textures.geom_id = geometries.id))";
const std::string kRecords = "SELECT " + kList + " FROM " + kJoin + " WHERE ";

const std::string kGroupsJoin =
    "(groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = "
    "groups.id))";
const std::string kVisible =
    "SELECT geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON "
    "(subgeometry_versions.subgeometry_id = geometries.id)) WHERE ((geometries.feature_class IN "
    "(SELECT feature_classes.id FROM (feature_classes LEFT OUTER JOIN fc_rights ON "
    "(fc_rights.fc_id = feature_classes.id)) WHERE ((((fc_rights.access_level IN (?, ?, ?)) AND "
    "((fc_rights.user_id = ?) OR (fc_rights.group_id IN (SELECT groups.id FROM " +
    kGroupsJoin +
    " WHERE ((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = ?)))))) OR "
    "(feature_classes.owner = ?)) OR (feature_classes.owner IN (SELECT groups.mapped_user_id "
    "FROM " +
    kGroupsJoin +
    " WHERE (user_is_member_of_group.user_id = ?)))))) AND (subgeometry_versions.subgeometry_id "
    "IS NULL))";
const std::string kSubfeatureKinds =
    "SELECT subgeometry_versions.parent_geometry_id, feature_attribute_values.value FROM "
    "(subgeometry_versions INNER JOIN (feature_attribute_values INNER JOIN feature_attributes "
    "ON (feature_attribute_values.feature_attribute = feature_attributes.id)) ON "
    "((feature_attribute_values.geometry = subgeometry_versions.subgeometry_id) AND "
    "(feature_attribute_values.version = subgeometry_versions.version))) WHERE "
    "(((subgeometry_versions.parent_geometry_id IN (?, ?)) AND (subgeometry_versions.version = "
    "(SELECT max(versions.id) FROM versions WHERE (subgeometry_versions.parent_geometry_id = "
    "versions.geometry_id) FETCH FIRST ? ROWS ONLY ))) AND (feature_attributes.name = ?))";

using Case = testing::StatementCase;

// The origin update as the geometry records issue it, its coordinates bound by the pieces.
Fragment origin_update(Key geometry_id, double u, double v, double w, Key bbox) {
  const auto& geometries = wuv_database::schema::table_def("geometries");
  return sql::update(geometries)
      .set(sql::column(geometries, "origin_u"), origin_coordinate(u))
      .set(sql::column(geometries, "origin_v"), origin_coordinate(v))
      .set(sql::column(geometries, "origin_w"), origin_coordinate(w))
      .set(sql::column(geometries, "bbox"), SqlValue{bbox})
      .where(sql::eq(sql::column(geometries, "id"), SqlValue{geometry_id}));
}

std::vector<Case> cases() {
  const Fragment tiles = sql::select(sql::count_rows())
                             .from(sql::table(wuv_database::schema::table_def("geometry_tiles")))
                             .where(tile_rows_of_version(7, 12));
  return {
      {"TileRowsOfVersion", tiles,
       "SELECT COUNT(*) FROM geometry_tiles WHERE ((geometry_tiles.geometry_id = ?) AND "
       "(geometry_tiles.version_id = ?))",
       {i64(7), i64(12)}, true},
      {"OriginCoordinate", origin_coordinate(-2.5), "?", {SqlValue{-2.5}}, true},
      {"OriginUpdate", origin_update(104, 1.0, -2.5, 3.25, 1),
       "UPDATE geometries SET origin_u = ?, origin_v = ?, origin_w = ?, bbox = ? WHERE "
       "(geometries.id = ?)",
       {SqlValue{1.0}, SqlValue{-2.5}, SqlValue{3.25}, i64(1), i64(104)}, false},
      {"RecordById", record_by_id(42), kRecords + "(geometries.id = ?)", {i64(42)}, true},
      {"RecordsOfFeatureClass", records_of_feature_class(3),
       kRecords +
           "((geometries.feature_class = ?) AND (subgeometry_versions.parent_geometry_id IS "
           "NULL))",
       {i64(3)}, true},
      {"SubgeometryRecords", subgeometry_records(5, std::nullopt),
       kRecords + "(subgeometry_versions.parent_geometry_id = ?)", {i64(5)}, true},
      {"SubgeometryRecordsAtVersion", subgeometry_records(5, 9),
       kRecords +
           "((subgeometry_versions.parent_geometry_id = ?) AND (subgeometry_versions.version = "
           "?))",
       {i64(5), i64(9)}, true},
      {"RecordWithSubgeometries", record_with_subgeometries(8),
       kRecords +
           "((geometries.id = ?) OR ((subgeometry_versions.parent_geometry_id = ?) AND "
           "(subgeometry_versions.version = (SELECT versions.id FROM versions WHERE "
           "(versions.geometry_id = ?) ORDER BY versions.id DESC FETCH FIRST ? ROWS ONLY )))) "
           "ORDER BY geometries.id DESC",
       {i64(8), i64(8), i64(8), i64(1)}, true},
      {"NamesOfFeatureClass", names_of_feature_class(6),
       "SELECT geometries.name FROM geometries WHERE (geometries.feature_class = ?)", {i64(6)},
       true},
      {"NamesLike", names_like("Fault%", 6),
       "SELECT DISTINCT geometries.name FROM geometries WHERE ((geometries.name LIKE ?) AND "
       "(geometries.feature_class = ?))",
       {SqlValue{std::string("Fault%")}, i64(6)}, true},
      {"StoredName", stored_name(42),
       "SELECT geometries.name FROM geometries WHERE (geometries.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i64(42), i64(1)}, true},
      {"LevelOfDetailChildren", level_of_detail_children(4),
       kRecords +
           "(geometries.id IN (SELECT level_of_details.child FROM level_of_details WHERE "
           "(level_of_details.parent = ?)))",
       {i64(4)}, true},
      {"LinkedRecordsOfFeatureClasses", linked_records_of_feature_classes({3, 5}, {10, 11, 12}),
       kRecords +
           "(((geometries.feature_class IN (?, ?)) AND (subgeometry_versions.parent_geometry_id "
           "IS NULL)) AND (geometries.id IN (SELECT node_links.ref_id FROM node_links WHERE "
           "((node_links.ref_id IN (?, ?, ?)) AND (node_links.target_type = ?)))))",
       {i64(3), i64(5), i64(10), i64(11), i64(12), i16(1)}, false},
      {"LinkedRecordsOfNoFeatureClass", linked_records_of_feature_classes({}, {10}),
       kRecords +
           "(((1=0) AND (subgeometry_versions.parent_geometry_id IS NULL)) AND (geometries.id "
           "IN (SELECT node_links.ref_id FROM node_links WHERE ((node_links.ref_id IN (?)) AND "
           "(node_links.target_type = ?)))))",
       {i64(10), i16(1)}, false},
      {"RecordsByIds", records_by_ids({1, 2, 3}), kRecords + "(geometries.id IN (?, ?, ?))",
       {i64(1), i64(2), i64(3)}, false},
      {"RecordsByNoIds", records_by_ids({}), kRecords + "(1=0)", {}, true},
      {"AllMainRecords", all_main_records(),
       kRecords + "(subgeometry_versions.parent_geometry_id IS NULL)", {}, true},
      {"MainGridRecords", main_grid_records(),
       kRecords +
           "((subgeometry_versions.parent_geometry_id IS NULL) AND ((geometries.geometry_type = "
           "?) OR (geometries.geometry_type = ?)))",
       {i16(4), i16(6)}, true},
      {"RecordsByBoundingBoxes", records_by_bounding_boxes({20, 21}),
       kRecords + "(geometries.bbox IN (?, ?)) ORDER BY geometries.bbox ASC",
       {i64(20), i64(21)}, false},
      {"VisibleMainGeometryIds", visible_main_geometry_ids(7), kVisible,
       {i16(2), i16(4), i16(8), i32(7), i32(7), i32(7), i32(7), i32(7)}, false},
      {"SubfeatureKindValues", subfeature_kind_values({100, 101}), kSubfeatureKinds,
       {i64(100), i64(101), i64(1), SqlValue{std::string("m_subfeature_kind")}}, false},
      {"SplitFacesOfVersion", split_faces_of_version(6, 4),
       "SELECT split_faces.id, split_faces.name, split_faces.sided, split_faces.geometry_id, "
       "split_faces.geom_version_id, split_faces.lower_bound, split_faces.upper_bound FROM "
       "split_faces WHERE ((split_faces.geometry_id = ?) AND (split_faces.geom_version_id = ?))",
       {i64(6), i64(4)}, true},
      {"GridGeometrySelectList", grid_geometry_select_list(),
       "grid_geometries.id, grid_geometries.geometry_id, grid_geometries.lower_bound, "
       "grid_geometries.upper_bound, grid_geometries.region_flags_esize, "
       "grid_geometries.axis_u_c1, grid_geometries.axis_u_c2, grid_geometries.axis_u_c3, "
       "grid_geometries.axis_v_c1, grid_geometries.axis_v_c2, grid_geometries.axis_v_c3, "
       "grid_geometries.axis_w_c1, grid_geometries.axis_w_c2, grid_geometries.axis_w_c3, "
       "grid_geometries.node_flags_esize, grid_geometries.prop_alignment, "
       "grid_geometries.region_flags_offset, grid_geometries.region_flags_bit_length",
       {}, true},
      {"GridPointSelectList", grid_point_select_list(),
       "grid_points.id, grid_points.c1, grid_points.c2, grid_points.c3", {}, true},
      {"OptionalSmallIntGiven", optional_small_int(3), "?", {i16(3)}, true},
      {"OptionalSmallIntAbsent", optional_small_int(std::nullopt), "?",
       {SqlValue{Null{SqlType::SmallInt}}}, true},
  };
}

class GeometryStatementText : public ::testing::TestWithParam<Case> {};

TEST_P(GeometryStatementText, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_renders(k);
}

INSTANTIATE_TEST_SUITE_P(Statements, GeometryStatementText, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(GeometryStatementText, AliasesAreQuotedUpperCaseForOracle) {
  auto rendered = sql::render(record_by_id(1), Dialect::Oracle);
  ASSERT_TRUE(rendered);
  EXPECT_TRUE(rendered->sql.starts_with(
      R"(SELECT "GEOMETRIES"."ID" "GEOM_ID", "GEOMETRIES"."NAME" "GEOM_NAME", )"))
      << rendered->sql;
  EXPECT_TRUE(rendered->sql.ends_with(R"( WHERE ("GEOMETRIES"."ID" = :in0))")) << rendered->sql;
}

TEST(GeometryStatementText, SameIssuerSameTextWhateverTheValues) {
  auto a = sql::render(records_of_feature_class(1), Dialect::Oracle);
  auto b = sql::render(records_of_feature_class(99), Dialect::Oracle);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sql, b->sql);
  auto c = sql::render(sql::select(sql::count_rows())
                           .from(sql::table(wuv_database::schema::table_def("geometry_tiles")))
                           .where(tile_rows_of_version(1, 2)),
                       Dialect::Oracle);
  auto d = sql::render(sql::select(sql::count_rows())
                           .from(sql::table(wuv_database::schema::table_def("geometry_tiles")))
                           .where(tile_rows_of_version(8, 9)),
                       Dialect::Oracle);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->sql, d->sql);
}

TEST(GeometryStatementText, ChunkedIdListsBindAtMost900Ids) {
  std::vector<Key> ids(1801);
  std::iota(ids.begin(), ids.end(), 1);
  auto counts = chunks::load_in_chunks(
      std::span<const Key>(ids),
      [](std::span<const Key> chunk) -> wuv::Result<std::vector<std::size_t>> {
        auto rendered = sql::render(records_by_ids({chunk.begin(), chunk.end()}),
                                    Dialect::Notation);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        return std::vector<std::size_t>{
            static_cast<std::size_t>(std::ranges::count(rendered->sql, '?'))};
      });
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (std::vector<std::size_t>{900, 900, 1}));
}

TEST(GeometryTypeCodes, StoredCodesReadInTheirOrder) {
  const std::vector<std::pair<std::int64_t, std::string>> known = {
      {0, "PointSet"},    {1, "Tin"},          {2, "MultiLine"}, {3, "Tetrahedral"},
      {4, "Voxet"},       {5, "SubdividedGeometry"}, {6, "SGrid"}, {7, "Profile"},
      {8, "ElevationGrid"}, {9, "Segy2D"},     {10, "Segy3D"}};
  for (const auto& [code, name] : known) {
    auto type = geometry_type_from_code(code);
    ASSERT_TRUE(type) << code;
    EXPECT_EQ(wuv::text::to_readable(*type), name);
  }
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core::geometry=error");
  for (std::int64_t code : {-1L, 11L, 256L, 65542L}) {
    auto type = geometry_type_from_code(code);
    ASSERT_FALSE(type) << code;
    EXPECT_EQ(type.error().display(), fmt::format("Invalid enum value {}", code));
  }
  const std::string target = "ERROR wuv_database::core::geometry: ";
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                target + "Invalid geometry type found: -1 value=-1",
                target + "Invalid geometry type found: 11 value=11",
                target + "Invalid geometry type found: 256 value=256",
                target + "Invalid geometry type found: 65542 value=65542"}));
  EXPECT_TRUE(
      geometry_type_from_code(11).error().root_is<wuv_geometry::enums::InvalidEnumValueError>());
}

// ---- Against the migrated schema -------------------------------------------------------------

using wuv_database_core::sql_value::Row;

class GeometryStatementsOnSchema : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
  }

  std::vector<Row> load(const Fragment& statement) { return testing::load(*c, statement); }

  std::vector<records::DbGeometry> records_of(const Fragment& statement) {
    std::vector<records::DbGeometry> out;
    for (const Row& row : load(statement)) {
      auto record = read_record(row);
      if (!record) throw std::runtime_error(record.error().full());
      out.push_back(std::move(*record));
    }
    return out;
  }

  std::vector<std::int64_t> geometry_ids(const Fragment& statement) {
    std::vector<std::int64_t> out;
    for (const auto& r : records_of(statement)) out.push_back(r.geom.id);
    return out;
  }

  void run(const std::string& sql) {
    if (auto done = c->execute_raw(sql); !done)
      throw std::runtime_error(sql + ": " + done.error().full());
  }

  // Feature class 10 (s-grids, owned by user 3, with a reference system) and 11 (voxets, owned
  // by the administrator, no reference system, visible to user 3 through group 2).
  // Geometries: 100 main s-grid with texture, its parts 101 (versions 1 and 2 of 100) and 102
  // (version 1 only); 103 main voxet of class 11; 104 a tin of class 10; level of detail
  // 100 -> 104; node links to 100 and 103. Split faces of 100 at versions 1 and 2.
  void seed() {
    for (const auto& [id, name] : {std::pair{3, "alice"}, std::pair{4, "pool"}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 4)",
          {i32(id), SqlValue{std::string(name)},
           SqlValue{wuv_database_core::sql_value::Bytes{'h', 'x'}}}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (2, 'geo', 4)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (3, 2)");
    run("INSERT INTO srs (id, name, proj4_param, code_type, code_name) VALUES "
        "(900, 'local', NULL, 'LOCAL', '900')");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, srs, coordinatesystem_id, "
        "tags, crs_code_type, crs_code_name) VALUES (10, 'grids', 6, 3, 900, 1, 773, 'EPSG', "
        "'1'), (11, 'voxets', 4, 1, NULL, 1, 0, 'EPSG', '2')");
    run("INSERT INTO bounding_boxes (id, o1, w3) VALUES (1, 0.5, 2.0), (2, 0, 0), (3, 0, 0), "
        "(4, 0, 0), (5, 0, 0)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class, origin_u, "
        "next_point_index) VALUES (100, 'grid', 6, 1, 10, 1.5, 7), (101, 'part a', 6, 2, 10, 0, "
        "NULL), (102, 'part b', 6, 3, 10, 0, NULL), (103, 'vox', 4, 4, 11, 0, NULL), (104, "
        "'tin', 1, 5, 10, 0, NULL)");
    run("INSERT INTO textures (id, geom_id, tex_tile_size, original_file_name, tex_tile) VALUES "
        "(1, 100, 64, 'map.png', 'tex/100')");
    run("INSERT INTO commits (id, commit_message) VALUES (1, 'first')");
    run("INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 100, 1), (2, 100, 1)");
    run("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) VALUES "
        "(101, 100, 1), (101, 100, 2), (102, 100, 1)");
    run("INSERT INTO level_of_details (parent, child) VALUES (100, 104)");
    run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, sibling_rank) "
        "VALUES (1, 100, 1, 0, 1, 0), (2, 103, 1, 0, 1, 1)");
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 11, 2, NULL, 2)");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(200, 'm_subfeature_kind', 3, 10)");
    run("INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
        "VALUES (200, 101, '\"top\"', 2), (200, 102, '\"base\"', 1)");
    run("INSERT INTO split_faces (id, name, sided, geometry_id, geom_version_id, lower_bound, "
        "upper_bound) VALUES (1, 'f1', 1, 100, 1, 0, 3), (2, NULL, 0, 100, 2, 1, 2)");
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(GeometryStatementsOnSchema, EveryStatementRuns) {
  seed();
  for (const Case& k : cases()) {
    auto rendered = sql::render(k.statement, c->dialect());
    ASSERT_TRUE(rendered) << k.name;
    if (rendered->sql.starts_with("UPDATE")) {
      auto changed = c->execute(*rendered);
      EXPECT_TRUE(changed && *changed == 1) << k.name;
      continue;
    }
    if (!rendered->sql.starts_with("SELECT")) continue; // pieces, run inside statements
    auto rows = c->load(*rendered);
    EXPECT_TRUE(rows) << k.name << ": " << rows.error().full();
  }
  EXPECT_NO_THROW(load(sql::select(grid_geometry_select_list())
                           .from(sql::table(wuv_database::schema::table_def("grid_geometries")))));
  EXPECT_NO_THROW(load(sql::select(grid_point_select_list())
                           .from(sql::table(wuv_database::schema::table_def("grid_points")))));
}

TEST_P(GeometryStatementsOnSchema, RecordReadsEveryField) {
  seed();
  const auto found = records_of(record_by_id(100));
  ASSERT_EQ(found.size(), 1U);
  const std::string text = wuv::text::to_readable(found[0]);
  // The timestamps vary; everything else is fixed by the seed.
  const auto cut = [](std::string s, std::string_view from, std::string_view to) {
    const auto a = s.find(from);
    const auto b = s.find(to, a);
    return s.substr(0, a) + s.substr(b);
  };
  EXPECT_EQ(cut(text, "created_at", "bbox: 1"),
            "DbGeometry { geom: InternalGeometry { id: 100, name: \"grid\", geometry_type: SGrid, "
            "bbox: 1, origin_u: 1.5, origin_v: 0.0, origin_w: 0.0, feature_class: 10, "
            "next_point_index: Some(7), subgeometry_of: None }, feature_class: "
            "FeatureClassDescription { id: 10, name: \"grids\", geometry_type: SGrid, owner: "
            "UserLibraryRemote { id: 3, username: \"alice\", password: \"xxx\", access_level: "
            "Modeler }, srs: Some(SRS { id: 900, name: \"local\", proj4_param: None, code_type: "
            "\"LOCAL\", code_name: \"900\" }), coordinatesystem: " +
                wuv::text::to_readable(found[0].feature_class.coordinatesystem) +
                ", tags: FeatureClassTags([SHPCollection, TexturedGeometry]), is_protected: "
                "false, crs_code_type: \"EPSG\", crs_code_name: \"1\" }, bbox: BoundingBox { id: "
                "1, o1: 0.5, o2: 0.0, o3: 0.0, u1: 0.0, u2: 0.0, u3: 0.0, v1: 0.0, v2: 0.0, v3: "
                "0.0, w1: 0.0, w2: 0.0, w3: 2.0 }, texture: Some(Texture { id: 1, geom_id: 100, "
                "tex_tile_size: 64, original_file_name: \"map.png\", tex_tile: \"tex/100\" }) }");
  EXPECT_EQ(found[0].feature_class.owner.password, "hx");
  const auto voxet = records_of(record_by_id(103));
  ASSERT_EQ(voxet.size(), 1U);
  EXPECT_FALSE(voxet[0].feature_class.srs);
  EXPECT_FALSE(voxet[0].texture);
}

TEST_P(GeometryStatementsOnSchema, IssuersSelectTheirGeometries) {
  seed();
  struct Expect {
    std::string name;
    Fragment statement;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Expect> expectations = {
      {"main of class 10", records_of_feature_class(10), {100, 104}},
      // 101 appears once per subgeometry_versions row.
      {"parts", subgeometry_records(100, std::nullopt), {101, 101, 102}},
      {"parts at version 1", subgeometry_records(100, 1), {101, 102}},
      {"newest version and the geometry", record_with_subgeometries(100), {101, 100}},
      {"level of detail", level_of_detail_children(100), {104}},
      {"linked of class 10", linked_records_of_feature_classes({10}, {100, 101, 104}), {100}},
      {"linked of no class", linked_records_of_feature_classes({}, {100, 103}), {}},
      {"by ids", records_by_ids({103, 104}), {103, 104}},
      {"all main", all_main_records(), {100, 103, 104}},
      {"main grids", main_grid_records(), {100, 103}},
      {"by boxes", records_by_bounding_boxes({5, 1}), {100, 104}},
  };
  for (const auto& e : expectations) {
    auto ids = geometry_ids(e.statement);
    if (e.name != "newest version and the geometry" && e.name != "by boxes") {
      std::ranges::sort(ids);
    }
    EXPECT_EQ(ids, e.ids) << e.name;
  }
}

TEST_P(GeometryStatementsOnSchema, ChunkedLoadAppendsTheRecordsOfEveryChunk) {
  seed();
  std::vector<Key> ids(901);
  std::iota(ids.begin(), ids.end(), 0); // 0 … 900: the seeded 100 … 104 all in the first chunk
  ids.back() = 103;                     // and one in the second
  auto loaded = chunks::load_in_chunks(
      std::span<const Key>(ids),
      [&](std::span<const Key> chunk) -> wuv::Result<std::vector<std::int64_t>> {
        return geometry_ids(records_by_ids({chunk.begin(), chunk.end()}));
      });
  ASSERT_TRUE(loaded);
  std::ranges::sort(loaded->begin(), loaded->begin() + 6); // the first chunk, unordered
  EXPECT_EQ(*loaded, (std::vector<std::int64_t>{100, 101, 101, 102, 103, 104, 103}));
}

TEST_P(GeometryStatementsOnSchema, VisibleIdsFollowRightsOwnershipAndGroups) {
  seed();
  const auto ids_for = [&](UserId user) {
    std::vector<std::int64_t> out;
    for (const Row& row : load(visible_main_geometry_ids(user)))
      out.push_back(wuv_database_core::sql_value::int_at(row, 0).value());
    std::ranges::sort(out);
    return out;
  };
  // Alice owns class 10 and sees class 11 through group 2; never the parts 101 and 102.
  EXPECT_EQ(ids_for(3), (std::vector<std::int64_t>{100, 103, 104}));
  // A second qualifying right on class 11 yields its geometry still once.
  run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
      "(2, 11, NULL, 3, 4)");
  EXPECT_EQ(ids_for(3), (std::vector<std::int64_t>{100, 103, 104}));
  // The administrator owns class 11 only.
  EXPECT_EQ(ids_for(1), (std::vector<std::int64_t>{103}));
  EXPECT_EQ(ids_for(77), (std::vector<std::int64_t>{}));
  // A right of level BlackList grants nothing.
  run("UPDATE fc_rights SET access_level = 1");
  EXPECT_EQ(ids_for(3), (std::vector<std::int64_t>{100, 104}));
  // Class 12 is owned by user 4, whom group 2 (alice's) stands for.
  run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
      "crs_code_type, crs_code_name) VALUES (12, 'pooled', 1, 4, 1, 'EPSG', '3')");
  run("INSERT INTO bounding_boxes (id) VALUES (6)");
  run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
      "(105, 'pooled', 1, 6, 12)");
  EXPECT_EQ(ids_for(3), (std::vector<std::int64_t>{100, 104, 105}));
}

TEST_P(GeometryStatementsOnSchema, SubfeatureKindsAtTheNewestVersionOnly) {
  seed();
  std::vector<std::pair<std::int64_t, std::string>> pairs;
  for (const Row& row : load(subfeature_kind_values({100, 103}))) {
    pairs.emplace_back(wuv_database_core::sql_value::int_at(row, 0).value(),
                       wuv_database_core::sql_value::text_at(row, 1).value());
  }
  // 102 is recorded only at version 1, older than 100's newest version 2.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::int64_t, std::string>>{{100, "\"top\""}}));
}

TEST_P(GeometryStatementsOnSchema, SplitFacesOfOneVersion) {
  seed();
  std::vector<records::SplitFace> faces;
  for (const Row& row : load(split_faces_of_version(100, 2))) {
    faces.push_back(read_split_face(row).value());
  }
  EXPECT_EQ(faces, (std::vector<records::SplitFace>{{2, std::nullopt, false, 100, 2, 1, 2}}));
}

TEST_P(GeometryStatementsOnSchema, UnknownStoredGeometryTypeFailsTheRow) {
  seed();
  run("UPDATE geometries SET geometry_type = 11 WHERE id = 104");
  const auto rows = load(record_by_id(104));
  ASSERT_EQ(rows.size(), 1U);
  auto record = read_record(rows[0]);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().display(), "Invalid enum value 11");
}

WUV_INSTANTIATE_BACKEND_TESTS(GeometryStatementsOnSchema);

} // namespace
} // namespace wuv_database::statements::geometries
