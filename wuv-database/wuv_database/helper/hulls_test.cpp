#include "wuv_database/helper/hulls.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "wuv/testing/panic.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::helper {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;
using test_rows::TestRows;

// The value of a result; a failure fails the test and gives a default value.
template <class T>
T ok(wuv::Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().full();
    return T{};
  }
  return *std::move(result);
}

TEST(HullStatements, RenderWithTheirBinds) {
  struct Case {
    const char* name;
    wuv::Result<sv::Statement> statement;
    const char* sql;
    std::vector<SqlValue> binds;
  };
  const Case cases[] = {
      {"exists", sql::render(detail::exists_query(7, 9), Dialect::Notation),
       "SELECT COUNT(*) FROM geometry_hulls WHERE ((geometry_hulls.geometry_id = ?) AND "
       "(geometry_hulls.version_id = ?))",
       {std::int64_t{7}, std::int64_t{9}}},
      {"exists_for_latest", sql::render(detail::exists_for_latest_query(7), Dialect::Notation),
       "SELECT COUNT(*) FROM geometry_hulls WHERE ((geometry_hulls.geometry_id = ?) AND "
       "(geometry_hulls.version_id = (SELECT max(versions.id) FROM versions WHERE "
       "(versions.geometry_id = ?) FETCH FIRST ? ROWS ONLY )))",
       {std::int64_t{7}, std::int64_t{7}, std::int64_t{1}}},
      {"hull of a version", sql::render(detail::hull_of_version_query(7, 9), Dialect::Notation),
       "SELECT geometry_hulls.id, geometry_hulls.geometry_id, geometry_hulls.version_id, "
       "geometry_hulls.backend, geometry_hulls.created_at, geometry_hulls.file_size, "
       "geometry_hulls.file_name FROM geometry_hulls WHERE ((geometry_hulls.geometry_id = ?) AND "
       "(geometry_hulls.version_id = ?)) FETCH FIRST ? ROWS ONLY ",
       {std::int64_t{7}, std::int64_t{9}, std::int64_t{1}}},
      {"latest hulls of a class", detail::latest_hull_geometries_statement(5, Dialect::Notation),
       "SELECT geometry_hulls.geometry_id FROM geometry_hulls WHERE (geometry_hulls.version_id IN "
       "(SELECT max(versions.id) FROM versions WHERE (versions.geometry_id IN (SELECT geometries.id "
       "FROM (geometries LEFT OUTER JOIN subgeometry_versions ON (subgeometry_versions.subgeometry_id "
       "= geometries.id)) WHERE ((geometries.feature_class = ?) AND "
       "(subgeometry_versions.parent_geometry_id IS NULL)))) GROUP BY versions.geometry_id))",
       {std::int64_t{5}}},
      {"latest hulls of a class, PostgreSQL", detail::latest_hull_geometries_statement(5, Dialect::Postgres),
       R"(SELECT "geometry_hulls"."geometry_id" FROM "geometry_hulls" WHERE ("geometry_hulls"."version_id" IN )"
       R"((SELECT max("versions"."id") FROM "versions" WHERE ("versions"."geometry_id" IN (SELECT "geometries"."id" )"
       R"(FROM ("geometries" LEFT OUTER JOIN "subgeometry_versions" ON ("subgeometry_versions"."subgeometry_id" )"
       R"(= "geometries"."id")) WHERE (("geometries"."feature_class" = $1) AND )"
       R"(("subgeometry_versions"."parent_geometry_id" IS NULL)))) GROUP BY "versions"."geometry_id")))",
       {std::int64_t{5}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.statement) << c.name;
    EXPECT_EQ(c.statement->sql, c.sql) << c.name;
    EXPECT_EQ(testing::bind_values(c.statement->binds), c.binds) << c.name;
  }
}

class HullsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    owner = rows->user("owner");
    fc = rows->feature_class(owner, "wells");
  }

  // Stores a hull row with a storage-kind code the schema's check would refuse.
  void hull_with_backend(std::int64_t geometry, std::int64_t version, std::int16_t backend) {
    if (postgres()) {
      rows->run("ALTER TABLE geometry_hulls DROP CONSTRAINT geometry_hulls_backend_check");
    } else {
      rows->run("PRAGMA ignore_check_constraints = ON");
    }
    rows->run("INSERT INTO geometry_hulls (geometry_id, version_id, backend, file_name) VALUES ($1, $2, $3, 'x')",
              {geometry, version, backend});
    if (!postgres()) rows->run("PRAGMA ignore_check_constraints = OFF");
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
  std::optional<TestRows> rows;
  std::int32_t owner = 0;
  std::int64_t fc = 0;
};

