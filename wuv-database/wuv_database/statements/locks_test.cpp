#include "wuv_database/statements/locks.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::locks {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::SqlValue;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::Polygon;
using wuv_geometryhelper::types::polygon::PolygonType;

ExtensiblePolygons triangle(double shift) {
  return ExtensiblePolygons{{Polygon{{Point2{shift, 0.0}, Point2{1.0, 0.0}, Point2{1.0, 1.0}}}},
                            {PolygonType::Outer},
                            std::nullopt};
}

constexpr const char* kTriangleText =
    R"({"polygons":[{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":1.0,"y":1.0}]}],)"
    R"("polygon_types":["Outer"],"height":null})";

constexpr const char* kLockColumns =
    "locks.secret, locks.comment, locks.created_at, locks.closed_at, locks.geometry_id, "
    "locks.bbox, locks.owner_id, locks.parent_version, locks.safe_area_bbox, "
    "locks.safe_area_width, locks.polygon, locks.safe_area_polygon";

TEST(LockStatements, InsertPerAreaKind) {
  struct Case {
    const char* kind;
    LockArea area;
    const char* values;
    std::vector<SqlValue> binds;
  };
  const std::string secret = "0b1e7c2a-3f4d-4e5f-8a6b-7c8d9e0f1a2b";
  const std::vector<Case> cases = {
      {"Full", area::Full{}, "(?, DEFAULT, DEFAULT, DEFAULT, ?, DEFAULT, ?, ?, DEFAULT, DEFAULT, DEFAULT, DEFAULT)",
       {secret, std::int64_t{11}, std::int32_t{3}, std::int64_t{21}}},
      {"Box", area::Box{5}, "(?, DEFAULT, DEFAULT, DEFAULT, ?, ?, ?, ?, DEFAULT, DEFAULT, DEFAULT, DEFAULT)",
       {secret, std::int64_t{11}, std::int64_t{5}, std::int32_t{3}, std::int64_t{21}}},
      {"BoxWithSafeArea", area::BoxWithSafeArea{5, 6, 2.5},
       "(?, DEFAULT, DEFAULT, DEFAULT, ?, ?, ?, ?, ?, ?, DEFAULT, DEFAULT)",
       {secret, std::int64_t{11}, std::int64_t{5}, std::int32_t{3}, std::int64_t{21},
        std::int64_t{6}, 2.5}},
      {"Polygons", area::Polygons{triangle(0.0)},
       "(?, DEFAULT, DEFAULT, DEFAULT, ?, DEFAULT, ?, ?, DEFAULT, DEFAULT, ?, DEFAULT)",
       {secret, std::int64_t{11}, std::int32_t{3}, std::int64_t{21}, std::string(kTriangleText)}},
      {"PolygonsWithSafeArea", area::PolygonsWithSafeArea{triangle(0.0), triangle(0.0), 1.5},
       "(?, DEFAULT, DEFAULT, DEFAULT, ?, DEFAULT, ?, ?, DEFAULT, ?, ?, ?)",
       {secret, std::int64_t{11}, std::int32_t{3}, std::int64_t{21}, 1.5,
        std::string(kTriangleText), std::string(kTriangleText)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    NewLock lock{secret, 11, 3, 21, c.area};
    auto s = sql::render(insert_lock(lock), sv::Dialect::Notation);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->sql,
              fmt::format("INSERT INTO locks (secret, comment, created_at, closed_at, geometry_id, "
                          "bbox, owner_id, parent_version, safe_area_bbox, safe_area_width, "
                          "polygon, safe_area_polygon) VALUES {} RETURNING {} INTO :out0, :out1, "
                          ":out2, :out3, :out4, :out5, :out6, :out7, :out8, :out9, :out10, :out11",
                          c.values, kLockColumns));
    EXPECT_EQ(testing::bind_values(s->binds), c.binds) << sv::binds_text(s->binds);
    EXPECT_FALSE(s->cacheable);
    // The secret is a bearer token: never shown in logs.
    ASSERT_FALSE(s->binds.empty());
    EXPECT_TRUE(s->binds[0].sensitive);
    EXPECT_TRUE(sv::statement_text(*s).find(secret) == std::string::npos);
  }
}

TEST(LockStatements, SelectsRenderAsWritten) {
  struct Case {
    const char* name;
    std::function<sql::Fragment()> build;
    std::string text;
    std::vector<SqlValue> binds;
    bool cacheable;
  };
  const std::vector<Key> two = {4, 9};
  const std::string with_names =
      fmt::format("SELECT {}, users.username FROM (locks INNER JOIN users ON (locks.owner_id = "
                  "users.id)) WHERE ",
                  kLockColumns);
  const std::vector<Case> cases = {
      {"2 area box", [] { return lock_area_box(7); },
       "SELECT bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
       "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
       "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, "
       "bounding_boxes.w3 FROM bounding_boxes WHERE (bounding_boxes.id = ?) FETCH FIRST ? ROWS ONLY ",
       {std::int64_t{7}, std::int64_t{1}}, true},
      {"3 one geometry", [] { return open_locks_with_owner_names_of_geometry(4); },
       with_names + "((locks.geometry_id = ?) AND (locks.closed_at IS NULL))",
       {std::int64_t{4}}, true},
      {"4 chunk", [&] { return open_locks_with_owner_names_of_geometries(two); },
       with_names + "((locks.geometry_id IN (?, ?)) AND (locks.closed_at IS NULL))",
       {std::int64_t{4}, std::int64_t{9}}, false},
      {"4 empty chunk", [] { return open_locks_with_owner_names_of_geometries({}); },
       with_names + "((1=0) AND (locks.closed_at IS NULL))", {}, true},
      {"5 chunk", [&] { return open_locks_of_geometries(two); },
       fmt::format("SELECT {} FROM locks WHERE ((locks.geometry_id IN (?, ?)) AND "
                   "(locks.closed_at IS NULL))",
                   kLockColumns),
       {std::int64_t{4}, std::int64_t{9}}, false},
      {"5 empty chunk", [] { return open_locks_of_geometries({}); },
       fmt::format("SELECT {} FROM locks WHERE ((1=0) AND (locks.closed_at IS NULL))", kLockColumns),
       {}, true},
      {"6 metadata", [] { return additional_metadata_of_main_geometries(12); },
       "SELECT additional_feature_metadata.id, additional_feature_metadata.geometry_id, "
       "additional_feature_metadata.up_to_date, additional_feature_metadata.vertex_count FROM "
       "additional_feature_metadata WHERE (additional_feature_metadata.geometry_id IN (SELECT "
       "geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON (geometries.id = "
       "subgeometry_versions.subgeometry_id)) WHERE ((geometries.feature_class = ?) AND "
       "(subgeometry_versions.parent_geometry_id IS NULL))))",
       {std::int64_t{12}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_rendered(c.build(), sv::Dialect::Notation, c.text, c.binds, c.cacheable);
  }
}

TEST(LockStatements, ChunkOf901IdsIsTwoStatements) {
  std::vector<Key> ids(901);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<Key>(i + 1);
  std::vector<std::size_t> placeholders;
  for (const auto& chunk : chunks::chunk_ranges(ids.size())) {
    auto s = sql::render(open_locks_of_geometries(std::span(ids).subspan(chunk.offset, chunk.size)),
                         sv::Dialect::Oracle);
    ASSERT_TRUE(s) << s.error().display();
    placeholders.push_back(s->binds.size());
    EXPECT_EQ(s->binds.back().value, SqlValue{static_cast<Key>(chunk.offset + chunk.size)});
  }
  EXPECT_EQ(placeholders, (std::vector<std::size_t>{900, 1}));
}

TEST(LockStatements, TableLockPerDialect) {
  struct Case {
    sv::Dialect dialect;
    std::optional<std::string> text;
  };
  for (const auto& c : std::vector<Case>{
           {sv::Dialect::Notation, "lock table locks in exclusive mode"},
           {sv::Dialect::Oracle, R"(lock table "LOCKS" in exclusive mode)"},
           {sv::Dialect::Postgres, R"(lock table "locks" in exclusive mode)"},
           {sv::Dialect::Sqlite, std::nullopt}}) {
    auto s = lock_table(c.dialect);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->has_value(), c.text.has_value());
    if (!c.text) continue;
    EXPECT_EQ((*s)->sql, *c.text);
    EXPECT_TRUE((*s)->binds.empty());
    EXPECT_TRUE((*s)->cacheable);
  }
}

TEST(LockStatements, ReadableFormHidesTheSecret) {
  Lock lock;
  lock.secret = "my-secret-token";
  const std::string text = fmt::format("{}", wuv::dbg(lock));
  EXPECT_EQ(text.find("my-secret-token"), std::string::npos);
  EXPECT_NE(text.find("***"), std::string::npos);
}

TEST(LockStatements, PolygonColumnTrailingText) {
  const auto row = [](std::string polygon) {
    return sv::Row{{std::string("s"), sv::Null{}, std::string("2026-01-02 03:04:05.000006"),
                    sv::Null{}, std::int64_t{1}, sv::Null{}, std::int64_t{2}, std::int64_t{3},
                    sv::Null{}, sv::Null{}, std::move(polygon), sv::Null{}}};
  };
  auto good = read_lock(row(std::string(kTriangleText) + "\n"));
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(good->polygon, triangle(0.0));
  EXPECT_EQ(good->safe_area_polygon, std::nullopt);
  EXPECT_FALSE(read_lock(row(std::string(kTriangleText) + "x")));
  EXPECT_FALSE(read_lock(row("{")));
}

class LockStatementsDb : public wuv_database::testing::MigratedBackendTest {};

TEST_P(LockStatementsDb, StoresLocksAndListsOnlyOpenOnes) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto render = [&](const auto& q) {
    auto s = sql::render(q, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  };
  const auto owner = static_cast<std::int32_t>(rows.user("holder"));
  const auto fc = rows.feature_class(owner, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto sub = rows.geometry(fc, "sub");
  const auto version = rows.version(g);
  rows.subgeometry(sub, g, version);
  const auto box = rows.box(4.0);

  // The table lock, then the insert, in one transaction as the lock operation issues them.
  auto stored = c.run_in_transaction([&](auto& tx) -> wuv::Result<std::vector<Lock>> {
    auto table_lock = lock_table(tx.dialect());
    if (!table_lock) return std::unexpected(table_lock.error());
    if (*table_lock) WUV_TRY(tx.execute(**table_lock));
    std::vector<Lock> out;
    int n = 0;
    for (LockArea a : {LockArea{area::Box{box}},
                       LockArea{area::PolygonsWithSafeArea{triangle(0.0), triangle(0.0), 1.5}},
                       LockArea{area::Full{}}}) {
      const auto row = WUV_TRY(tx.load_one(render(
          insert_lock({fmt::format("secret-{}", n++), g, owner, version, std::move(a)}))));
      out.push_back(WUV_TRY(read_lock(row)));
    }
    return out;
  });
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 3U);
  EXPECT_EQ((*stored)[2].bbox, std::nullopt);
  EXPECT_EQ((*stored)[2].polygon, std::nullopt);
  EXPECT_EQ((*stored)[0].bbox, box);
  EXPECT_EQ((*stored)[0].closed_at, std::nullopt);
  EXPECT_EQ((*stored)[0].comment, std::nullopt);
  EXPECT_EQ((*stored)[1].polygon, triangle(0.0));
  EXPECT_EQ((*stored)[1].safe_area_width, 1.5);
  EXPECT_EQ((*stored)[1].owner_id, owner);

  // A second lock under a taken secret is refused, and the refusal does not show the token.
  auto again = c.load_one(render(insert_lock({"secret-1", g, owner, version, area::Full{}})));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display().find("secret-1"), std::string::npos) << again.error().display();
  EXPECT_EQ(again.error().full().find("secret-1"), std::string::npos) << again.error().full();

  // A closed lock is not listed.
  rows.run("UPDATE locks SET closed_at = created_at WHERE secret IN ('secret-0', 'secret-2')");
  auto listed = c.load(render(open_locks_with_owner_names_of_geometry(g)));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1U);
  auto pair = read_lock_with_owner_name(listed->front());
  ASSERT_TRUE(pair) << pair.error().display();
  EXPECT_EQ(pair->first.secret, "secret-1");
  EXPECT_EQ(pair->second, "holder");

  const std::vector<Key> ids = {sub, g};
  auto many = c.load(render(open_locks_with_owner_names_of_geometries(ids)));
  ASSERT_TRUE(many) << many.error().display();
  EXPECT_EQ(many->size(), 1U);
  auto plain = c.load(render(open_locks_of_geometries(ids)));
  ASSERT_TRUE(plain) << plain.error().display();
  ASSERT_EQ(plain->size(), 1U);
  EXPECT_EQ(read_lock(plain->front())->secret, "secret-1");
  auto none = c.load(render(open_locks_of_geometries({})));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());

  auto area_box = c.load(render(lock_area_box(box)));
  ASSERT_TRUE(area_box) << area_box.error().display();
  ASSERT_EQ(area_box->size(), 1U);
  EXPECT_EQ(*sv::double_at(area_box->front(), 1), 4.0);

  // Metadata of the main geometry only, not of its subgeometry.
  for (Key geometry : {g, sub}) {
    rows.insert("INSERT INTO additional_feature_metadata (geometry_id, up_to_date, vertex_count) "
                "VALUES ($1, 1, 8)", {geometry});
  }
  auto metadata = c.load(render(additional_metadata_of_main_geometries(fc)));
  ASSERT_TRUE(metadata) << metadata.error().display();
  ASSERT_EQ(metadata->size(), 1U);
  EXPECT_EQ(*sv::int_at(metadata->front(), 1), g);
}

WUV_INSTANTIATE_BACKEND_TESTS(LockStatementsDb);

} // namespace
} // namespace wuv_database::statements::locks
