// The database step of the stable commit service's listing of the commits that made versions
// of one geometry. Runs inside the method's database closure after its rights check; the
// method streams the returned items once the connection is released. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/commits_api.hpp"

namespace wuv_server::stable_api::commit_api {

inline constexpr std::string_view kLogTarget = "wuv_server::stable_api::commit_api";

using commits_api::CommitInfo;
using wuv_database_core::connection::DatabaseConnection;

struct ListCommitsByFeatureRequest {
  std::int64_t geometry_id = 0;
};
WUV_TEXT_RECORD(ListCommitsByFeatureRequest, geometry_id)

// One item per version of the geometry (a commit that made two is sent twice), unordered.
wuv::Result<std::vector<CommitInfo>> list_commits_by_feature_in_db(
    DatabaseConnection& connection, const ListCommitsByFeatureRequest& request);

} // namespace wuv_server::stable_api::commit_api
