// The check, before a value column of an external table is bound to a feature attribute or
// to an element property, that the column's data type can carry the values of that attribute
// or property. Runs on the caller's connection inside its database closure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_server::helper::constrained_column_check {

using wuv_database::core::feature_attribute::AttributeType;
using wuv_database::core::feature_attribute::ConstrainedDatatype;
using wuv_database::statements::moma::PropertyType;
using wuv_database_core::connection::DatabaseConnection;

// A value column about to be bound: to the attribute, to the element property, or to both.
struct ConstrainedFieldDescription {
  std::optional<std::int64_t> feature_attribute_id;
  std::optional<std::int64_t> element_property_id;
  std::string value_column_name;
  bool value_is_nullable = false;
  ConstrainedDatatype value_datatype = ConstrainedDatatype::Text;
  friend bool operator==(const ConstrainedFieldDescription&,
                         const ConstrainedFieldDescription&) = default;
};
WUV_TEXT_RECORD(ConstrainedFieldDescription, feature_attribute_id, element_property_id,
                value_column_name, value_is_nullable, value_datatype)

// Whether a column of `column` type carries the values of an attribute of type `type`
// (Constrained takes every type; Color and TimeStamp none).
bool column_fits(AttributeType type, ConstrainedDatatype column) noexcept;
// The same for an element property's value type (CONSTRAINED takes every type).
bool column_fits(PropertyType type, ConstrainedDatatype column) noexcept;

// The description unchanged when its column fits the attribute (checked first) and the
// element property it names; otherwise "No feature attribute with id {} found", "No element
// property with id {} found" or "Incompatible column types for constraint attribute: Got
// {column type}, Expect {attribute or property type}". A failed read comes back unchanged.
wuv::Result<ConstrainedFieldDescription> check_constraint_field_type(
    ConstrainedFieldDescription description, DatabaseConnection& connection);

} // namespace wuv_server::helper::constrained_column_check

namespace wuv_server::helper {
using constrained_column_check::check_constraint_field_type;
} // namespace wuv_server::helper
