// Element properties of the model-management tree, completed with their constrained data.
#include "wuv_database/moma/moma.hpp"

#include <utility>
#include <vector>

#include "wuv/trace.hpp"
#include "wuv_database/core/constrained_attributes.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database::moma::moma {

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using core::feature_attribute::ConstrainedAttributeField;
using schema::table_def;

sql::SelectQuery fields_of_element_property(Key element_property_id) {
  const auto& t = table_def("constrained_attribute_fields");
  return sql::select(sql::all_columns(t))
      .from(sql::table(t))
      .where(sql::eq(sql::column(t, "element_property_id"), element_property_id));
}

// The row completed with its constrained data: only a constrained property with bound value
// columns has some, read from the table of its first column.
wuv::Result<ElementProperty> into_element_property(statements::moma::PropertyDescription row,
                                                   DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("wuv_database::moma::moma::into_element_property").entered();
  ElementProperty property{row.id,       row.property_type, std::move(row.name),
                           row.owner_id, row.ordering,      std::nullopt};
  if (property.property_type != PropertyType::Constrained) return property;

  const sv::Statement statement =
      WUV_TRY(sql::render(fields_of_element_property(property.id), connection.dialect()));
  std::vector<ConstrainedAttributeField> fields;
  for (const sv::Row& field_row : WUV_TRY(connection.load(statement)))
    fields.push_back(WUV_TRY(core::feature_attribute::read_constrained_attribute_field(field_row)));
  if (fields.empty()) return property;

  auto table = WUV_TRY(core::constrained_attributes::get_by_id(fields.front().constrained_table,
                                                               connection));
  // Every field row refers to an existing table row, so a missing one is a broken store.
  if (!table) return std::unexpected(wuv::Report::message("we have a table if we have fields"));
  property.constrained_data = ConstrainedData{std::move(*table), std::move(fields)};
  return property;
}

} // namespace

template <>
wuv::Result<std::optional<ElementProperty>> get_by_id<ElementProperty>(
    Key id, DatabaseConnection& connection) {
  const auto span =
      WUV_INFO_SPAN("wuv_database::moma::moma::get_by_id").field("property_id", id).entered();
  const Key ids[] = {id};
  const sv::Statement statement = WUV_TRY(
      sql::render(statements::moma::property_descriptions_by_ids(ids), connection.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  if (rows.empty()) return std::nullopt;
  statements::moma::PropertyDescription row =
      WUV_TRY(statements::moma::read_property_description(rows.front()));
  return WUV_TRY(into_element_property(std::move(row), connection));
}

} // namespace wuv_database::moma::moma
