#include "wuv_database/statements/properties.hpp"

#include <limits>

#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::properties {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::column;
using sql::Fragment;
using sql::SqlValue;

namespace {

const sql::TableDef& props() { return schema::table_def("properties"); }
const sql::TableDef& aliases() { return schema::table_def("feature_property_aliases"); }

SelectQuery of_class_where(Key feature_class_id, Fragment requested) {
  return sql::select(sql::all_columns(props()))
      .from(sql::table(props()))
      .where(sql::and_(sql::eq(column(props(), "feature_class"), feature_class_id),
                       std::move(requested)));
}

template <class To>
wuv::Result<To> narrow(std::int64_t v, std::size_t position) {
  if (v < std::numeric_limits<To>::min() || v > std::numeric_limits<To>::max()) {
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "", fmt::format("column {} holds {} out of range", position, v),
        {}}));
  }
  return static_cast<To>(v);
}

} // namespace

SelectQuery by_id(Key property_id) {
  return sql::select(sql::all_columns(props()))
      .from(sql::table(props()))
      .where(sql::eq(column(props(), "id"), property_id))
      .first();
}

SelectQuery own_of_feature_class(Key feature_class_id) {
  return of_class_where(feature_class_id, sql::is_null(column(props(), "for_subgeometry_kind")));
}

SelectQuery of_subfeature_kind(Key feature_class_id, std::int32_t subfeature_kind_id) {
  return of_class_where(feature_class_id,
                        sql::eq(column(props(), "for_subgeometry_kind"), subfeature_kind_id));
}

SelectQuery by_name_and_feature_class(Key feature_class_id, std::string name) {
  return of_class_where(feature_class_id, sql::eq(column(props(), "name"), std::move(name)))
      .first();
}

UpdateQuery rename(Key property_id, std::string new_name) {
  return sql::update(props())
      .set(column(props(), "name"), SqlValue{std::move(new_name)})
      .where(sql::eq(column(props(), "id"), property_id));
}

InsertQuery insert_returning(const NewProperty& p) {
  const auto opt = [](const auto& v) -> std::optional<sql::Bind> {
    if (!v) return std::nullopt;
    return sql::Bind{SqlValue{*v}};
  };
  // The sub-feature kind is always written: absent means NULL (the feature's own geometry),
  // which is also the column's default.
  const sql::Bind kind = p.for_subgeometry_kind ? sql::Bind{SqlValue{*p.for_subgeometry_kind}}
                                                 : sql::Bind{SqlValue{sv::Null{sv::SqlType::Integer}}};
  return sql::insert_into(props())
      .optional("name", opt(p.name))
      .optional("is_vertex_based", p.is_vertex_based
                                       ? std::optional<sql::Bind>(sql::Bind{SqlValue{
                                             static_cast<std::int16_t>(*p.is_vertex_based)}})
                                       : std::nullopt)
      .optional("property_type", opt(p.property_type))
      .optional("created_at", opt(p.created_at))
      .optional("updated_at", opt(p.updated_at))
      .optional("feature_class", opt(p.feature_class))
      .optional("for_subgeometry_kind", kind)
      .returning_row();
}

SelectQuery by_ids(Key feature_class_id, const std::vector<Key>& property_ids) {
  return of_class_where(feature_class_id,
                        sql::in_list(column(props(), "id"),
                                     std::vector<SqlValue>(property_ids.begin(), property_ids.end())));
}

SelectQuery by_names(Key feature_class_id, const std::vector<std::string>& names) {
  return of_class_where(feature_class_id,
                        sql::in_list(column(props(), "name"),
                                     std::vector<SqlValue>(names.begin(), names.end())));
}

SelectQuery aliases_of_feature_class(Key feature_class_id) {
  const SelectQuery of_class = sql::select(column(props(), "id"))
                                   .from(sql::table(props()))
                                   .where(sql::eq(column(props(), "feature_class"), feature_class_id));
  return sql::select(sql::all_columns(aliases()))
      .from(sql::table(aliases()))
      .where(sql::in_select(column(aliases(), "feature_property_id"), of_class));
}

wuv::Result<Property> read_property(const sv::Row& row) {
  Property p;
  p.id = WUV_TRY(sv::int_at(row, 0));
  p.name = WUV_TRY(sv::text_at(row, 1));
  p.is_vertex_based = WUV_TRY(sv::int_at(row, 2)) != 0;
  p.property_type = WUV_TRY(narrow<std::int16_t>(WUV_TRY(sv::int_at(row, 3)), 3));
  p.created_at = WUV_TRY(sv::timestamp_at(row, 4));
  p.updated_at = WUV_TRY(sv::timestamp_at(row, 5));
  p.feature_class = WUV_TRY(sv::int_at(row, 6));
  if (const auto kind = WUV_TRY(sv::opt_int_at(row, 7)))
    p.for_subgeometry_kind = WUV_TRY(narrow<std::int32_t>(*kind, 7));
  return p;
}

wuv::Result<FeaturePropertyAlias> read_alias(const sv::Row& row) {
  FeaturePropertyAlias a;
  a.feature_property_id = WUV_TRY(sv::int_at(row, 0));
  a.alias = WUV_TRY(sv::text_at(row, 1));
  a.web_access_level = WUV_TRY(narrow<std::int16_t>(WUV_TRY(sv::int_at(row, 2)), 2));
  return a;
}

} // namespace wuv_database::statements::properties