TEST_P(HullsTest, ExistsLooksAtTheGivenVersionOnly) {
  const auto g = rows->geometry(fc, "g");
  const auto v1 = rows->version(g);
  const auto v2 = rows->version(g);
  rows->hull(g, v1);
  EXPECT_EQ(ok(exists(g, v1, *c)), true);
  EXPECT_EQ(ok(exists(g, v2, *c)), false);
}

TEST_P(HullsTest, ExistsForLatestTakesTheHighestVersionId) {
  const auto g = rows->geometry(fc, "g");
  const auto without_versions = rows->geometry(fc, "bare");
  const auto older = rows->version(g);
  const auto latest = rows->version(g);
  rows->hull(g, older);
  EXPECT_EQ(ok(exists_for_latest(g, *c)), false);
  rows->hull(g, latest, "latest");
  EXPECT_EQ(ok(exists_for_latest(g, *c)), true);
  EXPECT_EQ(ok(exists_for_latest(without_versions, *c)), false);
}

TEST_P(HullsTest, GetByGeometryAndVersionReadsTheWholeRowOrNone) {
  const auto g = rows->geometry(fc, "g");
  const auto v1 = rows->version(g);
  const auto v2 = rows->version(g);
  const auto id = rows->hull(g, v1, "hulls/g.bin");
  auto found = get_by_geometry_and_version(g, v1, *c);
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(found->has_value());
  const GeometryHullRow& row = **found;
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.geometry_id, g);
  EXPECT_EQ(row.version_id, v1);
  EXPECT_EQ(row.backend, BackendType::UncompressedCapnp);
  EXPECT_EQ(row.file_size, 10);
  EXPECT_EQ(row.file_name, "hulls/g.bin");
  EXPECT_NE(row.created_at, wuv::Timestamp{});

  auto none = get_by_geometry_and_version(g, v2, *c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_P(HullsTest, GetByGeometryIdListsEveryHullOfTheGeometryOnly) {
  const auto g = rows->geometry(fc, "g");
  const auto other = rows->geometry(fc, "other");
  std::vector<std::int64_t> versions;
  for (int i = 0; i < 7; ++i) versions.push_back(rows->version(g));
  for (int i : {1, 4, 6}) rows->hull(g, versions[i], "h" + std::to_string(i));
  rows->hull(other, rows->version(other));

  auto hulls = get_by_geometry_id(g, *c);
  ASSERT_TRUE(hulls) << hulls.error().full();
  std::vector<std::int64_t> found;
  for (const auto& h : *hulls) found.push_back(h.version_id);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::int64_t>{versions[1], versions[4], versions[6]}));

  EXPECT_EQ(get_by_geometry_id(other + 1000, *c)->size(), 0u);
}

TEST_P(HullsTest, AnUnknownStorageKindFailsTheWholeLookup) {
  const auto g = rows->geometry(fc, "g");
  rows->hull(g, rows->version(g));
  hull_with_backend(g, rows->version(g), 0);
  auto hulls = get_by_geometry_id(g, *c);
  ASSERT_FALSE(hulls);
  EXPECT_EQ(hulls.error().display(), "Invalid enum value 0");
}

