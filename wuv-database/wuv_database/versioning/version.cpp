#include "wuv_database/versioning/version.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database/statements/versions.hpp"
#include "wuv_database/versioning/helper.hpp"

namespace wuv_database::versioning::version {

namespace {

constexpr std::string_view kLogTarget = "wuv_database::versioning::version";

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace versions = statements::versions;

// One row or "Record not found"; every other failure unchanged.
wuv::Result<Version> load_version(const sql::SelectQuery& query, DatabaseConnection& connection) {
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::unexpected(helper::record_not_found());
  return statements::select_lists::read_version(rows.front());
}

} // namespace

wuv::Result<Version> get_latest_for_geometry(std::int64_t geometry_id,
                                             DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_latest_for_geometry").entered();
  return load_version(versions::latest_for_geometry(geometry_id), connection);
}

wuv::Result<Version> get_specific_for_geometry(const records::InternalGeometry& geometry,
                                               std::int64_t version_id,
                                               DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_specific_for_geometry").entered();
  if (geometry.subgeometry_of)
    return load_version(versions::specific_for_subgeometry(version_id, geometry.id), connection);
  return load_version(versions::specific_for_geometry(version_id, geometry.id), connection);
}

wuv::Result<Version> get_latest_for_geometry_since_commit(std::int64_t geometry_id,
                                                          std::int64_t commit_id,
                                                          DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_latest_for_geometry_since_commit").entered();
  return load_version(versions::latest_for_geometry_at_commit(geometry_id, commit_id),
                      connection);
}

wuv::Result<std::vector<std::int64_t>> get_latest_version_id_for_geometries(
    const std::vector<records::DbGeometry>& geometries, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_latest_version_id_for_geometries").entered();
  std::vector<std::int64_t> ids;
  ids.reserve(geometries.size());
  for (const records::DbGeometry& g : geometries) ids.push_back(g.geom.id);

  using Latest = versions::LatestVersionOfGeometry;
  auto found = WUV_TRY(statements::chunks::load_in_chunks(
      std::span<const std::int64_t>(ids),
      [&](std::span<const std::int64_t> chunk) -> wuv::Result<std::vector<Latest>> {
        const auto statement = WUV_TRY(sql::render(
            versions::latest_version_ids({chunk.begin(), chunk.end()}), connection.dialect()));
        std::vector<Latest> pairs;
        for (const sv::Row& row : WUV_TRY(connection.load(statement)))
          pairs.push_back(WUV_TRY(versions::read_latest_version_id(row)));
        return pairs;
      }));

  std::sort(found.begin(), found.end(), [](const Latest& a, const Latest& b) {
    return a.geometry_id < b.geometry_id;
  });
  std::vector<std::int64_t> result;
  result.reserve(ids.size());
  for (const std::int64_t id : ids) {
    const auto it = std::lower_bound(
        found.begin(), found.end(), id,
        [](const Latest& pair, std::int64_t key) { return pair.geometry_id < key; });
    if (it == found.end() || it->geometry_id != id)
      return std::unexpected(
          wuv::Report::message("No entry in versions table for this geometry"));
    result.push_back(it->version_id);
  }
  return result;
}

} // namespace wuv_database::versioning::version
