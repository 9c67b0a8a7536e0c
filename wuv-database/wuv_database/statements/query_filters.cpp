#include "wuv_database/statements/query_filters.hpp"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::query_filters {
namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace {

using sql::Bind;
using sql::SqlValue;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}
Fragment from(std::string_view table) { return sql::table(schema::table_def(table)); }

// The part's presence as a bound flag, so that listing never reads the large part texts.
Fragment has_part(std::string_view part) {
  return sql::case_when(sql::is_not_null(col("query_filters", part)),
                        sql::value(Bind{SqlValue{true}}), sql::value(Bind{SqlValue{false}}));
}

SqlValue optional_text(const std::optional<std::string>& text) {
  return text ? SqlValue{*text} : SqlValue{sv::Null{sv::SqlType::Text}};
}

wuv::Result<bool> flag_at(const Row& row, std::size_t column) {
  return WUV_TRY(sv::int_at(row, column)) != 0;
}

} // namespace

SelectQuery visible_to_user(std::int32_t user_id, bool is_administrator) {
  constexpr std::string_view t = "query_filters";
  const auto groups_of_user =
      sql::select(col("user_is_member_of_group", "group_id"))
          .from(from("user_is_member_of_group"))
          .where(sql::eq(col("user_is_member_of_group", "user_id"), SqlValue{user_id}));
  const auto mapped_users = sql::select(col("groups", "mapped_user_id"))
                                .from(from("groups"))
                                .where(sql::in_select(col("groups", "id"), groups_of_user));
  return sql::select(sql::select_list({col(t, "id"), col(t, "name"), col(t, "owner_id"),
                                       col(t, "created_at"), col(t, "updated_at"),
                                       has_part("attribute_filter"), has_part("fc_filter"),
                                       has_part("spatial_filter"), has_part("version_filter")}))
      .from(from(t))
      .where(sql::or_(sql::eq(sql::value(Bind{SqlValue{is_administrator}}),
                              sql::value(Bind{SqlValue{true}})),
                      sql::or_(sql::eq(col(t, "owner_id"), SqlValue{user_id}),
                               sql::in_select(col(t, "owner_id"), mapped_users))));
}

wuv::Result<QueryFilterSummary> read_summary(const Row& row) {
  QueryFilterSummary s;
  s.id = WUV_TRY(sv::int_at(row, 0));
  s.name = WUV_TRY(sv::text_at(row, 1));
  const auto owner = WUV_TRY(sv::int_at(row, 2));
  if (owner < std::numeric_limits<std::int32_t>::min() ||
      owner > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        wuv::Report::message(fmt::format("The filter owner id {} is out of range", owner)));
  }
  s.owner_id = static_cast<std::int32_t>(owner);
  s.created_at = WUV_TRY(sv::timestamp_at(row, 3));
  s.updated_at = WUV_TRY(sv::timestamp_at(row, 4));
  s.has_attribute_filter = WUV_TRY(flag_at(row, 5));
  s.has_fc_filter = WUV_TRY(flag_at(row, 6));
  s.has_spatial_filter = WUV_TRY(flag_at(row, 7));
  s.has_version_filter = WUV_TRY(flag_at(row, 8));
  return s;
}

UpdateQuery rewrite(const QueryFilterUpdate& filter) {
  constexpr std::string_view t = "query_filters";
  // Stored as its compact JSON text; the log forms show the filter it holds.
  Fragment spatial = sql::value(col(t, "spatial_filter"), sv::Bind{sv::Null{sv::SqlType::Text}});
  if (filter.spatial_filter)
    spatial = sql::value(col(t, "spatial_filter"),
                         sv::labelled(SqlValue{wuv_geometry::spatial_selection::to_json(*filter.spatial_filter)},
                                      fmt::format("JsonWrapper({})", wuv::text::to_readable(*filter.spatial_filter))));
  return sql::update(schema::table_def(t))
      .set(col(t, "name"), SqlValue{filter.name})
      .set(col(t, "owner_id"), SqlValue{filter.owner_id})
      .set(col(t, "updated_at"), SqlValue{filter.updated_at})
      .set(col(t, "attribute_filter"), optional_text(filter.attribute_filter))
      .set(col(t, "fc_filter"), optional_text(filter.fc_filter))
      .set(col(t, "spatial_filter"), std::move(spatial))
      .set(col(t, "version_filter"), optional_text(filter.version_filter))
      .where(sql::eq(col(t, "id"), SqlValue{filter.id}));
}

SelectQuery filter_by_id(Key id) {
  constexpr std::string_view t = "query_filters";
  return sql::select(sql::select_list({col(t, "id"), col(t, "name"), col(t, "owner_id"),
                                       col(t, "created_at"), col(t, "updated_at"),
                                       col(t, "attribute_filter"), col(t, "fc_filter"),
                                       col(t, "spatial_filter"), col(t, "version_filter")}))
      .from(from(t))
      .where(sql::eq(col(t, "id"), SqlValue{id}))
      .first();
}

SelectQuery owners_of(std::span<const Key> ids) {
  constexpr std::string_view t = "query_filters";
  return sql::select(col(t, "owner_id"))
      .from(from(t))
      .where(sql::in_list(col(t, "id"), std::vector<SqlValue>(ids.begin(), ids.end())));
}

DeleteQuery delete_filters(std::span<const Key> ids) {
  constexpr std::string_view t = "query_filters";
  return sql::delete_from(schema::table_def(t))
      .where(sql::in_list(col(t, "id"), std::vector<SqlValue>(ids.begin(), ids.end())));
}

UpdateQuery transfer_owner(std::int32_t old_owner, std::int32_t new_owner) {
  constexpr std::string_view t = "query_filters";
  return sql::update(schema::table_def(t))
      .set(col(t, "owner_id"), SqlValue{new_owner})
      .where(sql::eq(col(t, "owner_id"), SqlValue{old_owner}));
}

UpdateQuery change_owner(Key id, std::int32_t new_owner) {
  constexpr std::string_view t = "query_filters";
  return sql::update(schema::table_def(t))
      .set(col(t, "owner_id"), SqlValue{new_owner})
      .where(sql::eq(col(t, "id"), SqlValue{id}));
}

Fragment main_geometries_condition() {
  return sql::is_null(col("subgeometry_versions", "parent_geometry_id"));
}

Fragment geometry_ids_condition(std::span<const Key> geometry_ids) {
  return sql::in_list(col("geometries", "id"),
                      std::vector<SqlValue>(geometry_ids.begin(), geometry_ids.end()));
}

} // namespace wuv_database::statements::query_filters