TEST_P(HullsTest, LatestHullGeometriesOfAClassSkipSubgeometriesAndOlderHulls) {
  const auto empty_fc = rows->feature_class(owner, "empty");
  const auto other_fc = rows->feature_class(owner, "other");
  const auto listed = rows->geometry(fc, "listed");
  rows->hull(listed, rows->version(listed));
  const auto old_hull = rows->geometry(fc, "old hull");
  rows->hull(old_hull, rows->version(old_hull));
  rows->version(old_hull);
  const auto no_hull = rows->geometry(fc, "no hull");
  rows->version(no_hull);
  const auto sub = rows->geometry(fc, "sub");
  rows->subgeometry(sub, listed, rows->version(listed));
  rows->hull(sub, rows->version(sub));
  const auto elsewhere = rows->geometry(other_fc, "elsewhere");
  rows->hull(elsewhere, rows->version(elsewhere));

  using Ids = std::vector<std::int64_t>;
  // `listed` got a later version without a hull when `sub` was attached.
  EXPECT_EQ(ok(get_geom_ids_for_latest_versions_in_fc(fc, *c)), Ids{});
  const auto newest = rows->version(listed);
  rows->hull(listed, newest, "newest");
  EXPECT_EQ(ok(get_geom_ids_for_latest_versions_in_fc(fc, *c)), Ids{listed});
  EXPECT_EQ(ok(get_geom_ids_for_latest_versions_in_fc(empty_fc, *c)), Ids{});
  EXPECT_EQ(ok(get_geom_ids_for_latest_versions_in_fc(other_fc, *c)), Ids{elsewhere});
}

TEST_P(HullsTest, FromAssemblesGeometryVersionAndBox) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  rows->hull(g, v, "f");
  rows->run("UPDATE bounding_boxes SET o1 = 1, o2 = 2, o3 = 3, u1 = 4, u2 = 5, u3 = 6, v1 = 7, "
            "v2 = 8, v3 = 9, w1 = 10, w2 = 11, w3 = 12 WHERE id = (SELECT bbox FROM geometries "
            "WHERE id = $1)",
            {g});
  auto row = get_by_geometry_and_version(g, v, *c);
  ASSERT_TRUE(row && *row);
  auto hull = from(**row, *c);
  ASSERT_TRUE(hull) << hull.error().full();
  EXPECT_EQ(hull->id, (*row)->id);
  EXPECT_EQ(hull->file_name, "f");
  EXPECT_EQ(hull->geometry.geom.id, g);
  EXPECT_EQ(hull->geometry.geom.name, "g");
  EXPECT_EQ(hull->geometry.geom.feature_class, fc);
  EXPECT_EQ(hull->geometry.bbox.id, hull->geometry.geom.bbox);
  EXPECT_EQ(hull->version.id, v);
  EXPECT_EQ(hull->version.geometry_id, g);
  EXPECT_EQ(hull->bbox, (BoundingBox{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}));
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(HullsTest, FromWithAVanishedVersionRollsBackOnlyItsOwnLevel) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  rows->hull(g, v);
  auto row = get_by_geometry_and_version(g, v, *c);
  ASSERT_TRUE(row && *row);
  rows->run("DELETE FROM versions WHERE id = $1", {v}); // its hull row goes with it

  const auto boxes_before = count(*c, "bounding_boxes");
  auto outer = c->run_in_transaction([&](wuv_database_core::connection::DatabaseConnection& tx) -> wuv::Result<void> {
    rows->box(42);
    auto hull = from(**row, tx);
    EXPECT_FALSE(hull);
    if (!hull) {
      const auto* e = hull.error().root_as<sv::DbError>();
      EXPECT_TRUE(e != nullptr && e->kind == sv::DbErrorKind::NotFound);
    }
    EXPECT_EQ(tx.depth(), 1u);
    return {};
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(count(*c, "bounding_boxes"), boxes_before + 1);
}

TEST_P(HullsTest, FromPanicsWhenTheGeometryIsMissing) {
  GeometryHullRow row;
  row.geometry_id = 987654;
  row.version_id = 1;
  EXPECT_EQ(wuv::testing::panic_message([&] { (void)from(row, *c); }),
            "Geometry is there because of db constraints");
  EXPECT_TRUE(c->poisoned());
}

TEST_P(HullsTest, RemovalDeletesOnlyTheGivenVersionsHull) {
  const auto g = rows->geometry(fc, "g");
  const auto v3 = rows->version(g);
  const auto v4 = rows->version(g);
  rows->hull(g, v3);
  const auto kept = rows->hull(g, v4);
  log->lines.clear();
  EXPECT_EQ(ok(remove_hull_of_version(g, v3, *c)), 1u);
  const auto lines = log->without_cached();
  // Read and delete in one transaction; the delete names the row's id only.
  const std::string delete_sql = std::string(R"(DELETE FROM "geometry_hulls" WHERE ("geometry_hulls"."id" = )") +
                                 (postgres() ? "$1)" : ":in0)");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "TransactionBegin 1");
  EXPECT_TRUE(lines[1].starts_with("StatementStart SELECT ")) << lines[1];
  EXPECT_EQ(lines[3], "StatementStart " + delete_sql);
  EXPECT_EQ(lines[4], "StatementFinish " + delete_sql);
  EXPECT_EQ(lines[5], "TransactionCommit 1");
  auto left = get_by_geometry_id(g, *c);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, kept);

  // A second removal finds nothing.
  auto again = remove_hull_of_version(g, v3, *c);
  ASSERT_FALSE(again);
  const auto* e = again.error().root_as<sv::DbError>();
  EXPECT_TRUE(e != nullptr && e->kind == sv::DbErrorKind::NotFound);
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(HullsTest, RemovalOfAnUnreadableRowKeepsIt) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  hull_with_backend(g, v, 9);
  const wuv::testing::TraceRecorder recorder("off,wuv_database::versioning=error");
  auto removed = remove_hull_of_version(g, v, *c);
  EXPECT_EQ(recorder.lines(), std::vector<std::string>{
                                  "ERROR wuv_database::versioning: Invalid value for access level found: 9 value=9"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().display(), "Invalid enum value 9");
  EXPECT_EQ(count(*c, "geometry_hulls"), 1);
}

