#include "wuv_database/versioning/commit.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::versioning::commit {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;

namespace {

template <class T>
wuv::Result<std::vector<T>> load_all(DatabaseConnection& connection, const sql::Fragment& query,
                                     wuv::Result<T> (*read)(const sv::Row&)) {
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<T> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(read(row)));
  return out;
}

wuv::Result<Version> read_version(const sv::Row& row) {
  return statements::select_lists::read_version(row);
}

} // namespace

wuv::Result<std::optional<Commit>> get_by_id(std::int64_t commit_id,
                                             DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").entered();
  auto found = load_all<Commit>(connection, statements::commits::commit_by_id(commit_id),
                                statements::commits::read_commit);
  if (!found) {
    WUV_ERROR("Failed to load the commit").field("error", found.error().display());
    return std::unexpected(std::move(found.error()));
  }
  if (found->empty()) return std::nullopt;
  return std::move(found->front());
}

wuv::Result<void> delete_commit(const Commit& commit, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("delete").entered();
  auto done = [&]() -> wuv::Result<void> {
    const auto statement = WUV_TRY(
        sql::render(statements::commits::delete_commit(commit.id), connection.dialect()));
    WUV_TRY(connection.execute(statement));
    return {};
  }();
  if (!done) WUV_ERROR("Failed to delete the commit").field("error", done.error().display());
  return done;
}

wuv::Result<void> edit_commit_message(std::int64_t commit_id, std::string_view new_message,
                                      DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("edit_commit_message").entered();
  const auto statement = WUV_TRY(sql::render(
      statements::commits::set_commit_message(commit_id, new_message), connection.dialect()));
  const std::uint64_t changed = WUV_TRY(connection.execute(statement));
  if (changed == 0) return std::unexpected(error::report(error::IdNotFound{commit_id}));
  return {};
}

wuv::Result<std::vector<Version>> get_versions(const Commit& commit,
                                               DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_versions").entered();
  return load_all<Version>(connection, statements::commits::versions_of_commit(commit.id),
                           read_version);
}

wuv::Result<std::vector<Commit>> list_by_feature(std::int64_t geometry_id,
                                                 DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("list_by_feature").entered();
  return load_all<Commit>(connection, statements::commits::commits_of_geometry(geometry_id),
                          statements::commits::read_commit);
}

} // namespace wuv_database::versioning::commit
