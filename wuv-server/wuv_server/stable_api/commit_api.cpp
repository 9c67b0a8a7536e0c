#include "wuv_server/stable_api/commit_api.hpp"

#include "wuv_database/versioning/commit.hpp"

namespace wuv_server::stable_api::commit_api {

wuv::Result<std::vector<CommitInfo>> list_commits_by_feature_in_db(
    DatabaseConnection& connection, const ListCommitsByFeatureRequest& request) {
  const auto commits =
      WUV_TRY(wuv_database::versioning::commit::list_by_feature(request.geometry_id, connection));
  std::vector<CommitInfo> items;
  items.reserve(commits.size());
  for (const auto& c : commits) items.push_back(commits_api::commit_info(c));
  return items;
}

} // namespace wuv_server::stable_api::commit_api
