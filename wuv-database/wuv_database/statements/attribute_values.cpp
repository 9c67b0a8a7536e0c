#include "wuv_database/statements/attribute_values.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wuv/text.hpp"
#include "wuv_geometry/types.hpp"

#include "wuv_database/schema/statements.hpp"
#include "wuv_database/schema/typed_tables.hpp"

namespace wuv_database::statements::attribute_values {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::column;
using sql::SqlValue;

namespace {

const sql::TableDef& values() { return schema::table_def("feature_attribute_values"); }
const sql::TableDef& attributes() { return schema::table_def("feature_attributes"); }
sql::Column value_col(std::string_view name) { return column(values(), name); }

Fragment geometry_in(const std::vector<Key>& geometry_ids) {
  return sql::in_list(value_col("geometry"),
                      std::vector<SqlValue>(geometry_ids.begin(), geometry_ids.end()));
}

Fragment newest_version() {
  const auto fav = [](std::string_view name) { return column(values(), "fav", name); };
  const SelectQuery newest =
      sql::select(sql::max_of(fav("version")))
          .from(sql::table(values(), "fav"))
          .where(sql::and_(sql::eq(fav("geometry"), value_col("geometry")),
                           sql::eq(fav("feature_attribute"), value_col("feature_attribute"))));
  return sql::eq(value_col("version"), sql::single_value(newest));
}

struct ConditionOf {
  Fragment operator()(const OneVersion& v) const {
    return schema::statements::value_version_is(v.version_id);
  }
  Fragment operator()(const LatestVersion&) const { return newest_version(); }
};

} // namespace

Fragment version_condition(const VersionCondition& condition) {
  return std::visit(ConditionOf{}, condition);
}

SelectQuery value_of(Key attribute_id, Key geometry_id, Key version_id) {
  return sql::select(schema::statements::value_select_list())
      .from(sql::table(values()))
      .where(sql::and_(sql::and_(sql::eq(value_col("feature_attribute"), attribute_id),
                                 sql::eq(value_col("geometry"), geometry_id)),
                       sql::eq(value_col("version"), version_id)));
}

SelectQuery values_with_definitions(const std::vector<Key>& geometry_ids,
                                    const VersionCondition& condition) {
  return values_with_definitions(geometry_ids, version_condition(condition));
}

SelectQuery values_with_definitions(const std::vector<Key>& geometry_ids, Fragment condition) {
  const Fragment source = sql::inner_join(
      sql::table(values()), sql::table(attributes()),
      sql::eq(value_col("feature_attribute"), column(attributes(), "id")));
  return sql::select(sql::select_list({sql::all_columns(values()), sql::all_columns(attributes())}))
      .from(source)
      .where(sql::and_(geometry_in(geometry_ids), std::move(condition)))
      .order_by(column(attributes(), "ordering"))
      .order_by(column(attributes(), "name"));
}

namespace {

// The stored JSON text of an attribute value; the log forms show the value it holds, as
// JsonWrapper(<value>), rather than the text.
sv::Bind json_value(std::string text) {
  auto value = wuv_geometry::types::read_attribute_json(text);
  if (!value) return sv::Bind{SqlValue{std::move(text)}};
  std::string label = fmt::format("JsonWrapper({})", wuv::text::to_readable(*value));
  return sv::labelled(SqlValue{std::move(text)}, std::move(label));
}

} // namespace

InsertQuery insert_value(Key attribute_id, Key geometry_id, std::string value, Key version_id) {
  return sql::insert_into(values())
      .required("feature_attribute", {attribute_id})
      .required("geometry", {geometry_id})
      .required("value", json_value(std::move(value)))
      .required("version", {version_id});
}

Fragment set_value(Key attribute_id, Key geometry_id, Key version_id, std::string value) {
  return sql::update(values())
      .set(value_col("value"), sql::value(value_col("value"), json_value(std::move(value))))
      .where(sql::and_(sql::and_(sql::eq(value_col("feature_attribute"), attribute_id),
                                 sql::eq(value_col("geometry"), geometry_id)),
                       sql::eq(value_col("version"), version_id)));
}

InsertQuery insert_history(Key geometry_id, Key attribute_id, std::int32_t editing_user_id,
                           wuv::Timestamp edit_time, std::string value, Key version_id) {
  return sql::insert_into(schema::table_def("feature_attribute_histories"))
      .required("geometry_id", {geometry_id})
      .required("feature_attribute_id", {attribute_id})
      .required("editing_user_id", {editing_user_id})
      .required("edit_time", {edit_time})
      .required("value", json_value(std::move(value)))
      .required("version", {version_id});
}

DeleteQuery delete_values_of(const std::vector<Key>& geometry_ids) {
  return sql::delete_from(values()).where(geometry_in(geometry_ids));
}

bool is_one_json_document(std::string_view text) {
  // The parser iterates rather than recurses, so deep nesting cannot exhaust the stack; a
  // strict parse refuses anything but JSON white space after the document.
  return nlohmann::json::accept(text);
}

wuv::Result<NewFeatureAttributeValue> read_value_row(const sv::Row& row, std::size_t first) {
  NewFeatureAttributeValue v;
  v.feature_attribute = WUV_TRY(sv::int_at(row, first));
  v.geometry = WUV_TRY(sv::int_at(row, first + 1));
  v.value = WUV_TRY(sv::text_at(row, first + 2));
  v.version = WUV_TRY(sv::int_at(row, first + 3));
  if (!is_one_json_document(v.value)) {
    return std::unexpected(wuv::Report(sv::DbError{
        sv::DbErrorKind::Other, "",
        fmt::format("column {} does not hold exactly one JSON document", first + 2), {}}));
  }
  return v;
}

} // namespace wuv_database::statements::attribute_values
