#include "wuv_database/core/additional_feature_metadata.hpp"

#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/locks.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::core::additional_feature_metadata {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace statements_fm = statements::feature_metadata;
using statements::chunks::Chunk;
using statements::chunks::chunk_ranges;

// The inserts of one replacement are paced in groups of this many rows.
constexpr std::size_t kInsertGroup = 333;

template <class Query>
wuv::Result<std::vector<AdditionalFeatureMetadata>> load_entries(DatabaseConnection& connection,
                                                                 const Query& query) {
  const std::vector<sv::Row> rows =
      WUV_TRY(connection.load(WUV_TRY(sql::render(query, connection.dialect()))));
  std::vector<AdditionalFeatureMetadata> entries;
  entries.reserve(rows.size());
  for (const sv::Row& row : rows) entries.push_back(WUV_TRY(statements_fm::read_metadata(row)));
  return entries;
}

template <class Query>
wuv::Result<void> execute(DatabaseConnection& connection, const Query& query) {
  WUV_TRY(connection.execute(WUV_TRY(sql::render(query, connection.dialect()))));
  return {};
}

} // namespace

wuv::Result<std::optional<AdditionalFeatureMetadata>> get_by_id(
    const records::InternalGeometry& geometry, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").entered();
  auto entries = WUV_TRY(load_entries(connection, statements_fm::of_geometry(geometry.id)));
  if (entries.empty()) return std::nullopt;
  return std::move(entries.front());
}

wuv::Result<std::vector<AdditionalFeatureMetadata>> get_for_ids(std::span<const Key> geometry_ids,
                                                                DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_for_ids").entered();
  return statements::chunks::load_in_chunks(
      geometry_ids, [&connection](std::span<const Key> chunk) {
        return load_entries(connection,
                            statements_fm::of_geometries(std::vector<Key>(chunk.begin(), chunk.end())));
      });
}

wuv::Result<std::vector<AdditionalFeatureMetadata>> get_for_fc_main(
    Key feature_class_id, DatabaseConnection& connection) {
  return load_entries(connection,
                      statements::locks::additional_metadata_of_main_geometries(feature_class_id));
}

wuv::Result<void> invalidate_for_id(Key geometry_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("invalidate_for_id").entered();
  return execute(connection, statements_fm::invalidate(geometry_id));
}

wuv::Result<void> insert_or_update_list(std::vector<NewAdditionalFeatureMetadata> entries,
                                        DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("insert_or_update_list").entered();
  std::vector<Key> geometry_ids;
  geometry_ids.reserve(entries.size());
  for (const NewAdditionalFeatureMetadata& e : entries) geometry_ids.push_back(e.geometry_id);

  auto insert_all = [&entries](DatabaseConnection& c) -> wuv::Result<void> {
    for (const Chunk& group : chunk_ranges(entries.size(), kInsertGroup)) {
      for (std::size_t i = group.offset; i < group.offset + group.size; ++i) {
        const NewAdditionalFeatureMetadata& e = entries[i];
        WUV_TRY(execute(c, statements_fm::insert({e.geometry_id, e.vertex_count, e.up_to_date})));
      }
    }
    return {};
  };
  return connection.run_in_transaction([&](DatabaseConnection& c) -> wuv::Result<void> {
    for (const Chunk& chunk : chunk_ranges(geometry_ids.size())) {
      const auto first = geometry_ids.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
      WUV_TRY(execute(c, statements_fm::delete_of_geometries(
                             std::vector<Key>(first, first + static_cast<std::ptrdiff_t>(chunk.size)))));
    }
    return c.run_in_transaction(insert_all);
  });
}

wuv::Result<void> write_in_transaction(std::vector<NewAdditionalFeatureMetadata> entries,
                                       DatabaseConnection& connection) {
  return connection.run_in_transaction([&entries](DatabaseConnection& c) {
    return insert_or_update_list(std::move(entries), c);
  });
}

} // namespace wuv_database::core::additional_feature_metadata
