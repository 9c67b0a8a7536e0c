#include "wuv_server/commits_api.hpp"

#include <utility>

#include "wuv_server/api_error.hpp"

namespace wuv_server::commits_api {

namespace commit = wuv_database::versioning::commit;
using api_error::ApiErrorKind;

namespace {

// The commit by id with the answers the client sees for the two ways of not getting it; the
// database's failure is logged by the read and not passed on.
wuv::Result<Commit> commit_by_id(DatabaseConnection& connection, std::int64_t commit_id) {
  auto found = commit::get_by_id(commit_id, connection);
  if (!found) return std::unexpected(api_error::api_error(ApiErrorKind::Internal, "Error getting commit"));
  if (!*found)
    return std::unexpected(api_error::api_error(ApiErrorKind::CommitNotFound, "Commit not found"));
  return std::move(**found);
}

} // namespace

CommitInfo commit_info(const Commit& commit) {
  return {commit.id, commit.commit_message, reply_forms::time_value(commit.created_at),
          commit.committed_by};
}

VersionInfo version_info(const Version& version) {
  return {version.id, reply_forms::time_value(version.created_at), version.geometry_id,
          version.commit_id};
}

wuv::Result<void> edit_commit_message_in_db(DatabaseConnection& connection,
                                            const EditCommitMessageRequest& request) {
  return commit::edit_commit_message(request.commit_id, request.new_commit_message, connection);
}

wuv::Result<GetCommitResponse> get_commit_in_db(DatabaseConnection& connection,
                                                const GetCommitRequest& request) {
  const Commit found = WUV_TRY(commit_by_id(connection, request.getter_id));
  const auto versions = WUV_TRY(commit::get_versions(found, connection));
  GetCommitResponse response;
  response.commit = commit_info(found);
  response.versions.reserve(versions.size());
  for (const Version& v : versions) response.versions.push_back(version_info(v));
  return response;
}

} // namespace wuv_server::commits_api
