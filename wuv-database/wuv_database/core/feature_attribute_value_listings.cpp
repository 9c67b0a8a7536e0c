// The value listings of one geometry, of a geometry with its parts, and of selections of
// geometries, and the lookup of constrained values that follows each of them once its pooled
// connection has been given back.
#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/core/constrained_attributes/listings.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/schema/statements.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/attribute_values.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/constrained_urls.hpp"

namespace wuv_database::core::feature_attribute_value {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace cv = constrained_attributes;
namespace statements = wuv_database::statements::attribute_values;
namespace predicates = wuv_database::schema::statements;
using feature_attribute::ConstrainedData;

namespace {

constexpr std::size_t kSelectionChunk = 1000;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}
Fragment from(std::string_view table) { return sql::table(schema::table_def(table)); }

Fragment columns(std::string_view table, std::initializer_list<std::string_view> names) {
  std::vector<Fragment> list;
  for (const auto name : names) list.emplace_back(col(table, name));
  return sql::select_list(std::move(list));
}
Fragment attribute_columns() {
  return columns("feature_attributes", {"id", "name", "property_type", "feature_class",
                                        "for_subfeature_kind", "ordering"});
}
Fragment value_columns() {
  return columns("feature_attribute_values", {"feature_attribute", "geometry", "value", "version"});
}

// The four value columns from `first`, absent when the outer join found no value.
wuv::Result<std::optional<AttributeData>> read_optional_value(const sv::Row& row,
                                                              std::size_t first) {
  if (first + 3 >= row.values.size())
    return std::unexpected(wuv::Report::message("The row has fewer columns than expected"));
  if (sv::is_null(row.values[first + 2])) return std::nullopt;
  const auto value_row = WUV_TRY(statements::read_value_row(row, first));
  return WUV_TRY(read_stored_text(value_row.value));
}


// ---- One geometry -------------------------------------------------------------------------

using OneGeometryRow = std::pair<FeatureAttribute, std::optional<AttributeData>>;

wuv::Result<std::vector<OneGeometryRow>> load_one_geometry(const DbGeometry& geometry, Key version,
                                                           DatabaseConnection& connection) {
  const Fragment condition =
      WUV_TRY(attribute_condition_for_geometry(geometry, version, connection));
  const Fragment on =
      sql::and_(predicates::value_join_condition(), predicates::value_version_is(version));
  const SelectQuery query = sql::select(sql::select_list({attribute_columns(), value_columns()}))
                                .from(predicates::attribute_value_join(on))
                                .where(sql::and_(predicates::geometry_of_feature_class(
                                                     geometry.geom.id, geometry.feature_class.id),
                                                 sql::parenthesised(condition)))
                                .order_by(col("feature_attributes", "ordering"))
                                .order_by(col("feature_attributes", "name"));
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<OneGeometryRow> loaded;
  loaded.reserve(rows.size());
  for (const auto& row : rows) {
    auto attribute = WUV_TRY(feature_attribute::read_feature_attribute(row, 0));
    auto value = WUV_TRY(read_optional_value(row, 6));
    loaded.emplace_back(std::move(attribute), std::move(value));
  }
  return feature_attribute::with_constrained_data(std::move(loaded), connection);
}

using SubgeometryRow = std::pair<FeatureAttribute, std::pair<Key, std::optional<AttributeData>>>;

wuv::Result<std::vector<SubgeometryRow>> load_with_subs(const DbGeometry& geometry,
                                                        DatabaseConnection& connection) {
  const Fragment source =
      sql::left_outer_join(predicates::attribute_value_join(predicates::latest_value_condition()),
                           from("subgeometry_versions"), predicates::subgeometry_join_condition());
  const SelectQuery query = sql::select(wuv_database::statements::constrained_urls::
                                            geometry_ids_with_attribute_values_select_list())
                                .from(source)
                                .where(predicates::feature_class_and_geometry_or_parent(
                                    geometry.feature_class.id, geometry.geom.id, geometry.geom.id))
                                .order_by(col("feature_attributes", "ordering"))
                                .order_by(col("feature_attributes", "name"));
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<SubgeometryRow> loaded;
  loaded.reserve(rows.size());
  for (const auto& row : rows) {
    const Key geometry_id = WUV_TRY(sv::int_at(row, 0));
    auto attribute = WUV_TRY(feature_attribute::read_feature_attribute(row, 1));
    auto value = WUV_TRY(read_optional_value(row, 7));
    loaded.emplace_back(std::move(attribute), std::make_pair(geometry_id, std::move(value)));
  }
  return feature_attribute::with_constrained_data(std::move(loaded), connection);
}

// ---- Selections of geometries ---------------------------------------------------------------

struct SelectionRow {
  Key geometry_id = 0;
  std::string geometry_name;
  LoadedValueRow loaded;
};

Fragment selection_source() {
  const Fragment constrained = sql::inner_join(
      sql::inner_join(from("constrained_attribute_fields"), from("constrained_attribute_table"),
                      sql::eq(col("constrained_attribute_fields", "constrained_table"),
                              col("constrained_attribute_table", "id"))),
      from("constrained_urls"),
      sql::eq(col("constrained_attribute_table", "connection_url"), col("constrained_urls", "id")));
  const Fragment attributes =
      sql::left_outer_join(from("feature_attributes"), constrained,
                           sql::eq(col("constrained_attribute_fields", "feature_attribute_id"),
                                   col("feature_attributes", "id")));
  const Fragment geometries = sql::left_outer_join(from("geometries"), from("subgeometry_versions"),
                                                   predicates::subgeometry_join_condition());
  return sql::left_outer_join(
      sql::inner_join(geometries, attributes, predicates::attribute_join_condition()),
      from("feature_attribute_values"), predicates::latest_value_condition());
}

SelectQuery selection_statement(const AttributeValueFilter& filter) {
  const Fragment kind = filter.for_subfeature_kind
                            ? predicates::subfeature_kind_is(*filter.for_subfeature_kind)
                            : predicates::attribute_of_whole_feature();
  SelectQuery query = filter.geometries;
  query.list = sql::select_list({columns("geometries", {"id", "name"}), attribute_columns(),
                                 predicates::constrained_source_select_list(), value_columns()});
  query.source = selection_source();
  query.filter = query.filter ? sql::and_(*query.filter, kind) : kind;
  query.ordering.clear();
  return query.order_by(col("geometries", "id"), sql::Order::Ascending);
}

wuv::Result<std::vector<SelectionRow>> load_selection(const SelectQuery& query,
                                                      DatabaseConnection& connection) {
  const auto statement = WUV_TRY(sql::render(query, connection.dialect()));
  const auto rows = WUV_TRY(connection.load(statement));
  std::vector<SelectionRow> loaded;
  std::map<std::pair<Key, Key>, std::size_t> constrained_position;
  for (const auto& row : rows) {
    SelectionRow selection;
    selection.geometry_id = WUV_TRY(sv::int_at(row, 0));
    selection.geometry_name = WUV_TRY(sv::text_at(row, 1));
    selection.loaded.attribute = WUV_TRY(feature_attribute::read_feature_attribute(row, 2));
    selection.loaded.value = WUV_TRY(read_optional_value(row, 22));
    if (row.values.size() <= 15 || sv::is_null(row.values[15])) {
      loaded.push_back(std::move(selection));
      continue;
    }
    auto table = WUV_TRY(feature_attribute::read_constrained_table(row, 8));
    auto field = WUV_TRY(feature_attribute::read_constrained_attribute_field(row, 15));
    const auto key = std::make_pair(selection.geometry_id, selection.loaded.attribute.id);
    auto [at, inserted] = constrained_position.try_emplace(key, loaded.size());
    if (inserted) {
      selection.loaded.attribute.constrained_data = ConstrainedData{std::move(table), {}};
      loaded.push_back(std::move(selection));
    }
    loaded[at->second].loaded.attribute.constrained_data->constrained_fields.push_back(
        std::move(field));
  }
  return loaded;
}

}  // namespace

