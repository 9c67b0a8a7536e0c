#include "wuv_database/helper/inserts.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_geometry/spatial_selection.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::helper::inserts {
namespace {

using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::DbError;
using wuv_database_core::sql_value::DbErrorKind;
using wuv_database_core::sql_value::SqlValue;
namespace sv = wuv_database_core::sql_value;

struct TextCase {
  std::string name;
  InsertQuery query;
  std::string notation;
  std::vector<SqlValue> binds;
};

class InsertNotation : public ::testing::TestWithParam<TextCase> {};

TEST_P(InsertNotation, WritesTheStatementOfTheTable) {
  const TextCase& c = GetParam();
  testing::expect_statement(wuv_database_core::sql::render(c.query, Dialect::Notation), c.notation,
                            c.binds, false);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, InsertNotation,
    ::testing::Values(
        TextCase{"SrsInsertsProj4LastButReturnsItThird",
                 insert_query(NewSrs{"n", "EPSG", "4326", std::nullopt}),
                 "INSERT INTO srs (name, code_type, code_name, proj4_param) VALUES (?, ?, ?, DEFAULT) "
                 "RETURNING srs.id, srs.name, srs.proj4_param, srs.code_type, srs.code_name "
                 "INTO :out0, :out1, :out2, :out3, :out4",
                 {std::string("n"), std::string("EPSG"), std::string("4326")}},
        TextCase{"LevelOfDetailReturnsOnlyItsKeys", insert_query(NewLevelOfDetail{4, 5}),
                 "INSERT INTO level_of_details (parent, child) VALUES (?, ?) RETURNING "
                 "level_of_details.parent, level_of_details.child INTO :out0, :out1",
                 {std::int64_t{4}, std::int64_t{5}}},
        TextCase{"AllAbsentKeepsEveryColumnAndTheReturning", insert_query(NewCommit{}),
                 "INSERT INTO commits (commit_message, created_at, committed_by) VALUES (DEFAULT, "
                 "DEFAULT, DEFAULT) RETURNING commits.id, commits.commit_message, commits.created_at, "
                 "commits.committed_by INTO :out0, :out1, :out2, :out3",
                 {}},
        TextCase{"FlagsBindAsNumbers",
                 insert_query(NewColormap{"m", 0.5f, std::nullopt, 1.0f, std::nullopt, 2, true, 1}),
                 "INSERT INTO colormaps (name, nodata_color_red, nodata_color_green, nodata_color_blue, "
                 "regex, access_level, nodata_is_transparent, map_type) VALUES (?, ?, DEFAULT, ?, DEFAULT, "
                 "?, ?, ?) RETURNING colormaps.id, colormaps.name, colormaps.nodata_color_red, "
                 "colormaps.nodata_color_green, colormaps.nodata_color_blue, colormaps.regex, "
                 "colormaps.access_level, colormaps.nodata_is_transparent, colormaps.map_type, "
                 "colormaps.updated_at INTO :out0, :out1, :out2, :out3, :out4, :out5, :out6, :out7, "
                 ":out8, :out9",
                 {std::string("m"), 0.5f, 1.0f, std::int16_t{2}, std::int16_t{1}, std::int16_t{1}}},
        TextCase{"ColormapConstraintEndsAfterItsValues",
                 insert_query(NewColormapConstraint{7, "t", std::nullopt, 3, "v", std::nullopt, std::nullopt,
                                                    std::nullopt, "hex", "l", std::nullopt}),
                 "INSERT INTO colormap_constraints (colormap_id, constraint_table_name, "
                 "constraint_schema_name, constraint_url, value_column, color_r_column, color_g_column, "
                 "color_b_column, color_hex_column, label_column, order_column) VALUES (?, ?, DEFAULT, ?, "
                 "?, DEFAULT, DEFAULT, DEFAULT, ?, ?, DEFAULT)",
                 {std::int64_t{7}, std::string("t"), std::int32_t{3}, std::string("v"), std::string("hex"),
                  std::string("l")}},
        TextCase{"ScaleConstraintNamesTheUrlLast",
                 insert_query(NewDynamicColorScaleConstraint{9, "t", "s", "v", {}, {}, {}, {}, {}, "l", "o", 3}),
                 "INSERT INTO dynamic_color_scale_constraints (dyncs_id, constraint_table_name, "
                 "constraint_schema_name, value_column, color_r_column, color_g_column, color_b_column, "
                 "color_a_column, color_hex_column, label_column, order_column, constraint_url) VALUES "
                 "(?, ?, ?, ?, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, ?, ?, ?)",
                 {std::int64_t{9}, std::string("t"), std::string("s"), std::string("v"), std::string("l"),
                  std::string("o"), std::int32_t{3}}}),
    [](const auto& info) { return info.param.name; });

TEST(InsertNotationEnds, OutputPlaceholdersFollowTheReturnedColumns) {
  auto scales = wuv_database_core::sql::render(insert_query(NewDynamicColorScale{}), Dialect::Notation);
  ASSERT_TRUE(scales);
  EXPECT_THAT(scales->sql, ::testing::EndsWith(":out9, :out10"));
  auto boxes = wuv_database_core::sql::render(insert_query(NewBoundingBox{}), Dialect::Notation);
  ASSERT_TRUE(boxes);
  EXPECT_THAT(boxes->sql, ::testing::EndsWith(":out11, :out12"));
}

// A geometry's first version and a bounding box, as the geometry creation and the box helper
// send them: every value bound, the whole row returned, never cached (each place could be
// DEFAULT).
TEST(InsertNotationOfGeometryRows, FirstVersionAndBoundingBox) {
  const wuv::Timestamp now{1'700'000'000, 0};
  struct Case {
    std::string name;
    InsertQuery query;
    std::string notation;
    std::vector<SqlValue> binds;
  };
  std::vector<SqlValue> zeros(12, SqlValue{0.0});
  const Case cases[] = {
      {"Version", insert_query(NewVersion{now, 12, 3}),
       "INSERT INTO versions (created_at, geometry_id, commit_id) VALUES (?, ?, ?) RETURNING versions.id, "
       "versions.created_at, versions.geometry_id, versions.commit_id INTO :out0, :out1, :out2, :out3",
       {now, std::int64_t{12}, std::int64_t{3}}},
      {"VersionWithoutCommit", insert_query(NewVersion{now, 12, std::nullopt}),
       "INSERT INTO versions (created_at, geometry_id, commit_id) VALUES (?, ?, DEFAULT) RETURNING versions.id, "
       "versions.created_at, versions.geometry_id, versions.commit_id INTO :out0, :out1, :out2, :out3",
       {now, std::int64_t{12}}},
      {"TwelveZeros", insert_query(NewBoundingBox{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "INSERT INTO bounding_boxes (o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3) VALUES (?, ?, ?, ?, ?, ?, ?, "
       "?, ?, ?, ?, ?) RETURNING bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
       "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, bounding_boxes.v2, "
       "bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, bounding_boxes.w3 INTO :out0, :out1, :out2, "
       ":out3, :out4, :out5, :out6, :out7, :out8, :out9, :out10, :out11, :out12",
       zeros},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::expect_statement(wuv_database_core::sql::render(k.query, Dialect::Notation), k.notation,
                              k.binds, false);
  }
}

TEST(InsertSecrets, AWebUsersSecretNeverReachesTheLog) {
  auto statement = wuv_database_core::sql::render(
      insert_query(NewWebUser{"w", sv::Bytes{1, 2}, 1, 1, std::nullopt}), Dialect::Sqlite);
  ASSERT_TRUE(statement);
  EXPECT_EQ(sv::binds_text(statement->binds), "[\"w\", \"***\", 1, 1]");
}

// ---- Execution on the migrated schema -----------------------------------------------------

class InsertExecution : public testing::MigratedBackendTest {};

TEST_P(InsertExecution, ACommitComesBackWithItsKeyAndCreationTime) {
  auto c = migrated_connection();
  const wuv::Timestamp before{
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count() -
          300,
      0};
  auto first = insert(c, NewCommit{"first", std::nullopt, 1});
  ASSERT_TRUE(first) << first.error().display();
  auto second = insert(c, NewCommit{"second", std::nullopt, std::nullopt});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*sv::int_at(*second, 0), *sv::int_at(*first, 0) + 1);
  EXPECT_EQ(*sv::text_at(*first, 1), "first");
  auto created = sv::timestamp_at(*first, 2);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_GT(*created, before);
  EXPECT_EQ(*sv::opt_int_at(*second, 3), std::nullopt);
}

TEST_P(InsertExecution, AbsentValuesTakeTheColumnDefaults) {
  auto c = migrated_connection();
  // Every value absent: SQLite writes DEFAULT VALUES, PostgreSQL DEFAULT in each place.
  auto box = insert(c, NewBoundingBox{});
  ASSERT_TRUE(box) << box.error().display();
  EXPECT_GT(*sv::int_at(*box, 0), 0);
  for (std::size_t i = 1; i <= 12; ++i) EXPECT_EQ(*sv::double_at(*box, i), 0.0) << i;

  auto map = insert(c, NewColormap{"m", 0.25f, 0.5f, 1.0f, "re", 1, std::nullopt, std::nullopt});
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(*sv::double_at(*map, 2), 0.25);
  EXPECT_EQ(*sv::int_at(*map, 7), 0); // nodata_is_transparent
  EXPECT_EQ(*sv::int_at(*map, 8), 0); // map_type
  EXPECT_TRUE(sv::timestamp_at(*map, 9)) << "updated_at is filled by the database";
}

TEST_P(InsertExecution, GeneratedKeysFollowTheSeededRows) {
  auto c = migrated_connection();
  auto group = insert(c, NewGroup{"geologists", 1});
  ASSERT_TRUE(group) << group.error().display();
  EXPECT_EQ(group->values, (std::vector<SqlValue>{std::int64_t{2}, std::string("geologists"), std::int64_t{1}}));
}

TEST_P(InsertExecution, ConstraintRowsNeedNoRowBack) {
  auto c = migrated_connection();
  auto map = insert(c, NewColormap{"m", 0.f, 0.f, 0.f, "re", 1, false, 2});
  ASSERT_TRUE(map) << map.error().display();
  auto url = c.load_one(*wuv_database_core::sql::render(
      wuv_database_core::sql::insert_into(schema::table_def("constrained_urls"))
          .required("url", sv::Bind{std::string("sqlite:///x.db")})
          .required("database_type", sv::Bind{std::int64_t{2}})
          .returning_row(),
      c.dialect()));
  ASSERT_TRUE(url) << url.error().display();
  NewColormapConstraint constraint{*sv::int_at(*map, 0), "colors", std::nullopt,
                                   static_cast<std::int32_t>(*sv::int_at(*url, 0)), "value", std::nullopt,
                                   std::nullopt, std::nullopt, "hex", "label", std::nullopt};
  ASSERT_TRUE(insert(c, constraint));
  // The same colour map again violates its key: the database's error comes back unchanged.
  auto again = insert(c, constraint);
  ASSERT_FALSE(again);
  ASSERT_NE(again.error().root_as<DbError>(), nullptr);
  EXPECT_EQ(again.error().root_as<DbError>()->kind, DbErrorKind::UniqueViolation);
}

TEST_P(InsertExecution, AMissingRequiredColumnIsRefusedByTheDatabase) {
  auto c = migrated_connection();
  auto group = insert(c, NewGroup{std::nullopt, 1});
  ASSERT_FALSE(group);
  ASSERT_NE(group.error().root_as<DbError>(), nullptr);
  EXPECT_EQ(group.error().root_as<DbError>()->kind, DbErrorKind::NotNullViolation);
}

WUV_INSTANTIATE_BACKEND_TESTS(InsertExecution);

} // namespace
} // namespace wuv_database::helper::inserts

namespace wuv_database::helper::inserts {
namespace {

std::string bind_texts(const wuv_database_core::sql::InsertQuery& query) {
  const auto rendered = wuv_database_core::sql::render(query, Dialect::Notation);
  EXPECT_TRUE(rendered) << rendered.error().full();
  return rendered ? wuv_database_core::sql_value::binds_text(rendered->binds) : std::string();
}

// The log forms show what a bound code or JSON text stands for; the database gets the code and
// the text.
TEST(InsertLogForms, WebAccessLevelsAndSpatialFiltersShowWhatTheyHold) {
  NewDynamicColorScale scale;
  scale.access_level = std::int16_t{2};
  EXPECT_NE(bind_texts(insert_query(scale)).find("Private"), std::string::npos);
  NewColormap colormap;
  colormap.access_level = std::int16_t{1};
  EXPECT_NE(bind_texts(insert_query(colormap)).find("Partner"), std::string::npos);

  const wuv_geometry::spatial_selection::SpatialFilter take_all{
      wuv_geometry::spatial_selection::selection::TakeAll{},
      {wuv_geometryhelper::types::srs_params::Current{}, std::nullopt},
      wuv_geometry::spatial_selection::LoadThreshold::Intersected,
      std::nullopt,
      false};
  NewQueryFilter filter;
  filter.spatial_filter = wuv_geometry::spatial_selection::to_json(take_all);
  const std::string shown = bind_texts(insert_query(filter));
  EXPECT_NE(shown.find("JsonWrapper(SpatialFilter {"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("{\"selection\""), std::string::npos) << shown;
  // A text that reads as no filter is shown as it is.
  filter.spatial_filter = "not json";
  EXPECT_NE(bind_texts(insert_query(filter)).find("not json"), std::string::npos);
}

} // namespace
} // namespace wuv_database::helper::inserts
