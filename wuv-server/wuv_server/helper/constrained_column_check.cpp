#include "wuv_server/helper/constrained_column_check.hpp"

#include <fmt/format.h>

#include "wuv_database/moma/moma.hpp"

namespace wuv_server::helper::constrained_column_check {

namespace feature_attribute = wuv_database::core::feature_attribute;
using D = ConstrainedDatatype;

namespace {

bool is_integer(D column) noexcept { return column == D::Int2 || column == D::Int4 || column == D::Int8; }
bool is_float(D column) noexcept { return column == D::Float || column == D::Double; }

wuv::Report incompatible(D column, std::string_view expected) {
  return wuv::Report::message(
      fmt::format("Incompatible column types for constraint attribute: Got {}, Expect {}",
                  wuv_database::statements::constrained::datatype_name(column), expected));
}

} // namespace

bool column_fits(AttributeType type, D column) noexcept {
  switch (type) {
  case AttributeType::Int: return is_integer(column);
  case AttributeType::Float: return is_float(column);
  case AttributeType::String: return column == D::Text;
  case AttributeType::Bool: return column == D::Bool;
  case AttributeType::Constrained: return true;
  case AttributeType::Color:
  case AttributeType::TimeStamp: return false;
  }
  return false;
}

bool column_fits(PropertyType type, D column) noexcept {
  switch (type) {
  case PropertyType::Bool: return column == D::Bool;
  case PropertyType::Int: return is_integer(column);
  case PropertyType::Double: return is_float(column);
  case PropertyType::Text: return column == D::Text;
  case PropertyType::Constrained: return true;
  }
  return false;
}

wuv::Result<ConstrainedFieldDescription> check_constraint_field_type(
    ConstrainedFieldDescription description, DatabaseConnection& connection) {
  const D column = description.value_datatype;
  if (description.feature_attribute_id) {
    const std::int64_t id = *description.feature_attribute_id;
    const auto attribute = WUV_TRY(feature_attribute::get_by_id(id, connection));
    if (!attribute)
      return std::unexpected(
          wuv::Report::message(fmt::format("No feature attribute with id {} found", id)));
    if (!column_fits(attribute->tpe, column))
      return std::unexpected(incompatible(column, feature_attribute::type_name(attribute->tpe)));
  }
  if (description.element_property_id) {
    const std::int64_t id = *description.element_property_id;
    const auto property = WUV_TRY(
        wuv_database::moma::moma::get_by_id<wuv_database::moma::moma::ElementProperty>(id,
                                                                                 connection));
    if (!property)
      return std::unexpected(
          wuv::Report::message(fmt::format("No element property with id {} found", id)));
    if (!column_fits(property->property_type, column))
      return std::unexpected(
          incompatible(column, wuv::text::to_readable(property->property_type)));
  }
  return description;
}

} // namespace wuv_server::helper::constrained_column_check
