#include "wuv_database/core/feature_attribute_alias.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/enum_binds.hpp"
#include "wuv_database/web/webaccesslvl.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::core::feature_attribute_alias {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace attributes = statements::attributes;
using attributes::AliasMapRow;
using attributes::AliasRow;

// Attributes of this name are never paired when a class's aliases are copied.
constexpr std::string_view kCapturedVersionName = "m_captured_version";
// The inserts of a copy are paced in groups of this many rows.
constexpr std::size_t kInsertGroup = 333;

const sql::TableDef& plain_table() { return schema::table_def("feature_attribute_aliases"); }
const sql::TableDef& constrained_table() {
  return schema::table_def("constrained_feature_attribute_aliases");
}
const sql::TableDef& attributes_table() { return schema::table_def("feature_attributes"); }

sql::Column plain_key() { return sql::column(plain_table(), "feature_attribute_id"); }
sql::Column constrained_key() {
  return sql::column(constrained_table(), "constrained_feature_attribute_id");
}

template <class Query>
wuv::Result<std::vector<sv::Row>> load(DatabaseConnection& connection, const Query& query) {
  return connection.load(WUV_TRY(sql::render(query, connection.dialect())));
}

template <class Query>
wuv::Result<std::uint64_t> execute(DatabaseConnection& connection, const Query& query) {
  return connection.execute(WUV_TRY(sql::render(query, connection.dialect())));
}

template <class Record, class Query, class Read>
wuv::Result<std::vector<Record>> load_all(DatabaseConnection& connection, const Query& query,
                                          Read read) {
  const std::vector<sv::Row> rows = WUV_TRY(load(connection, query));
  std::vector<Record> records;
  records.reserve(rows.size());
  for (const sv::Row& row : rows) records.push_back(WUV_TRY(read(row)));
  return records;
}

// Two lists that arrive sorted by `key` joined into one: the plain head is taken only when its
// key is strictly smaller, so on equal keys the constrained entry comes first.
template <class Row, class Key, class Take>
void merge(const std::vector<Row>& plain, const std::vector<Row>& constrained, Key key,
           Take take) {
  std::size_t p = 0;
  std::size_t c = 0;
  while (p < plain.size() && c < constrained.size()) {
    if (key(plain[p]) < key(constrained[c]))
      take(plain[p++], false);
    else
      take(constrained[c++], true);
  }
  for (; p < plain.size(); ++p) take(plain[p], false);
  for (; c < constrained.size(); ++c) take(constrained[c], true);
}

// The aliases of one sub-feature kind (none: the features themselves), merged by ordering.
wuv::Result<std::vector<AttributeAliasEntry>> aliases_of_kind(
    Key feature_class_id, attributes::SubfeatureKind kind, DatabaseConnection& connection) {
  const sql::Column ordering = sql::column(attributes_table(), "ordering");
  const auto plain = WUV_TRY(load_all<AliasRow>(
      connection, attributes::plain_aliases(feature_class_id, kind).order_by(ordering),
      attributes::read_alias_row));
  const auto constrained = WUV_TRY(load_all<AliasRow>(
      connection, attributes::constrained_aliases(feature_class_id, kind).order_by(ordering),
      attributes::read_alias_row));
  std::vector<AttributeAliasEntry> merged;
  merged.reserve(plain.size() + constrained.size());
  merge(plain, constrained, [](const AliasRow& r) { return r.ordering; },
        [&merged](const AliasRow& r, bool is_constrained) {
          if (is_constrained)
            merged.emplace_back(ConstrainedFeatureAttributeAliasRow{r.id, r.alias, r.web_access_level});
          else
            merged.emplace_back(FeatureAttributeAliasRow{r.id, r.alias, r.web_access_level});
        });
  return merged;
}

sql::InsertQuery insert_plain(Key feature_attribute_id, std::string_view alias,
                              WebAccessLevel level) {
  return sql::insert_into(plain_table())
      .required("feature_attribute_id", sv::Bind{feature_attribute_id})
      .required("alias", sv::Bind{std::string(alias)})
      .required("web_access_level", statements::enum_binds::bind(level));
}

