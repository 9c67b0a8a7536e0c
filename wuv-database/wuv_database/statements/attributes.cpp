#include "wuv_database/statements/attributes.hpp"

#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/web/webaccesslvl.hpp"

namespace wuv_database::statements::attributes {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::and_;
using sql::Column;
using sql::eq;
using sql::in_list;
using sql::in_select;
using sql::inner_join;
using sql::is_null;
using sql::Order;
using sql::select;
using sql::select_list;
using sql::SqlValue;

namespace {

Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

Fragment from(std::string_view table) { return sql::table(schema::table_def(table)); }

Fragment columns_of(std::string_view table, std::initializer_list<std::string_view> names) {
  std::vector<Fragment> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.emplace_back(col(table, name));
  return select_list(std::move(items));
}

std::vector<SqlValue> keys(const std::vector<Key>& ids) { return {ids.begin(), ids.end()}; }

Fragment of_feature_class(Key feature_class_id) {
  return eq(col("feature_attributes", "feature_class"), feature_class_id);
}

// The feature's own attributes have no sub-feature kind.
Fragment of_kind(SubfeatureKind kind) {
  const Column column = col("feature_attributes", "for_subfeature_kind");
  return kind ? eq(column, *kind) : is_null(column);
}

SelectQuery ordered_by_ordering_and_name(SelectQuery q) {
  return q.order_by(col("feature_attributes", "ordering"))
      .order_by(col("feature_attributes", "name"));
}

// Strict: an unknown level is logged and fails the row.
wuv::Result<WebAccessLevel> web_access_level_at(const Row& row, std::size_t column) {
  return web::webaccesslvl::read(row, column);
}

} // namespace

template <class Int>
wuv::Result<Int> narrow_at(const Row& row, std::size_t column) {
  const std::int64_t v = WUV_TRY(sv::int_at(row, column));
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
    return std::unexpected(wuv::Report::message(
        fmt::format("column {} holds {}, beyond {} bits", column, v, sizeof(Int) * 8)));
  }
  return static_cast<Int>(v);
}
template wuv::Result<std::int16_t> narrow_at<std::int16_t>(const Row&, std::size_t);
template wuv::Result<std::int32_t> narrow_at<std::int32_t>(const Row&, std::size_t);

// ---- Attribute value history ---------------------------------------------------------------

Fragment history_select_list() {
  return columns_of("feature_attribute_histories",
                    {"id", "geometry_id", "feature_attribute_id", "editing_user_id", "edit_time",
                     "value", "version"});
}

namespace {

SelectQuery history_where(std::string_view column, Key id) {
  return select(history_select_list())
      .from(from("feature_attribute_histories"))
      .where(eq(col("feature_attribute_histories", column), id))
      .order_by(col("feature_attribute_histories", "id"), Order::Descending);
}

} // namespace

SelectQuery history_of_feature(Key geometry_id) {
  return history_where("geometry_id", geometry_id);
}

SelectQuery history_of_attribute(Key feature_attribute_id) {
  return history_where("feature_attribute_id", feature_attribute_id);
}

wuv::Result<records::FeatureAttributeHistory> read_history(const Row& row) {
  records::FeatureAttributeHistory h;
  h.id = WUV_TRY(sv::int_at(row, 0));
  h.geometry_id = WUV_TRY(sv::int_at(row, 1));
  h.feature_attribute_id = WUV_TRY(sv::int_at(row, 2));
  h.editing_user_id = WUV_TRY(narrow_at<std::int32_t>(row, 3));
  h.edit_time = WUV_TRY(sv::timestamp_at(row, 4));
  h.value = WUV_TRY(sv::text_at(row, 5));
  h.version = WUV_TRY(sv::int_at(row, 6));
  return h;
}

// ---- Feature attributes ----------------------------------------------------------------------

Fragment attribute_select_list() {
  return columns_of("feature_attributes", {"id", "name", "property_type", "feature_class",
                                           "for_subfeature_kind", "ordering"});
}

Fragment attributes_of_kind(Key feature_class_id, SubfeatureKind kind) {
  return and_(of_feature_class(feature_class_id), of_kind(kind));
}

Fragment attributes_with_ids(const std::vector<Key>& attribute_ids) {
  return in_list(col("feature_attributes", "id"), keys(attribute_ids));
}

Fragment attribute_named(Key feature_class_id, std::string name, SubfeatureKind kind) {
  const Fragment inner = and_(of_feature_class(feature_class_id),
                              eq(col("feature_attributes", "name"), SqlValue{std::move(name)}));
  return and_(inner, of_kind(kind));
}

SelectQuery load_attributes(Fragment condition) {
  return ordered_by_ordering_and_name(
      select(attribute_select_list()).from(from("feature_attributes")).where(std::move(condition)));
}

