#include "wuv_database/statements/select_lists.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::statements::select_lists {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}
Fragment tab(std::string_view table) { return sql::table(schema::table_def(table)); }

Fragment geometry_source() {
  return sql::left_outer_join(tab("geometries"), tab("subgeometry_versions"),
                              sql::eq(col("geometries", "id"),
                                      col("subgeometry_versions", "subgeometry_id")));
}

Fragment feature_class_source() {
  return sql::inner_join(
      sql::left_outer_join(
          sql::inner_join(tab("feature_classes"), tab("users"),
                          sql::eq(col("feature_classes", "owner"), col("users", "id"))),
          tab("srs"), sql::eq(col("feature_classes", "srs"), col("srs", "id"))),
      tab("coordinate_system_descriptions"),
      sql::eq(col("feature_classes", "coordinatesystem_id"),
              col("coordinate_system_descriptions", "id")));
}

struct ListCase {
  std::string name;
  Fragment list;
  std::size_t columns;
  std::string notation;
};

void PrintTo(const ListCase& k, std::ostream* os) { *os << k.name; }

std::vector<ListCase> list_cases() {
  return {
      {"Versions", version_select_list(), kVersionColumns,
       "versions.id, versions.created_at, versions.geometry_id, versions.commit_id"},
      {"Textures", texture_select_list(), kTextureColumns,
       "textures.id, textures.geom_id, textures.tex_tile_size, textures.original_file_name, "
       "textures.tex_tile"},
      {"BoundingBoxes", bounding_box_select_list(), kBoundingBoxColumns,
       "bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
       "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
       "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, "
       "bounding_boxes.w3"},
      {"Geometries", geometry_select_list(), kGeometryColumns,
       "geometries.id, geometries.name, geometries.geometry_type, geometries.created_at, "
       "geometries.updated_at, geometries.bbox, geometries.origin_u, geometries.origin_v, "
       "geometries.origin_w, geometries.feature_class, geometries.next_point_index, "
       "subgeometry_versions.parent_geometry_id"},
      {"FeatureClasses", feature_class_select_list(), kFeatureClassColumns,
       "feature_classes.id, feature_classes.name, feature_classes.geometry_type, users.id, "
       "users.username, users.password, users.access_level, srs.id, srs.name, srs.proj4_param, "
       "srs.code_type, srs.code_name, coordinate_system_descriptions.id, "
       "coordinate_system_descriptions.name, coordinate_system_descriptions.c1_label, "
       "coordinate_system_descriptions.c1_reversed, coordinate_system_descriptions.c1_unit, "
       "coordinate_system_descriptions.c2_label, coordinate_system_descriptions.c2_reversed, "
       "coordinate_system_descriptions.c2_unit, coordinate_system_descriptions.c3_label, "
       "coordinate_system_descriptions.c3_reversed, coordinate_system_descriptions.c3_unit, "
       "coordinate_system_descriptions.srs_type, coordinate_system_descriptions.temporal_z_axis, "
       "feature_classes.tags, feature_classes.is_protected, feature_classes.crs_code_type, "
       "feature_classes.crs_code_name"},
  };
}

class SelectListText : public ::testing::TestWithParam<ListCase> {};