wuv::Result<AttributeAliasEntry> write_plain(const AttributeAliasInput& input,
                                             DatabaseConnection& connection) {
  const sql::Fragment level =
      sql::value(sql::column(plain_table(), "web_access_level"),
                 statements::enum_binds::bind(input.web_access_level));
  // The key column is written with its own value, as the service has always done.
  const sql::UpdateQuery update =
      sql::update(plain_table())
          .set(plain_key(), sv::SqlValue{input.id})
          .set(sql::column(plain_table(), "alias"), sv::SqlValue{std::string(input.alias)})
          .set(sql::column(plain_table(), "web_access_level"), level)
          .where(sql::eq(plain_key(), input.id));
  if (WUV_TRY(execute(connection, update)) == 0)
    WUV_TRY(execute(connection, insert_plain(input.id, input.alias, input.web_access_level)));
  return AttributeAliasEntry{WUV_TRY(get_by_id(input.id, connection))};
}

wuv::Result<AttributeAliasEntry> write_constrained(const AttributeAliasInput& input,
                                                   DatabaseConnection& connection) {
  const sql::Column level_column = sql::column(constrained_table(), "web_access_level");
  const sql::UpdateQuery update =
      sql::update(constrained_table())
          .set(sql::column(constrained_table(), "alias"), sv::SqlValue{std::string(input.alias)})
          .set(level_column,
               sql::value(level_column, statements::enum_binds::bind(input.web_access_level)))
          .where(sql::eq(constrained_key(), input.id));
  if (WUV_TRY(execute(connection, update)) == 0) {
    const sql::InsertQuery insert =
        sql::insert_into(constrained_table())
            .required("constrained_feature_attribute_id", sv::Bind{input.id})
            .required("alias", sv::Bind{std::string(input.alias)})
            .required("web_access_level", statements::enum_binds::bind(input.web_access_level));
    WUV_TRY(execute(connection, insert));
  }
  return AttributeAliasEntry{
      WUV_TRY(constrained_feature_attribute_alias::get_by_id(input.id, connection))};
}

struct NamedId {
  std::string_view name;
  Key id = 0;
};

std::vector<NamedId> sorted_by_name(const std::vector<FeatureAttribute>& attributes) {
  std::vector<NamedId> list;
  list.reserve(attributes.size());
  for (const FeatureAttribute& a : attributes)
    if (a.name != kCapturedVersionName) list.push_back({a.name, a.id});
  // std::string_view compares as unsigned bytes with a proper prefix first.
  std::stable_sort(list.begin(), list.end(),
                   [](const NamedId& a, const NamedId& b) { return a.name < b.name; });
  return list;
}

} // namespace

wuv::Result<std::optional<FeatureAttributeAliasRow>> get_by_feature_attribute_id(
    Key feature_attribute_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_feature_attribute_id").entered();
  auto alias = [&]() -> wuv::Result<std::optional<FeatureAttributeAliasRow>> {
    const sql::SelectQuery query = sql::select(sql::all_columns(plain_table()))
                                       .from(sql::table(plain_table()))
                                       .where(sql::eq(plain_key(), feature_attribute_id))
                                       .first();
    const auto rows = WUV_TRY(load(connection, query));
    if (rows.empty()) return std::nullopt;
    return WUV_TRY(attributes::read_plain_alias(rows.front()));
  }();
  if (!alias) WUV_ERROR("").field("error", alias.error().display());
  return alias;
}

wuv::Result<FeatureAttributeAliasRow> get_by_id(Key feature_attribute_id,
                                                DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_by_id").entered();
  auto alias = WUV_TRY(get_by_feature_attribute_id(feature_attribute_id, connection));
  if (!alias) return std::unexpected(error::report(error::IdNotFound{feature_attribute_id}));
  return std::move(*alias);
}

