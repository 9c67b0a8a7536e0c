// The database steps of the commit methods: editing a commit's message and reading one commit
// with the versions it made, with the reply records these send. Each step runs inside its
// method's database closure on the connection it is given, after the method's rights check;
// any thread that holds the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/versioning/commit.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_server/reply_forms.hpp"

namespace wuv_server::commits_api {

inline constexpr std::string_view kLogTarget = "wuv_server::commits_api";

using reply_forms::TimeValue;
using wuv_database::versioning::commit::Commit;
using wuv_database::versioning::commit::Version;
using wuv_database_core::connection::DatabaseConnection;

struct EditCommitMessageRequest {
  std::int64_t commit_id = 0;
  std::string new_commit_message;
};
WUV_TEXT_RECORD(EditCommitMessageRequest, commit_id, new_commit_message)
struct GetCommitRequest {
  std::int64_t getter_id = 0; // the commit id
};
WUV_TEXT_RECORD(GetCommitRequest, getter_id)

// A commit as sent; committed_by is absent once the author was deleted.
struct CommitInfo {
  std::int64_t id = 0;
  std::string commit_message;
  TimeValue created_at;
  std::optional<std::int32_t> committed_by;
  friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};
WUV_TEXT_RECORD(CommitInfo, id, commit_message, created_at, committed_by)
// A version as sent.
struct VersionInfo {
  std::int64_t id = 0;
  TimeValue created_at;
  std::int64_t geometry_id = 0;
  std::int64_t commit_id = 0;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};
WUV_TEXT_RECORD(VersionInfo, id, created_at, geometry_id, commit_id)
struct GetCommitResponse {
  CommitInfo commit;
  std::vector<VersionInfo> versions;
  friend bool operator==(const GetCommitResponse&, const GetCommitResponse&) = default;
};
WUV_TEXT_RECORD(GetCommitResponse, commit, versions)

// Stored times are UTC: seconds since 1970 (rounded down) and the fraction in nanoseconds.
CommitInfo commit_info(const Commit& commit);
VersionInfo version_info(const Version& version);

// The message change; an unknown commit fails with IdNotFound. Authorship is not checked.
wuv::Result<void> edit_commit_message_in_db(DatabaseConnection& connection,
                                            const EditCommitMessageRequest& request);

// The commit and its versions (two statements, no transaction of their own). No commit:
// CommitNotFound "Commit not found"; a failed read: Internal "Error getting commit".
wuv::Result<GetCommitResponse> get_commit_in_db(DatabaseConnection& connection,
                                                const GetCommitRequest& request);

} // namespace wuv_server::commits_api
