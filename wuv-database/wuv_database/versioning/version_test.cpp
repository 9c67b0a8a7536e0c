#include "wuv_database/versioning/version.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::versioning::version {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;
using ::testing::ElementsAre;

class VersionResolution : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    fc_ = rows_->feature_class(rows_->user("owner"), "fc");
  }
  DatabaseConnection& conn() { return *conn_; }
  std::int64_t commit() {
    return rows_->insert("INSERT INTO commits (commit_message) VALUES ('c')", {});
  }
  std::int64_t version(std::int64_t geometry, std::int64_t commit_id,
                       const std::string& created_at = "2024-01-01 00:00:00") {
    return rows_->insert(
        "INSERT INTO versions (geometry_id, commit_id, created_at) VALUES ($1, $2, $3)",
        {geometry, commit_id, *sv::parse_timestamp_text(created_at)});
  }
  records::DbGeometry db_geometry(std::int64_t id, std::optional<std::int64_t> parent = {}) {
    records::DbGeometry g;
    g.geom.id = id;
    g.geom.subgeometry_of = parent;
    return g;
  }
  std::size_t statements_sent() const {
    std::size_t n = 0;
    for (const auto& line : log->lines) n += line.starts_with("StatementStart ");
    return n;
  }
  static void expect_not_found(const wuv::Result<Version>& v) {
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().display(), "Record not found");
    ASSERT_NE(v.error().root_as<sv::DbError>(), nullptr);
    EXPECT_EQ(v.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
  std::int64_t fc_ = 0;
};

TEST_P(VersionResolution, LatestIsTheHighestIdWhateverTheCreationTime) {
  const auto g = rows_->geometry(fc_, "g");
  const auto c = commit();
  version(g, c, "2024-03-01 00:00:00");
  const auto newest = version(g, c, "2020-01-01 00:00:00");
  version(rows_->geometry(fc_, "other"), c);

  const auto latest = get_latest_for_geometry(g, conn());
  ASSERT_TRUE(latest) << latest.error().full();
  EXPECT_EQ(latest->id, newest);
  EXPECT_EQ(latest->geometry_id, g);
  EXPECT_EQ(latest->commit_id, c);
  EXPECT_EQ(latest->created_at, *sv::parse_timestamp_text("2020-01-01 00:00:00"));

  expect_not_found(get_latest_for_geometry(rows_->geometry(fc_, "bare"), conn()));
}

TEST_P(VersionResolution, SinceCommitTakesTheNewestVersionNotAfterTheCommit) {
  const auto g = rows_->geometry(fc_, "g");
  std::vector<std::int64_t> commits;
  for (int i = 0; i < 5; ++i) commits.push_back(commit());
  // Versions of the first, third and fifth commit; two of the third.
  const auto v1 = version(g, commits[0]);
  version(g, commits[2]);
  const auto v3b = version(g, commits[2]);
  const auto v5 = version(g, commits[4]);

  const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
      {commits[0], v1}, {commits[1], v1}, {commits[2], v3b}, {commits[3], v3b}, {commits[4], v5},
      {commits[4] + 100, v5}};
  for (const auto& [at, expected] : cases) {
    const auto v = get_latest_for_geometry_since_commit(g, at, conn());
    ASSERT_TRUE(v) << v.error().full();
    EXPECT_EQ(v->id, expected) << "commit " << at;
  }
  expect_not_found(get_latest_for_geometry_since_commit(g, commits[0] - 1, conn()));
}

TEST_P(VersionResolution, SpecificVersionMustBelongToTheGeometryOrItsMainGeometry) {
  const auto main = rows_->geometry(fc_, "main");
  const auto other = rows_->geometry(fc_, "other");
  const auto sub = rows_->geometry(fc_, "sub");
  const auto lonely_sub = rows_->geometry(fc_, "lonely sub");
  const auto c = commit();
  const auto v1 = version(main, c);
  const auto v2 = version(main, c);
  const auto foreign = version(other, c);
  rows_->subgeometry(sub, main, v2);

  const auto own = get_specific_for_geometry(db_geometry(main).geom, v1, conn());
  ASSERT_TRUE(own) << own.error().full();
  EXPECT_EQ(own->id, v1);
  expect_not_found(get_specific_for_geometry(db_geometry(main).geom, foreign, conn()));

  // Any version of the main geometry, also one older than the link row's; the value of
  // subgeometry_of is not what decides.
  const auto of_sub = get_specific_for_geometry(db_geometry(sub, other).geom, v1, conn());
  ASSERT_TRUE(of_sub) << of_sub.error().full();
  EXPECT_EQ(of_sub->id, v1);
  expect_not_found(get_specific_for_geometry(db_geometry(sub, main).geom, foreign, conn()));
  expect_not_found(get_specific_for_geometry(db_geometry(lonely_sub, main).geom, v1, conn()));
}

TEST_P(VersionResolution, BatchKeepsInputOrderAndRepeatsAcrossChunks) {
  const auto c = commit();
  std::vector<std::int64_t> geometries, latest;
  for (int i = 0; i < 4; ++i) {
    geometries.push_back(rows_->geometry(fc_, "g" + std::to_string(i)));
    version(geometries.back(), c);
    latest.push_back(version(geometries.back(), c));
  }
  // 901 entries: the fourth geometry only in the second chunk, the others scattered.
  std::vector<records::DbGeometry> input;
  std::vector<std::int64_t> expected;
  for (std::size_t i = 0; i < 900; ++i) {
    const std::size_t k = (i * 7 + 2) % 3;
    input.push_back(db_geometry(geometries[k]));
    expected.push_back(latest[k]);
  }
  input.push_back(db_geometry(geometries[3]));
  expected.push_back(latest[3]);

  log->lines.clear();
  const auto ids = get_latest_version_id_for_geometries(input, conn());
  ASSERT_TRUE(ids) << ids.error().full();
  EXPECT_EQ(*ids, expected);
  EXPECT_EQ(statements_sent(), 2u);

  input.resize(900);
  expected.resize(900);
  log->lines.clear();
  EXPECT_EQ(get_latest_version_id_for_geometries(input, conn()).value(), expected);
  EXPECT_EQ(statements_sent(), 1u);

  log->lines.clear();
  const auto none = get_latest_version_id_for_geometries({}, conn());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(statements_sent(), 0u);
}

TEST_P(VersionResolution, BatchFailsWholeWhenOneGeometryHasNoVersion) {
  const auto g = rows_->geometry(fc_, "g");
  const auto v = version(g, commit());
  const auto bare = rows_->geometry(fc_, "bare");
  EXPECT_THAT(get_latest_version_id_for_geometries({db_geometry(g), db_geometry(g)}, conn()).value(),
              ElementsAre(v, v));
  const auto failed =
      get_latest_version_id_for_geometries({db_geometry(g), db_geometry(bare)}, conn());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "No entry in versions table for this geometry");
}

WUV_INSTANTIATE_BACKEND_TESTS(VersionResolution);

} // namespace
} // namespace wuv_database::versioning::version