// ---- Constrained values ----------------------------------------------------------------------

KeyLookup constrained_lookup(context::Context context) {
  return [context = std::move(context)](const ConstrainedData& data,
                                        std::optional<cv::ConstrainedValue> key) {
    return cv::load_values_for_key(context, std::move(key), data.constrained_table,
                                   data.constrained_fields);
  };
}

asio::awaitable<wuv::Result<std::vector<ResolvedValue>>> resolve_constrained_values(
    std::vector<LoadedValueRow> rows, KeyLookup lookup) {
  // One rule for every listing: the geometry loads and the selections append alike.
  auto appending = constrained_attributes::append_constrained_values(std::move(rows), std::move(lookup));
  co_return co_await std::move(appending);
}

// ---- Value listings ----------------------------------------------------------------------------
// Coroutine bodies only await and hand over; the conversions are plain functions. Every awaited
// call is made into a named local first: the compiler in use mishandles class temporaries that
// live across a suspension (they are relocated bitwise, which breaks short strings).

namespace {

// The database work of the listings as named closures: lambdas with captures inside the
// coroutines below are miscompiled by the compiler in use.
struct LoadOneGeometry {
  DbGeometry geometry;
  Key version = 0;
  wuv::Result<std::vector<OneGeometryRow>> operator()(DatabaseConnection& connection) const {
    return load_one_geometry(geometry, version, connection);
  }
};
struct LoadWithSubs {
  DbGeometry geometry;
  wuv::Result<std::vector<SubgeometryRow>> operator()(DatabaseConnection& connection) const {
    return load_with_subs(geometry, connection);
  }
};
struct LoadSelection {
  SelectQuery query;
  wuv::Result<std::vector<SelectionRow>> operator()(DatabaseConnection& connection) const {
    return load_selection(query, connection);
  }
};

std::vector<LoadedValueRow> value_rows(std::vector<OneGeometryRow> loaded) {
  std::vector<LoadedValueRow> rows;
  rows.reserve(loaded.size());
  for (auto& row : loaded) rows.push_back({std::move(row.first), std::move(row.second)});
  return rows;
}

std::vector<AttributeValueEntry> geometry_entries(const std::vector<ResolvedValue>& resolved) {
  std::vector<AttributeValueEntry> entries;
  entries.reserve(resolved.size());
  for (const auto& r : resolved) entries.push_back({r.attribute, r.value, r.from_constraint});
  return entries;
}

std::vector<LoadedValueRow> value_rows(std::vector<SubgeometryRow> loaded,
                                       std::vector<Key>& geometry_ids) {
  std::vector<LoadedValueRow> rows;
  rows.reserve(loaded.size());
  geometry_ids.reserve(loaded.size());
  for (auto& row : loaded) {
    geometry_ids.push_back(row.second.first);
    rows.push_back({std::move(row.first), std::move(row.second.second)});
  }
  return rows;
}

std::vector<SubgeometryAttributeValueEntry> subgeometry_entries(
    const std::vector<ResolvedValue>& resolved, const std::vector<Key>& geometry_ids) {
  std::vector<SubgeometryAttributeValueEntry> entries;
  entries.reserve(resolved.size());
  for (const auto& r : resolved)
    entries.push_back({r.attribute, r.value, geometry_ids[r.row], r.from_constraint});
  return entries;
}

std::vector<LoadedValueRow> value_rows(std::vector<SelectionRow>& loaded) {
  std::vector<LoadedValueRow> rows;
  rows.reserve(loaded.size());
  for (auto& row : loaded) rows.push_back(std::move(row.loaded));
  return rows;
}

std::vector<FeatureAttributeValueEntry> selection_entries(
    const std::vector<ResolvedValue>& resolved, const std::vector<SelectionRow>& loaded) {
  std::vector<FeatureAttributeValueEntry> entries;
  entries.reserve(resolved.size());
  for (const auto& r : resolved) {
    const auto& row = loaded[r.row];
    entries.push_back(
        {r.attribute, row.geometry_id, row.geometry_name, r.value, r.from_constraint});
  }
  return entries;
}

asio::awaitable<wuv::Result<std::vector<AttributeValueEntry>>> get_all_values_for_geometry_impl(
    DbGeometry geometry, Key version, context::Context context) {
  auto loading = context::exec_with_connection(context, LoadOneGeometry{geometry, version});
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  auto resolving =
      resolve_constrained_values(value_rows(std::move(*loaded)), constrained_lookup(context));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  co_return geometry_entries(*resolved);
}

asio::awaitable<wuv::Result<std::vector<SubgeometryAttributeValueEntry>>>
get_all_values_for_geometry_with_subs_impl(DbGeometry geometry, context::Context context) {
  auto loading = context::exec_with_connection(context, LoadWithSubs{geometry});
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  std::vector<Key> geometry_ids;
  auto rows = value_rows(std::move(*loaded), geometry_ids);
  auto resolving = resolve_constrained_values(std::move(rows), constrained_lookup(context));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  co_return subgeometry_entries(*resolved, geometry_ids);
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>>
get_all_values_for_filter_impl(AttributeValueFilter filter) {
  auto loading =
      context::exec_with_connection(filter.context, LoadSelection{selection_statement(filter)});
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  auto resolving = resolve_constrained_values(value_rows(*loaded), constrained_lookup(filter.context));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  co_return selection_entries(*resolved, *loaded);
}

std::vector<Key> keys_of(const std::vector<Key>& ids,
                         wuv_database::statements::chunks::Chunk chunk) {
  const auto first = ids.begin() + static_cast<std::ptrdiff_t>(chunk.offset);
  return std::vector<Key>(first, first + static_cast<std::ptrdiff_t>(chunk.size));
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>>
get_attributes_for_features_impl(std::optional<std::int32_t> for_subfeature_kind,
                                 std::vector<Key> geometry_ids, context::Context context) {
  std::vector<FeatureAttributeValueEntry> entries;
  const auto chunks =
      wuv_database::statements::chunks::chunk_ranges(geometry_ids.size(), kSelectionChunk);
  for (const auto chunk : chunks) {
    auto loading = get_all_values_for_filter(AttributeValueFilter{
        for_subfeature_kind,
        geometry_selection(predicates::geometry_key_in(keys_of(geometry_ids, chunk))), context});
    auto part = co_await std::move(loading);
    if (!part) co_return std::unexpected(std::move(part).error());
    entries.insert(entries.end(), std::make_move_iterator(part->begin()),
                   std::make_move_iterator(part->end()));
  }
  co_return entries;
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>>
get_all_values_for_feature_class_impl(context::Context context, Key feature_class_id) {
  auto loading = get_all_values_for_filter_impl(AttributeValueFilter{
      std::nullopt,
      geometry_selection(predicates::top_level_geometries_of_feature_class(feature_class_id)),
      std::move(context)});
  co_return co_await std::move(loading);
}

}  // namespace

SelectQuery geometry_selection(Fragment condition) {
  return sql::select(col("geometries", "id"))
      .from(sql::left_outer_join(from("geometries"), from("subgeometry_versions"),
                                 predicates::subgeometry_join_condition()))
      .where(std::move(condition));
}

// ---- Entry points with their spans -----------------------------------------------------------

asio::awaitable<wuv::Result<std::vector<AttributeValueEntry>>> get_all_values_for_geometry(
    DbGeometry geometry, Key version, context::Context context) {
  auto traced = wuv::trace::in_span(
      WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::get_all_values_for_geometry"),
      get_all_values_for_geometry_impl(std::move(geometry), version, std::move(context)));
  co_return co_await std::move(traced);
}

asio::awaitable<wuv::Result<std::vector<SubgeometryAttributeValueEntry>>>
get_all_values_for_geometry_with_subs(DbGeometry geometry, context::Context context) {
  auto traced = wuv::trace::in_span(
      WUV_INFO_SPAN(
          "wuv_database::core::feature_attribute_value::get_all_values_for_geometry_with_subs"),
      get_all_values_for_geometry_with_subs_impl(std::move(geometry), std::move(context)));
  co_return co_await std::move(traced);
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>> get_all_values_for_filter(
    AttributeValueFilter filter) {
  auto traced = wuv::trace::in_span(
      WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::get_all_values_for_filter"),
      get_all_values_for_filter_impl(std::move(filter)));
  co_return co_await std::move(traced);
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>> get_attributes_for_features(
    std::optional<std::int32_t> for_subfeature_kind, std::vector<Key> geometry_ids,
    context::Context context) {
  auto traced = wuv::trace::in_span(
      WUV_INFO_SPAN("wuv_database::core::feature_attribute_value::get_attributes_for_features"),
      get_attributes_for_features_impl(for_subfeature_kind, std::move(geometry_ids),
                                       std::move(context)));
  co_return co_await std::move(traced);
}

asio::awaitable<wuv::Result<std::vector<FeatureAttributeValueEntry>>>
get_all_values_for_feature_class(context::Context context, Key feature_class_id) {
  auto traced = wuv::trace::in_span(
      WUV_INFO_SPAN(
          "wuv_database::core::feature_attribute_value::get_all_values_for_feature_class"),
      get_all_values_for_feature_class_impl(std::move(context), feature_class_id));
  co_return co_await std::move(traced);
}

}  // namespace wuv_database::core::feature_attribute_value