TEST_P(HullsTest, DeleteUsesTheRowIdOnly) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  GeometryHullRow row;
  row.id = rows->hull(g, v);
  row.geometry_id = -5; // ignored
  EXPECT_EQ(ok(delete_hull(row, *c)), 1u);
  EXPECT_EQ(ok(delete_hull(row, *c)), 0u);
}

TEST_P(HullsTest, TwoRemovalsAtOnceDeleteTheRowOnce) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  rows->hull(g, v);
  auto second_connection = open_connection();
  std::optional<wuv::Result<std::uint64_t>> second;
  std::thread other;
  auto first = c->run_in_transaction([&](wuv_database_core::connection::DatabaseConnection& tx) {
    auto removed = remove_hull_of_version(g, v, tx);
    // The second removal starts while the first one's transaction is still open.
    other = std::thread([&] { second = remove_hull_of_version(g, v, second_connection); });
    return removed;
  });
  other.join();
  EXPECT_EQ(ok(std::move(first)), 1u);
  ASSERT_TRUE(second.has_value());
  if (*second) {
    EXPECT_EQ(**second, 0u);
  } else {
    const auto* e = second->error().root_as<sv::DbError>();
    EXPECT_TRUE(e != nullptr && e->kind == sv::DbErrorKind::NotFound) << second->error().full();
  }
  EXPECT_EQ(count(*c, "geometry_hulls"), 0);
}

TEST_P(HullsTest, EachHelperRunsInASpanOfItsModule) {
  const auto g = rows->geometry(fc, "g");
  const auto v = rows->version(g);
  const wuv::testing::TraceRecorder recorder("off,wuv_database::helper=info");
  ASSERT_TRUE(exists(g, v, *c));
  ASSERT_TRUE(exists_for_latest(g, *c));
  ASSERT_TRUE(get_by_geometry_id(g, *c));
  std::vector<std::string> spans;
  for (const auto& s : recorder.spans()) spans.push_back(s.target + "::" + s.name);
  EXPECT_EQ(spans, (std::vector<std::string>{"wuv_database::helper::exists",
                                             "wuv_database::helper::exists_for_latest",
                                             "wuv_database::helper::get_by_geometry_id"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(HullsTest);

} // namespace
} // namespace wuv_database::helper