SelectQuery attributes_of_feature_classes(const std::vector<Key>& feature_class_ids) {
  return select(attribute_select_list())
      .from(from("feature_attributes"))
      .where(in_list(col("feature_attributes", "feature_class"), keys(feature_class_ids)));
}

SelectQuery constrained_fields_of_attributes(const std::vector<Key>& attribute_ids) {
  const Fragment list = select_list(
      {columns_of("constrained_attribute_fields",
                  {"id", "feature_attribute_id", "constrained_table", "value_column_name",
                   "value_datatype", "value_is_nullable", "element_property_id"}),
       col("constrained_attribute_table", "id"), col("constrained_urls", "url"),
       col("constrained_urls", "id"),
       columns_of("constrained_attribute_table",
                  {"schema_name", "table_name", "key_column_name", "key_datatype"})});
  const Fragment table_with_url =
      inner_join(from("constrained_attribute_table"), from("constrained_urls"),
                 eq(col("constrained_attribute_table", "connection_url"),
                    col("constrained_urls", "id")));
  return select(list)
      .from(inner_join(from("constrained_attribute_fields"), table_with_url,
                       eq(col("constrained_attribute_fields", "constrained_table"),
                          col("constrained_attribute_table", "id"))))
      .where(in_list(col("constrained_attribute_fields", "feature_attribute_id"),
                     keys(attribute_ids)));
}

SelectQuery greatest_attribute_ordering(Key feature_class_id, SubfeatureKind kind) {
  return select(sql::max_of(col("feature_attributes", "ordering")))
      .from(from("feature_attributes"))
      .where(attributes_of_kind(feature_class_id, kind))
      .first();
}

SelectQuery constrained_value_types(Key feature_class_id, std::int32_t kind) {
  return select(col("constrained_attribute_fields", "value_datatype"))
      .from(from("constrained_attribute_fields"))
      .where(in_select(col("constrained_attribute_fields", "feature_attribute_id"),
                       select(col("feature_attributes", "id"))
                           .from(from("feature_attributes"))
                           .where(attributes_of_kind(feature_class_id, kind))));
}

SelectQuery constrained_fields_of_attribute(Key feature_attribute_id) {
  return select(columns_of("constrained_attribute_fields",
                           {"id", "feature_attribute_id", "constrained_table", "value_column_name",
                            "value_datatype", "value_is_nullable", "element_property_id"}))
      .from(from("constrained_attribute_fields"))
      .where(eq(col("constrained_attribute_fields", "feature_attribute_id"), feature_attribute_id));
}

namespace {
sql::UpdateQuery set_on_attribute(Key feature_attribute_id, std::string_view column,
                                  SqlValue value) {
  return sql::update(schema::table_def("feature_attributes"))
      .set(col("feature_attributes", column), std::move(value))
      .where(eq(col("feature_attributes", "id"), feature_attribute_id));
}
} // namespace

sql::UpdateQuery set_attribute_type(Key feature_attribute_id, std::int16_t property_type) {
  return set_on_attribute(feature_attribute_id, "property_type", property_type);
}

sql::UpdateQuery set_attribute_name(Key feature_attribute_id, std::string name) {
  return set_on_attribute(feature_attribute_id, "name", std::move(name));
}

sql::UpdateQuery set_attribute_ordering(Key feature_attribute_id, std::int32_t ordering) {
  return set_on_attribute(feature_attribute_id, "ordering", ordering);
}

wuv::Result<FeatureAttribute> read_attribute(const Row& row) {
  FeatureAttribute a;
  a.id = WUV_TRY(sv::int_at(row, 0));
  a.name = WUV_TRY(sv::text_at(row, 1));
  a.property_type = WUV_TRY(narrow_at<std::int16_t>(row, 2));
  a.feature_class = WUV_TRY(sv::int_at(row, 3));
  const auto kind = WUV_TRY(sv::opt_int_at(row, 4));
  if (kind) a.for_subfeature_kind = WUV_TRY(narrow_at<std::int32_t>(row, 4));
  a.ordering = WUV_TRY(narrow_at<std::int32_t>(row, 5));
  return a;
}

wuv::Result<ConstrainedAttributeData> read_constrained_data(const Row& row) {
  ConstrainedAttributeData d;
  d.field.id = WUV_TRY(sv::int_at(row, 0));
  d.field.feature_attribute_id = WUV_TRY(sv::opt_int_at(row, 1));
  d.field.constrained_table = WUV_TRY(sv::opt_int_at(row, 2));
  d.field.value_column_name = WUV_TRY(sv::text_at(row, 3));
  d.field.value_datatype = WUV_TRY(narrow_at<std::int16_t>(row, 4));
  d.field.value_is_nullable = WUV_TRY(sv::int_at(row, 5)) != 0;
  d.field.element_property_id = WUV_TRY(sv::opt_int_at(row, 6));
  d.table.id = WUV_TRY(sv::int_at(row, 7));
  d.table.url = WUV_TRY(sv::text_at(row, 8));
  d.table.url_id = WUV_TRY(narrow_at<std::int32_t>(row, 9));
  d.table.schema_name = WUV_TRY(sv::text_at(row, 10));
  d.table.table_name = WUV_TRY(sv::text_at(row, 11));
  d.table.key_column_name = WUV_TRY(sv::text_at(row, 12));
  d.table.key_datatype = WUV_TRY(narrow_at<std::int16_t>(row, 13));
  return d;
}

