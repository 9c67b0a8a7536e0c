#include "wuv_database/statements/commits.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::commits {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;

struct Case {
  const char* name;
  std::function<sql::Fragment()> build;
  const char* text;
  std::vector<SqlValue> binds;
  bool cacheable;
};

TEST(CommitStatements, NotationTextBindsAndCacheDecision) {
  const std::vector<Case> cases = {
      {"commits of a geometry", [] { return commits_of_geometry(5); },
       "SELECT commits.id, commits.commit_message, commits.created_at, commits.committed_by FROM "
       "(versions INNER JOIN commits ON (versions.commit_id = commits.id)) WHERE "
       "(versions.geometry_id = ?)",
       {std::int64_t{5}}, true},
      {"commit by id", [] { return commit_by_id(9); },
       "SELECT commits.id, commits.commit_message, commits.created_at, commits.committed_by FROM "
       "commits WHERE (commits.id = ?) FETCH FIRST ? ROWS ONLY ",
       {std::int64_t{9}, std::int64_t{1}}, true},
      {"texture", [] {
         return rewrite_texture({.id = 3, .geom_id = 4, .tex_tile_size = 1024,
                                 .original_file_name = "a.png", .tex_tile = "tiles/x"});
       },
       "UPDATE textures SET geom_id = ?, tex_tile_size = ?, original_file_name = ?, tex_tile = ? "
       "WHERE (textures.id = ?)",
       {std::int64_t{4}, std::int64_t{1024}, std::string("a.png"), std::string("tiles/x"),
        std::int64_t{3}},
       false},
      {"region flag size", [] { return set_region_flags_element_size(8, std::int16_t{2}); },
       "UPDATE grid_geometries SET region_flags_esize = ? WHERE (grid_geometries.geometry_id = ?)",
       {std::int16_t{2}, std::int64_t{8}}, false},
      {"no region flag size", [] { return set_region_flags_element_size(8, std::nullopt); },
       "UPDATE grid_geometries SET region_flags_esize = ? WHERE (grid_geometries.geometry_id = ?)",
       {sv::Null{sv::SqlType::SmallInt}, std::int64_t{8}}, false},
      {"grid bounds, upper first", [] { return set_grid_bounds(8, 100, 200); },
       "UPDATE grid_geometries SET upper_bound = ?, lower_bound = ? WHERE "
       "(grid_geometries.geometry_id = ?)",
       {std::int64_t{200}, std::int64_t{100}, std::int64_t{8}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_rendered(c.build(), sv::Dialect::Notation, c.text, c.binds, c.cacheable);
  }
}

TEST(CommitStatements, PropertyAlignmentOtherThan0Or1FailsTheRow) {
  const auto read = [](SqlValue v) { return read_prop_alignment(sv::Row{{std::move(v)}}, 0); };
  EXPECT_EQ(*read(sv::Null{sv::SqlType::SmallInt}), std::nullopt);
  EXPECT_EQ(*read(std::int64_t{0}), StoredPropAlignment::Point);
  EXPECT_EQ(*read(std::int64_t{1}), StoredPropAlignment::Cell);
  auto bad = read(std::int64_t{2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid property alignment 2 stored");
  EXPECT_FALSE(read(std::string("1"))); // not a number
}

class CommitStatementsDb : public wuv_database::testing::MigratedBackendTest {};

TEST_P(CommitStatementsDb, ListsOneCommitPerVersionAndRewritesGridAndTexture) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto render = [&](const sql::Fragment& f) {
    auto s = sql::render(f, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  };
  const auto user = rows.user("committer");
  const auto fc = rows.feature_class(user, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto other = rows.geometry(fc, "other");
  const auto c4 = rows.insert("INSERT INTO commits (commit_message, committed_by) VALUES ($1, $2)",
                              {std::string("first"), user});
  const auto c9 = rows.insert("INSERT INTO commits (commit_message) VALUES ($1)",
                              {std::string("second")});
  for (auto [geometry, commit] : {std::pair{g, c4}, std::pair{g, c9}, std::pair{other, c4}}) {
    rows.insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)", {geometry, commit});
  }

  auto listed = c.load(render(commits_of_geometry(g)));
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<Commit> commits;
  for (const auto& r : *listed) commits.push_back(*read_commit(r));
  ASSERT_EQ(commits.size(), 2U);
  std::sort(commits.begin(), commits.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(commits[0].id, c4);
  EXPECT_EQ(commits[0].commit_message, "first");
  EXPECT_EQ(commits[0].committed_by, user);
  EXPECT_EQ(commits[1].id, c9);
  EXPECT_EQ(commits[1].committed_by, std::nullopt);

  auto one = c.load(render(commit_by_id(c9)));
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_EQ(one->size(), 1U);
  EXPECT_EQ(read_commit(one->front())->commit_message, "second");
  auto none = c.load(render(commit_by_id(c9 + 1000)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const auto texture = rows.insert(
      "INSERT INTO textures (geom_id, tex_tile_size, original_file_name, tex_tile) "
      "VALUES ($1, 1, 'a', 'b')", {g});
  auto rewritten = c.execute(render(rewrite_texture({.id = texture, .geom_id = other,
                                                     .tex_tile_size = 77,
                                                     .original_file_name = "new.png",
                                                     .tex_tile = "t/new"})));
  ASSERT_TRUE(rewritten) << rewritten.error().display();
  EXPECT_EQ(*rewritten, 1U);
  EXPECT_EQ(rows.run("SELECT tex_tile_size FROM textures WHERE geom_id = $1", {other}), 77);

  const auto low = rows.insert("INSERT INTO grid_points (c1, c2, c3) VALUES (0, 0, 0)", {});
  const auto high = rows.insert("INSERT INTO grid_points (c1, c2, c3) VALUES (9, 9, 9)", {});
  rows.run("INSERT INTO grid_geometries (geometry_id, lower_bound, upper_bound, region_flags_esize, "
           "prop_alignment) VALUES ($1, $2, $2, 4, 2)", {g, low});
  ASSERT_TRUE(c.execute(render(set_grid_bounds(g, low, high))));
  EXPECT_EQ(rows.run("SELECT upper_bound FROM grid_geometries WHERE geometry_id = $1", {g}), high);
  EXPECT_EQ(rows.run("SELECT lower_bound FROM grid_geometries WHERE geometry_id = $1", {g}), low);
  ASSERT_TRUE(c.execute(render(set_region_flags_element_size(g, std::nullopt))));
  EXPECT_EQ(rows.run("SELECT COUNT(*) FROM grid_geometries WHERE geometry_id = $1 AND "
                     "region_flags_esize IS NULL", {g}),
            1);
  // A stored alignment of 2 fails the read of the record.
  auto alignment = c.load_one(statement("SELECT prop_alignment FROM grid_geometries"));
  ASSERT_TRUE(alignment);
  EXPECT_FALSE(read_prop_alignment(*alignment, 0));
}

WUV_INSTANTIATE_BACKEND_TESTS(CommitStatementsDb);

} // namespace
} // namespace wuv_database::statements::commits
