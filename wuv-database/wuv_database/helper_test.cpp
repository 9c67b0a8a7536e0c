#include "wuv_database/helper.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::helper {
namespace {

using wuv_database_core::sql_value::Dialect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

BoundingBox one_to_twelve() { return BoundingBox{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}; }

// The twelve values of a box, in the order they are stored.
double* slot(BoundingBox& b, int i) {
  double* parts[] = {&b.o.x, &b.o.y, &b.o.z, &b.u.u, &b.u.v, &b.u.w,
                     &b.v.u, &b.v.v, &b.v.w, &b.w.u, &b.w.v, &b.w.w};
  return parts[i];
}

TEST(NewBoundingBox, TakesOriginThenEdgeVectorsInOrder) {
  auto row = to_new_bounding_box(one_to_twelve());
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (NewBoundingBox{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(NewBoundingBox, RefusesNaNInEveryPositionAndPassesInfinity) {
  for (int i = 0; i < 12; ++i) {
    BoundingBox box = one_to_twelve();
    *slot(box, i) = kNaN;
    auto row = to_new_bounding_box(box);
    ASSERT_FALSE(row) << i;
    const auto* e = row.error().root_as<error::DatabaseError>();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::holds_alternative<error::NaNCoordinateInsert>(*e));
    EXPECT_EQ(row.error().display(), "Attempted to insert NaN Coordinate value into database.");

    *slot(box, i) = -kInf;
    EXPECT_TRUE(to_new_bounding_box(box)) << i;
  }
}

TEST(InsertBoxStatement, RendersPerDialect) {
  struct Case {
    Dialect dialect;
    const char* sql;
  };
  const Case cases[] = {
      {Dialect::Notation,
       "INSERT INTO bounding_boxes (o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3) VALUES (?, ?, ?, "
       "?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, "
       "bounding_boxes.o3, bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
       "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, bounding_boxes.w3"
       " INTO :out0, :out1, :out2, :out3, :out4, :out5, :out6, :out7, :out8, :out9, :out10, "
       ":out11, :out12"},
      {Dialect::Postgres,
       R"(INSERT INTO "bounding_boxes" ("o1", "o2", "o3", "u1", "u2", "u3", "v1", "v2", "v3", "w1", )"
       R"("w2", "w3") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING )"
       R"("bounding_boxes"."id", "bounding_boxes"."o1", "bounding_boxes"."o2", "bounding_boxes"."o3", )"
       R"("bounding_boxes"."u1", "bounding_boxes"."u2", "bounding_boxes"."u3", "bounding_boxes"."v1", )"
       R"("bounding_boxes"."v2", "bounding_boxes"."v3", "bounding_boxes"."w1", "bounding_boxes"."w2", )"
       R"("bounding_boxes"."w3")"},
  };
  const NewBoundingBox box{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const Case& c : cases) {
    auto s = detail::insert_box_statement(box, c.dialect);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sql, c.sql);
    ASSERT_EQ(s->binds.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
      EXPECT_EQ(s->binds[i].value, wuv_database_core::sql_value::SqlValue(double(i + 1)));
  }
}

class InsertBoxTest : public testing::MigratedBackendTest {};

TEST_P(InsertBoxTest, StoresTheTwelveValuesAndReturnsTheNewId) {
  auto c = migrated_connection();
  auto first = insert_from_geometry_bbox(one_to_twelve(), c);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, (BoundingBoxRow{first->id, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  auto second = insert_from_geometry_bbox(one_to_twelve(), c);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);

  // What a later read finds is what the insert returned.
  auto stored = c.load_one(statement(
      "SELECT id, o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3 FROM bounding_boxes WHERE id = $1",
      {first->id}));
  ASSERT_TRUE(stored);
  auto read = detail::bounding_box_row_at(*stored, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *first);
  EXPECT_EQ(to_bounding_box(*read), one_to_twelve());
}

TEST_P(InsertBoxTest, StoresInfiniteValues) {
  auto c = migrated_connection();
  BoundingBox box = one_to_twelve();
  box.o.x = kInf;
  box.w.w = -kInf;
  auto row = insert_from_geometry_bbox(box, c);
  ASSERT_TRUE(row) << row.error().full();
  EXPECT_EQ(row->o1, kInf);
  EXPECT_EQ(row->w3, -kInf);
}

TEST_P(InsertBoxTest, NaNSendsNothing) {
  auto c = migrated_connection();
  const auto before = count(c, "bounding_boxes");
  BoundingBox box = one_to_twelve();
  box.w.w = kNaN;
  log->lines.clear();
  auto row = insert_from_geometry_bbox(box, c);
  ASSERT_FALSE(row);
  EXPECT_NE(row.error().root_as<error::DatabaseError>(), nullptr);
  EXPECT_EQ(log->lines, std::vector<std::string>{});
  EXPECT_EQ(count(c, "bounding_boxes"), before);
}

WUV_INSTANTIATE_BACKEND_TESTS(InsertBoxTest);

} // namespace
} // namespace wuv_database::helper