// ---- Attribute aliases ---------------------------------------------------------------------

SelectQuery plain_aliases(Key feature_class_id, SubfeatureKind kind) {
  return select(select_list({columns_of("feature_attribute_aliases",
                                        {"feature_attribute_id", "alias", "web_access_level"}),
                             col("feature_attributes", "ordering")}))
      .from(inner_join(from("feature_attribute_aliases"), from("feature_attributes"),
                       eq(col("feature_attribute_aliases", "feature_attribute_id"),
                          col("feature_attributes", "id"))))
      .where(attributes_of_kind(feature_class_id, kind));
}

SelectQuery constrained_aliases(Key feature_class_id, SubfeatureKind kind) {
  const Fragment field_with_attribute =
      inner_join(from("constrained_attribute_fields"), from("feature_attributes"),
                 eq(col("constrained_attribute_fields", "feature_attribute_id"),
                    col("feature_attributes", "id")));
  return select(select_list(
                    {columns_of("constrained_feature_attribute_aliases",
                                {"constrained_feature_attribute_id", "alias", "web_access_level"}),
                     col("feature_attributes", "ordering")}))
      .from(inner_join(from("constrained_feature_attribute_aliases"), field_with_attribute,
                       eq(col("constrained_feature_attribute_aliases",
                              "constrained_feature_attribute_id"),
                          col("constrained_attribute_fields", "id"))))
      .where(attributes_of_kind(feature_class_id, kind));
}

SelectQuery alias_map(Key feature_class_id) {
  return ordered_by_ordering_and_name(
      select(select_list({col("feature_attributes", "name"),
                          col("feature_attribute_aliases", "alias"),
                          col("feature_attribute_aliases", "web_access_level"),
                          col("feature_attributes", "ordering")}))
          .from(inner_join(from("feature_attributes"), from("feature_attribute_aliases"),
                           eq(col("feature_attribute_aliases", "feature_attribute_id"),
                              col("feature_attributes", "id"))))
          .where(of_feature_class(feature_class_id)));
}

SelectQuery constrained_alias_map(Key feature_class_id) {
  const Fragment attribute_with_field =
      inner_join(from("feature_attributes"), from("constrained_attribute_fields"),
                 eq(col("constrained_attribute_fields", "feature_attribute_id"),
                    col("feature_attributes", "id")));
  return ordered_by_ordering_and_name(
      select(select_list({col("feature_attributes", "name"),
                          col("constrained_feature_attribute_aliases", "alias"),
                          col("constrained_feature_attribute_aliases", "web_access_level"),
                          col("feature_attributes", "ordering")}))
          .from(inner_join(attribute_with_field, from("constrained_feature_attribute_aliases"),
                           eq(col("constrained_attribute_fields", "id"),
                              col("constrained_feature_attribute_aliases",
                                  "constrained_feature_attribute_id"))))
          .where(of_feature_class(feature_class_id)));
}

SelectQuery plain_aliases_of_feature_class(Key feature_class_id) {
  return select(columns_of("feature_attribute_aliases",
                           {"feature_attribute_id", "alias", "web_access_level"}))
      .from(from("feature_attribute_aliases"))
      .where(in_select(col("feature_attribute_aliases", "feature_attribute_id"),
                       select(col("feature_attributes", "id"))
                           .from(from("feature_attributes"))
                           .where(of_feature_class(feature_class_id))));
}

wuv::Result<AliasRow> read_alias_row(const Row& row) {
  AliasRow a;
  a.id = WUV_TRY(sv::int_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(web_access_level_at(row, 2));
  a.ordering = WUV_TRY(narrow_at<std::int32_t>(row, 3));
  return a;
}

wuv::Result<AliasMapRow> read_alias_map_row(const Row& row) {
  AliasMapRow a;
  a.name = WUV_TRY(sv::text_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(web_access_level_at(row, 2));
  a.ordering = WUV_TRY(narrow_at<std::int32_t>(row, 3));
  return a;
}

wuv::Result<FeatureAttributeAlias> read_plain_alias(const Row& row) {
  FeatureAttributeAlias a;
  a.feature_attribute_id = WUV_TRY(sv::int_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(web_access_level_at(row, 2));
  return a;
}

} // namespace wuv_database::statements::attributes