TEST_P(SelectListText, RendersEveryColumnQualifiedWithoutBindsAndStaysCacheable) {
  const ListCase& k = GetParam();
  auto rendered = sql::render(k.list, Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(rendered->sql, k.notation);
  EXPECT_TRUE(rendered->binds.empty());
  EXPECT_TRUE(rendered->cacheable);
  // One ", " between consecutive columns.
  std::size_t separators = 0;
  for (std::size_t at = rendered->sql.find(", "); at != std::string::npos;
       at = rendered->sql.find(", ", at + 2)) {
    ++separators;
  }
  EXPECT_EQ(separators + 1, k.columns);
}

INSTANTIATE_TEST_SUITE_P(Lists, SelectListText, ::testing::ValuesIn(list_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SelectListText, OracleQuotesAndUpperCasesEachTableAndColumn) {
  auto rendered = sql::render(version_select_list(), Dialect::Oracle);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(rendered->sql,
            R"("VERSIONS"."ID", "VERSIONS"."CREATED_AT", "VERSIONS"."GEOMETRY_ID", )"
            R"("VERSIONS"."COMMIT_ID")");
}

TEST(SelectListReaders, NullInARequiredColumnFailsTheRow) {
  const Row row{{std::int64_t{1}, sv::Null{sv::SqlType::Timestamp}, std::int64_t{2},
                 std::int64_t{3}}};
  EXPECT_FALSE(read_version(row));
  const Row short_row{{std::int64_t{1}}};
  EXPECT_FALSE(read_texture(short_row));
}

TEST(SelectListReaders, TagCodesReadFromTheLowestByteUpToTheFirstZero) {
  EXPECT_EQ(tags_from_code(0)->tags, std::vector<records::FeatureClassTag>{});
  EXPECT_EQ(tags_from_code(0x0503)->tags,
            (std::vector{records::FeatureClassTag::TexturedGeometry,
                         records::FeatureClassTag::SHPCollection}));
  EXPECT_FALSE(tags_from_code(0x07));
}

class SelectListsOnBackend : public testing::MigratedBackendTest {
protected:
  void run(sql::Fragment statement) {
    auto rendered = sql::render(statement, db_->dialect());
    ASSERT_TRUE(rendered) << rendered.error().full();
    auto done = db_->execute(*rendered);
    ASSERT_TRUE(done) << done.error().full();
  }
  std::vector<Row> load(const sql::SelectQuery& query) {
    auto rendered = sql::render(query, db_->dialect());
    EXPECT_TRUE(rendered) << rendered.error().full();
    if (!rendered) return {};
    auto rows = db_->load(*rendered);
    EXPECT_TRUE(rows) << rows.error().full();
    return rows ? *rows : std::vector<Row>{};
  }

  // A feature class without reference system, a box, a main geometry with a version and
  // texture, and a subgeometry of it.
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    db_.emplace(migrated_connection());
    using sql::raw_statement;
    using B = sv::Bind;
    run(raw_statement("INSERT INTO feature_classes (id, name, geometry_type, owner, srs, "
                      "is_protected, tags, coordinatesystem_id, crs_code_type, crs_code_name) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {B{std::int64_t{5}}, B{std::string("Faults")}, B{std::int16_t{1}},
                       B{std::int32_t{1}}, B{sv::Null{sv::SqlType::Integer}}, B{std::int16_t{1}},
                       B{std::int16_t{3}}, B{std::int32_t{2}}, B{std::string("EPSG")},
                       B{std::string("4326")}}));
    run(raw_statement("INSERT INTO bounding_boxes (id, o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, "
                      "w2, w3) VALUES (?, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5)",
                      {B{std::int64_t{7}}}));
    for (const auto& [id, next] : {std::pair{std::int64_t{10}, std::optional<std::int64_t>()},
                                   std::pair{std::int64_t{11}, std::optional<std::int64_t>(42)}}) {
      run(raw_statement(
          "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class, origin_u, "
          "next_point_index) VALUES (?, ?, 1, 7, 5, 0.5, ?)",
          {B{id}, B{fmt::format("g{}", id)},
           B{next ? sv::SqlValue{*next} : sv::SqlValue{sv::Null{sv::SqlType::BigInt}}}}));
    }
    run(raw_statement("INSERT INTO commits (id, commit_message) VALUES (1, 'c')", {}));
    run(raw_statement("INSERT INTO versions (id, geometry_id, commit_id) VALUES (20, 10, 1)", {}));
    run(raw_statement("INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, "
                      "version) VALUES (11, 10, 20)",
                      {}));
    run(raw_statement("INSERT INTO textures (id, geom_id, tex_tile_size, original_file_name, "
                      "tex_tile) VALUES (30, 10, 2048, 'a.png', 'tex/30')",
                      {}));
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> db_;
};

TEST_P(SelectListsOnBackend, GeometriesReadMainAndSubgeometries) {
  const auto rows = load(sql::select(geometry_select_list())
                             .from(geometry_source())
                             .order_by(col("geometries", "id"), sql::Order::Ascending));
  ASSERT_EQ(rows.size(), 2U);
  auto main = read_internal_geometry(rows[0]);
  ASSERT_TRUE(main) << main.error().full();
  EXPECT_EQ(main->id, 10);
  EXPECT_EQ(main->name, "g10");
  EXPECT_EQ(main->geometry_type, records::GeometryType::Tin);
  EXPECT_EQ(main->bbox, 7);
  EXPECT_EQ(main->origin_u, 0.5);
  EXPECT_EQ(main->feature_class, 5);
  EXPECT_EQ(main->next_point_index, std::nullopt);
  EXPECT_EQ(main->subgeometry_of, std::nullopt);
  auto sub = read_internal_geometry(rows[1]);
  ASSERT_TRUE(sub) << sub.error().full();
  EXPECT_EQ(sub->next_point_index, 42);
  EXPECT_EQ(sub->subgeometry_of, 10);
}

TEST_P(SelectListsOnBackend, FeatureClassWithoutReferenceSystemKeepsItsCoordinateSystem) {
  const auto rows = load(sql::select(feature_class_select_list())
                             .from(feature_class_source())
                             .where(sql::eq(col("feature_classes", "id"), std::int64_t{5})));
  ASSERT_EQ(rows.size(), 1U);
  auto fc = read_feature_class_description(rows[0]);
  ASSERT_TRUE(fc) << fc.error().full();
  EXPECT_EQ(fc->name, "Faults");
  EXPECT_EQ(fc->owner.id, 1);
  EXPECT_EQ(fc->owner.username, "admin");
  EXPECT_EQ(fc->owner.access_level, records::AccessLevel::Admin);
  EXPECT_EQ(fc->srs, std::nullopt);
  EXPECT_EQ(fc->coordinatesystem.id, 2);
  EXPECT_EQ(fc->coordinatesystem.c3_unit, "ms");
  EXPECT_TRUE(fc->coordinatesystem.temporal_z_axis);
  EXPECT_EQ(fc->tags.tags, std::vector{records::FeatureClassTag::TexturedGeometry});
  EXPECT_TRUE(fc->is_protected);
  EXPECT_EQ(fc->crs_code_type, "EPSG");
  EXPECT_EQ(fc->crs_code_name, "4326");
}

TEST_P(SelectListsOnBackend, VersionsTexturesAndBoxesReadTheirRows) {
  const auto versions = load(sql::select(version_select_list()).from(tab("versions")));
  ASSERT_EQ(versions.size(), 1U);
  auto version = read_version(versions[0]);
  ASSERT_TRUE(version) << version.error().full();
  EXPECT_EQ(version->id, 20);
  EXPECT_EQ(version->geometry_id, 10);
  EXPECT_EQ(version->commit_id, 1);

  const auto textures = load(sql::select(texture_select_list()).from(tab("textures")));
  ASSERT_EQ(textures.size(), 1U);
  auto texture = read_texture(textures[0]);
  ASSERT_TRUE(texture) << texture.error().full();
  EXPECT_EQ(fmt::format("{}", wuv::dbg(*texture)),
            R"(Texture { id: 30, geom_id: 10, tex_tile_size: 2048, original_file_name: "a.png", )"
            R"(tex_tile: "tex/30" })");

  // The box list placed after another column: the reader starts where the list starts.
  const auto boxes = load(
      sql::select(sql::select_list({col("geometries", "id"), bounding_box_select_list()}))
          .from(sql::inner_join(tab("geometries"), tab("bounding_boxes"),
                                sql::eq(col("geometries", "bbox"), col("bounding_boxes", "id"))))
          .where(sql::eq(col("geometries", "id"), std::int64_t{10})));
  ASSERT_EQ(boxes.size(), 1U);
  auto box = read_bounding_box(boxes[0], 1);
  ASSERT_TRUE(box) << box.error().full();
  EXPECT_EQ(*box, (records::BoundingBox{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5}));
}

WUV_INSTANTIATE_BACKEND_TESTS(SelectListsOnBackend);

} // namespace
} // namespace wuv_database::statements::select_lists
