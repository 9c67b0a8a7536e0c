#include "wuv_database/statements/returning_inserts.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::statements::returning_inserts {
namespace {

namespace sv = wuv_database_core::sql_value;
using sv::SqlValue;

const wuv::Timestamp kNow{1'700'000'000, 123'456'000};

NewGeometry well(std::int64_t bbox, std::int64_t fc) {
  return NewGeometry{"well-1",    wuv_geometry::enums::GeometryType::SGrid, kNow, kNow, bbox, 1.5, -2.0, 3.25, fc,
                     std::nullopt};
}

TEST(GeometryInsert, NotationBindsAndCacheDecision) {
  auto statement = insert_geometry(well(5, 9), Dialect::Notation);
  ASSERT_TRUE(statement) << statement.error().display();
  EXPECT_EQ(statement->sql,
            "INSERT INTO geometries (name, geometry_type, created_at, updated_at, bbox, origin_u, origin_v, "
            "origin_w, feature_class, next_point_index) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING "
            "geometries.id, geometries.name, geometries.geometry_type, geometries.created_at, "
            "geometries.updated_at, geometries.bbox, geometries.origin_u, geometries.origin_v, "
            "geometries.origin_w, geometries.feature_class, geometries.next_point_index INTO :out0, :out1, "
            ":out2, :out3, :out4, :out5, :out6, :out7, :out8, :out9, :out10");
  std::vector<SqlValue> binds;
  for (const sv::Bind& b : statement->binds)
    binds.push_back(b.value);
  // The absent next point index is a bound null of type BigInt, never DEFAULT.
  EXPECT_EQ(binds, (std::vector<SqlValue>{std::string("well-1"), std::int16_t{6}, kNow, kNow, std::int64_t{5}, 1.5,
                                          -2.0, 3.25, std::int64_t{9}, sv::Null{sv::SqlType::BigInt}}));
  EXPECT_TRUE(statement->cacheable);
}

TEST(GeometryInsert, OracleNumbersInputsAndOutputsApart) {
  NewGeometry g = well(5, 9);
  g.next_point_index = 77;
  auto statement = insert_geometry(g, Dialect::Oracle);
  ASSERT_TRUE(statement) << statement.error().display();
  EXPECT_THAT(statement->sql, ::testing::HasSubstr("VALUES (:in0, :in1, :in2, :in3, :in4, :in5, :in6, :in7, :in8, "
                                                   ":in9) RETURNING \"GEOMETRIES\".\"ID\", "));
  EXPECT_THAT(statement->sql, ::testing::EndsWith("\"GEOMETRIES\".\"NEXT_POINT_INDEX\" INTO :out0, :out1, :out2, "
                                                  ":out3, :out4, :out5, :out6, :out7, :out8, :out9, :out10"));
  EXPECT_EQ(statement->binds.back().value, SqlValue{std::int64_t{77}});
}

// ---- Execution on the migrated schema -----------------------------------------------------

class GeometryInsertExecution : public testing::MigratedBackendTest {};

TEST_P(GeometryInsertExecution, TheStoredRowComesBackInListOrderAndItsVersionFollows) {
  auto c = migrated_connection();
  helper::test_rows::TestRows t(c, c.dialect() == Dialect::Postgres);
  const std::int64_t fc = t.feature_class(1, "wells");
  const std::int64_t box = t.box();
  auto statement = insert_geometry(well(box, fc), c.dialect());
  ASSERT_TRUE(statement) << statement.error().display();
  auto row = c.load_one(*statement);
  ASSERT_TRUE(row) << row.error().display();
  const std::int64_t id = *sv::int_at(*row, 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(*sv::text_at(*row, 1), "well-1");
  EXPECT_EQ(*sv::int_at(*row, 2), 6);
  EXPECT_EQ(*sv::timestamp_at(*row, 3), kNow);
  EXPECT_EQ(*sv::timestamp_at(*row, 4), kNow);
  EXPECT_EQ(*sv::int_at(*row, 5), box);
  EXPECT_EQ(*sv::double_at(*row, 6), 1.5);
  EXPECT_EQ(*sv::double_at(*row, 7), -2.0);
  EXPECT_EQ(*sv::double_at(*row, 8), 3.25);
  EXPECT_EQ(*sv::int_at(*row, 9), fc);
  EXPECT_EQ(*sv::opt_int_at(*row, 10), std::nullopt);

  auto commit = helper::inserts::insert(c, helper::inserts::NewCommit{"c", std::nullopt, 1});
  ASSERT_TRUE(commit) << commit.error().display();
  auto version = helper::inserts::insert(c, helper::inserts::NewVersion{kNow, id, *sv::int_at(*commit, 0)});
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*sv::int_at(*version, 2), id);

  // The same name in the same feature class is refused by the database.
  auto twice = c.load_one(*statement);
  ASSERT_FALSE(twice);
  ASSERT_NE(twice.error().root_as<sv::DbError>(), nullptr);
  EXPECT_EQ(twice.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
}

WUV_INSTANTIATE_BACKEND_TESTS(GeometryInsertExecution);

} // namespace
} // namespace wuv_database::statements::returning_inserts