wuv::Result<AttributeAliasEntry> insert_or_update(const AttributeAliasInput& input,
                                                  DatabaseConnection& connection,
                                                  bool is_constraint) {
  const auto span = WUV_INFO_SPAN("insert_or_update").entered();
  return is_constraint ? write_constrained(input, connection) : write_plain(input, connection);
}

wuv::Result<std::vector<AliasMapEntry>> get_map_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("get_map_by_feature_class_id").entered();
  const auto plain = WUV_TRY(
      load_all<AliasMapRow>(connection, attributes::alias_map(feature_class_id), attributes::read_alias_map_row));
  const auto constrained = WUV_TRY(load_all<AliasMapRow>(
      connection, attributes::constrained_alias_map(feature_class_id), attributes::read_alias_map_row));
  std::vector<AliasMapEntry> merged;
  merged.reserve(plain.size() + constrained.size());
  merge(plain, constrained,
        [](const AliasMapRow& r) { return std::pair<std::int32_t, std::string_view>(r.ordering, r.name); },
        [&merged](const AliasMapRow& r, bool) {
          merged.push_back(AliasMapEntry{r.name, r.alias, r.web_access_level});
        });
  return merged;
}

wuv::Result<FeatureClassAttributeAliases> get_list_by_feature_class_id(
    Key feature_class_id, DatabaseConnection& connection,
    std::optional<std::vector<SubFeatureDefinition>> subfeature_kinds) {
  auto span = WUV_INFO_SPAN("get_list_by_feature_class_id")
                  .field("subfeature_kinds", wuv::text::to_readable(subfeature_kinds));
  const auto entered = std::move(span).entered();
  FeatureClassAttributeAliases result;
  result.own = WUV_TRY(aliases_of_kind(feature_class_id, std::nullopt, connection));
  if (!subfeature_kinds) return result;
  result.subfeature_kinds.reserve(subfeature_kinds->size());
  for (SubFeatureDefinition& kind : *subfeature_kinds) {
    result.subfeature_kinds.push_back(SubfeatureKindAliases{
        std::move(kind.name), WUV_TRY(aliases_of_kind(feature_class_id, kind.id, connection))});
  }
  return result;
}

wuv::Result<void> update_for_fc(Key source_feature_class_id,
                                std::vector<FeatureAttribute> source_attributes,
                                const std::vector<FeatureAttribute>& target_attributes,
                                DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("update_for_fc").entered();
  const std::vector<NamedId> sources = sorted_by_name(source_attributes);
  const std::vector<NamedId> targets = sorted_by_name(target_attributes);
  // Pairs by position only: the names of a pair are not compared.
  std::map<Key, Key> target_of;
  for (std::size_t i = 0; i < std::min(sources.size(), targets.size()); ++i)
    target_of.emplace(sources[i].id, targets[i].id);

  const auto aliases = WUV_TRY(load_all<FeatureAttributeAliasRow>(
      connection, attributes::plain_aliases_of_feature_class(source_feature_class_id),
      attributes::read_plain_alias));
  std::vector<NewFeatureAttributeAlias> rows;
  rows.reserve(aliases.size());
  for (const FeatureAttributeAliasRow& alias : aliases) {
    const auto target = target_of.find(alias.feature_attribute_id);
    if (target == target_of.end())
      return std::unexpected(error::report(error::IdNotFound{alias.feature_attribute_id}));
    rows.push_back({target->second, alias.alias, alias.web_access_level});
  }

  return connection.run_in_transaction([&rows](DatabaseConnection& c) -> wuv::Result<void> {
    for (const statements::chunks::Chunk& group :
         statements::chunks::chunk_ranges(rows.size(), kInsertGroup)) {
      for (std::size_t i = group.offset; i < group.offset + group.size; ++i) {
        const NewFeatureAttributeAlias& row = rows[i];
        WUV_TRY(execute(c, insert_plain(row.feature_attribute_id, row.alias, row.web_access_level)));
      }
    }
    return {};
  });
}

} // namespace wuv_database::core::feature_attribute_alias
