// Commits: the groups of versions one change of the model produced. Reading one commit, the
// versions it made and the commits that made versions of a geometry; editing a commit's
// message and deleting a commit (its versions go with it). Each operation is one statement
// on the caller's connection, inside the caller's transaction when it has one open.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/statements/commits.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::versioning::commit {

using wuv_database_core::connection::DatabaseConnection;
// id, commit_message, created_at, committed_by (absent once the author was deleted).
using statements::commits::Commit;
using helper::Version;

inline constexpr std::string_view kLogTarget = "wuv_database::versioning::commit";

// The commit with this id, or none. A failed read is logged as one ERROR event (field
// `error`) and returned.
wuv::Result<std::optional<Commit>> get_by_id(std::int64_t commit_id,
                                             DatabaseConnection& connection);

// Deletes the commit and, through the cascading reference, its versions. A commit that does
// not exist is no error. A failure is logged as one ERROR event (field `error`) and returned.
wuv::Result<void> delete_commit(const Commit& commit, DatabaseConnection& connection);

// Replaces the message as given (no trimming, the empty text included). An id without a
// commit fails with DatabaseError::IdNotFound ("Given Id {} was not found in database").
wuv::Result<void> edit_commit_message(std::int64_t commit_id, std::string_view new_message,
                                      DatabaseConnection& connection);

// The versions the commit made, unordered (subgeometry links are not included).
wuv::Result<std::vector<Version>> get_versions(const Commit& commit,
                                               DatabaseConnection& connection);

// The commit of each version of the geometry, once per version, unordered; a subgeometry
// has no versions of its own and yields none.
wuv::Result<std::vector<Commit>> list_by_feature(std::int64_t geometry_id,
                                                 DatabaseConnection& connection);

} // namespace wuv_database::versioning::commit
