#include "wuv_server/commits_api.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"
#include "wuv_server/stable_api/commit_api.hpp"

namespace wuv_server::commits_api {
namespace {

using api_error::ApiError;
using api_error::ApiErrorKind;
using wuv_database::helper::test_rows::TestRows;

TEST(CommitReplies, TimesAreSecondsSince1970AndAPositiveFraction) {
  struct Case {
    wuv::Timestamp stored;
    TimeValue sent;
  };
  for (const Case& c : std::vector<Case>{{{7, 250'000'000}, {7, 250'000'000}},
                                         {{-1, 500'000'000}, {-1, 500'000'000}},
                                         {{0, 0}, {0, 0}}}) {
    Commit commit{3, "m", c.stored, std::nullopt};
    EXPECT_EQ(commit_info(commit), (CommitInfo{3, "m", c.sent, std::nullopt}));
    EXPECT_EQ(version_info({4, c.stored, 5, 3}), (VersionInfo{4, c.sent, 5, 3}));
  }
}

class CommitSteps : public wuv_database::testing::MigratedBackendTest {};

TEST_P(CommitSteps, GetEditAndListByFeature) {
  auto c = migrated_connection();
  TestRows rows(c, postgres());
  const auto author = rows.user("author");
  const auto g = rows.geometry(rows.feature_class(author, "fc"), "g");
  const auto made = rows.insert(
      "INSERT INTO commits (commit_message, created_at, committed_by) VALUES ($1, $2, $3)",
      {std::string("first"), wuv::Timestamp{7, 250'000'000}, author});
  const auto unused = rows.insert(
      "INSERT INTO commits (commit_message, created_at) VALUES ($1, $2)",
      {std::string("unused"), wuv::Timestamp{-1, 500'000'000}});
  const auto v1 = rows.insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)", {g, made});
  const auto v2 = rows.insert("INSERT INTO versions (geometry_id, commit_id) VALUES ($1, $2)", {g, made});

  auto got = get_commit_in_db(c, {made});
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->commit, (CommitInfo{made, "first", {7, 250'000'000}, author}));
  std::vector<std::int64_t> ids;
  for (const VersionInfo& v : got->versions) {
    ids.push_back(v.id);
    EXPECT_EQ(v.geometry_id, g);
    EXPECT_EQ(v.commit_id, made);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{v1, v2}));

  auto lonely = get_commit_in_db(c, {unused});
  ASSERT_TRUE(lonely) << lonely.error().display();
  EXPECT_EQ(lonely->commit, (CommitInfo{unused, "unused", {-1, 500'000'000}, std::nullopt}));
  EXPECT_TRUE(lonely->versions.empty());

  auto missing = get_commit_in_db(c, {987654});
  ASSERT_FALSE(missing);
  const auto* e = missing.error().root_as<ApiError>();
  ASSERT_NE(e, nullptr) << missing.error().display();
  EXPECT_EQ(*e, (ApiError{ApiErrorKind::CommitNotFound, "Commit not found"}));

  ASSERT_TRUE(edit_commit_message_in_db(c, {made, "second"}));
  auto listed = stable_api::commit_api::list_commits_by_feature_in_db(c, {g});
  ASSERT_TRUE(listed) << listed.error().display();
  const CommitInfo second{made, "second", {7, 250'000'000}, author};
  EXPECT_EQ(*listed, (std::vector<CommitInfo>{second, second}));
  EXPECT_TRUE(stable_api::commit_api::list_commits_by_feature_in_db(c, {987654})->empty());

  auto unknown = edit_commit_message_in_db(c, {47, "x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Given Id 47 was not found in database");
}

WUV_INSTANTIATE_BACKEND_TESTS(CommitSteps);

} // namespace
} // namespace wuv_server::commits_api
