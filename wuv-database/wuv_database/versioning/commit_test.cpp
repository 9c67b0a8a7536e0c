#include "wuv_database/versioning/commit.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::versioning::commit {
namespace {

class CommitDb : public testing::MigratedBackendTest {};

std::vector<std::int64_t> version_ids(const std::vector<Version>& versions) {
  std::vector<std::int64_t> ids;
  for (const Version& v : versions) ids.push_back(v.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_P(CommitDb, ReadsListsEditsAndDeletesCommits) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto author = rows.user("author");
  const auto fc = rows.feature_class(author, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto other = rows.geometry(fc, "other");
  const auto sub = rows.geometry(fc, "sub");
  const auto made = rows.insert(
      "INSERT INTO commits (commit_message, committed_by) VALUES ($1, $2)", {std::string("first"), author});
  const auto empty = rows.insert("INSERT INTO commits (commit_message) VALUES ($1)", {std::string("unused")});
  const auto version = [&](std::int64_t geometry, std::int64_t commit_id) {
    return rows.insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)",
                       {geometry, commit_id});
  };
  const auto v1 = version(g, made);
  const auto v2 = version(g, made);
  const auto v3 = version(other, made);
  rows.subgeometry(sub, g, v1);

  auto found = get_by_id(made, c);
  ASSERT_TRUE(found && found->has_value());
  const Commit commit = **found;
  EXPECT_EQ(commit.id, made);
  EXPECT_EQ(commit.commit_message, "first");
  EXPECT_EQ(commit.committed_by, author);
  EXPECT_FALSE(get_by_id(987654, c)->has_value());

  auto versions = get_versions(commit, c);
  ASSERT_TRUE(versions) << versions.error().display();
  EXPECT_EQ(version_ids(*versions), (std::vector<std::int64_t>{v1, v2, v3}));
  for (const Version& v : *versions) EXPECT_EQ(v.commit_id, made);
  EXPECT_TRUE(get_versions(**get_by_id(empty, c), c)->empty());

  // One entry per version of the geometry: the commit that made two is listed twice; a
  // subgeometry has no versions of its own.
  auto listed = list_by_feature(g, c);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<Commit>{commit, commit}));
  EXPECT_TRUE(list_by_feature(sub, c)->empty());
  EXPECT_TRUE(list_by_feature(987654, c)->empty());

  // Messages are stored as given, the empty one and an unchanged one included.
  for (std::string_view message : {"  spaced  ", "", "spaced", "spaced"}) {
    ASSERT_TRUE(edit_commit_message(made, message, c)) << message;
    EXPECT_EQ((*get_by_id(made, c))->commit_message, message);
  }
  EXPECT_EQ((*get_by_id(made, c))->created_at, commit.created_at);
  EXPECT_EQ((*get_by_id(made, c))->committed_by, author);

  auto unknown = edit_commit_message(47, "x", c);
  ASSERT_FALSE(unknown);
  const auto* e = unknown.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::IdNotFound>(*e));
  EXPECT_EQ(unknown.error().display(), "Given Id 47 was not found in database");

  // Deleting takes the versions along; deleting again is no error.
  ASSERT_TRUE(delete_commit(commit, c));
  EXPECT_FALSE(get_by_id(made, c)->has_value());
  EXPECT_TRUE(list_by_feature(g, c)->empty());
  EXPECT_EQ(rows.run("SELECT COUNT(*) FROM versions"), 0);
  ASSERT_TRUE(delete_commit(commit, c));
}

TEST_P(CommitDb, AuthorDeletedLeavesTheCommitWithoutAuthor) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto author = rows.user("gone");
  const auto id = rows.insert("INSERT INTO commits (commit_message, committed_by) VALUES ($1, $2)",
                              {std::string("m"), author});
  rows.run("DELETE FROM users WHERE id = $1", {author});
  auto found = get_by_id(id, c);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->committed_by, std::nullopt);
}

TEST_P(CommitDb, FailedDeleteIsLogged) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto id = rows.insert("INSERT INTO commits (commit_message) VALUES ($1)", {std::string("m")});
  // The table renamed away inside a transaction that is rolled back afterwards.
  Commit commit;
  commit.id = id;
  const auto failed = c.run_in_transaction([&](auto& tx) -> wuv::Result<void> {
    WUV_TRY(tx.execute_raw("ALTER TABLE commits RENAME TO commits_gone"));
    const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
    auto done = delete_commit(commit, tx);
    EXPECT_FALSE(done);
    const auto lines = recorder.lines();
    EXPECT_EQ(lines.size(), 1U);
    if (!lines.empty()) {
      EXPECT_TRUE(lines[0].starts_with("ERROR wuv_database::versioning::commit: ")) << lines[0];
      EXPECT_NE(lines[0].find(" error="), std::string::npos) << lines[0];
    }
    return std::unexpected(wuv::Report::message("roll back"));
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(get_by_id(id, c)->has_value());
}

WUV_INSTANTIATE_BACKEND_TESTS(CommitDb);

} // namespace
} // namespace wuv_database::versioning::commit
