// Feature attributes: the typed slots a feature class defines for its features or for one of
// its sub-feature kinds, with the link of a constrained attribute to value columns of an
// external table. Records, their row decoding, and the record operations that run on the
// caller's connection (reads with constrained data, inserts, changes, deletes). Plain values;
// each operation uses only the connection it is given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/records.hpp"
#include "wuv_database/statements/constrained.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::core::feature_attribute {

inline constexpr std::string_view kLogTarget = "wuv_database::core::feature_attribute";

using Key = std::int64_t;
using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql_value::Row;
using records::FeatureClassDescription;
using records::UserLibraryRemote;
// A sub-feature kind of a feature class; `id` and `name` are what the attribute reads use.
using SubfeatureKind = feature_class::SubFeatureDefinition;

// The kind of value an attribute holds, stored in feature_attributes.property_type as its
// position (0 to 6).
enum class AttributeType : std::int16_t { Int, Float, String, Bool, Color, Constrained, TimeStamp };
WUV_TEXT_ENUM(AttributeType, Int, Float, String, Bool, Color, Constrained, TimeStamp)
inline constexpr std::array kAttributeTypes = {
    AttributeType::Int,   AttributeType::Float,       AttributeType::String,
    AttributeType::Bool,  AttributeType::Color,       AttributeType::Constrained,
    AttributeType::TimeStamp};
// The variant name ("Int", "TimeStamp"), as messages that name a type show it.
std::string_view type_name(AttributeType type) noexcept;

// A stored property_type code; a code outside 0 to 6 logs an ERROR event naming it and fails
// with InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<AttributeType> attribute_type_from_code(std::int16_t code);

// The stored data type of an external column (codes 1 to 13) and its strict column decoder.
using statements::constrained::ConstrainedDatatype;
using statements::constrained::constrained_datatype_from_code;
using statements::constrained::read_constrained_datatype;

// The external table that holds a constrained attribute's values.
struct ConstrainedTable {
  Key id = 0;
  std::string connection_url;  // constrained_urls.url
  std::int32_t database_id = 0; // constrained_urls.id
  std::string schema_name;
  std::string table_name;
  std::string key_column_name;
  ConstrainedDatatype key_datatype = ConstrainedDatatype::Text;
  friend bool operator==(const ConstrainedTable&, const ConstrainedTable&) = default;
};
WUV_TEXT_RECORD(ConstrainedTable, id, connection_url, database_id, schema_name, table_name,
                key_column_name, key_datatype)

// One value column of an external table, bound to a feature attribute or to an element
// property of the model-management tree (a row of constrained_attribute_fields).
struct ConstrainedAttributeField {
  Key id = 0;
  std::optional<Key> feature_attribute_id;
  Key constrained_table = 0;
  std::string value_column_name;
  ConstrainedDatatype value_datatype = ConstrainedDatatype::Text;
  bool value_is_nullable = false;
  std::optional<Key> element_property_id;
  friend bool operator==(const ConstrainedAttributeField&,
                         const ConstrainedAttributeField&) = default;
};
WUV_TEXT_RECORD(ConstrainedAttributeField, id, feature_attribute_id, constrained_table,
                value_column_name, value_datatype, value_is_nullable, element_property_id)

// Where the values of a constrained attribute come from; `constrained_fields` is never empty.
struct ConstrainedData {
  ConstrainedTable constrained_table;
  std::vector<ConstrainedAttributeField> constrained_fields;
  friend bool operator==(const ConstrainedData&, const ConstrainedData&) = default;
};
WUV_TEXT_RECORD(ConstrainedData, constrained_table, constrained_fields)

struct FeatureAttribute {
  Key id = 0;
  std::string name;
  AttributeType tpe = AttributeType::Int;
  Key feature_class = 0;
  // Absent for an attribute of the features themselves. Not checked against the kinds
  // table: stored data holds -1 for a former kind without a row.
  std::optional<std::int32_t> for_subfeature_kind;
  std::optional<ConstrainedData> constrained_data;
  std::int32_t ordering = 0;
  friend bool operator==(const FeatureAttribute&, const FeatureAttribute&) = default;
};
WUV_TEXT_RECORD(FeatureAttribute, id, name, tpe, feature_class, for_subfeature_kind,
                constrained_data, ordering)

// The attributes of one feature class: those of the features, and per sub-feature kind asked
// for (in the order asked, also when empty) the kind's name with its attributes.
struct FeatureClassAttributes {
  std::vector<FeatureAttribute> attributes;
  std::vector<std::pair<std::string, std::vector<FeatureAttribute>>> subfeature_attributes;
  friend bool operator==(const FeatureClassAttributes&, const FeatureClassAttributes&) = default;
};
WUV_TEXT_RECORD(FeatureClassAttributes, attributes, subfeature_attributes)

// One attribute to be created.
struct NewFeatureAttributeRow {
  std::string name;
  AttributeType property_type = AttributeType::Int;
  Key feature_class = 0;
  std::optional<std::int32_t> for_subfeature_kind;
  std::int32_t ordering = 0;
  friend bool operator==(const NewFeatureAttributeRow&, const NewFeatureAttributeRow&) = default;
};
WUV_TEXT_RECORD(NewFeatureAttributeRow, name, property_type, feature_class, for_subfeature_kind,
                ordering)

// ---- Row decoding ----------------------------------------------------------------------------
// Each reader reads its columns starting at `first`; a wrong type, a NULL where a value is
// needed or an unknown stored code fails the row.

// id, name, property_type, feature_class, for_subfeature_kind, ordering; no constrained data.
wuv::Result<FeatureAttribute> read_feature_attribute(const Row& row, std::size_t first = 0);
// id, feature_attribute_id, constrained_table, value_column_name, value_datatype,
// value_is_nullable (0 false, any other number true), element_property_id.
wuv::Result<ConstrainedAttributeField> read_constrained_attribute_field(const Row& row,
                                                                        std::size_t first = 0);
// constrained_attribute_table.id, constrained_urls.url, constrained_urls.id, schema_name,
// table_name, key_column_name, key_datatype.
wuv::Result<ConstrainedTable> read_constrained_table(const Row& row, std::size_t first = 0);

// ---- Reads -----------------------------------------------------------------------------------

// The attributes matching `condition` (a condition on feature_attributes), by ordering then
// name, with their constrained data attached. Logs its own failure.
wuv::Result<std::vector<FeatureAttribute>> load_feature_attribute_for(
    DatabaseConnection& connection, wuv_database_core::sql::Fragment condition);

// The class's attributes of the features and, when kinds are given, of each kind.
wuv::Result<FeatureClassAttributes> get_for_feature_class(
    const FeatureClassDescription& feature_class, DatabaseConnection& connection,
    std::optional<std::vector<SubfeatureKind>> include_sub_geometry_kinds);

// The same for many classes, one statement per 900 classes; `kinds[i]` are the kinds of
// `feature_classes[i]`; the result has min(sizes) entries. An attribute whose kind is not in
// its class's list is left out.
wuv::Result<std::vector<FeatureClassAttributes>> belonging_to_feature_classes(
    std::span<const FeatureClassDescription> feature_classes,
    std::span<const std::vector<SubfeatureKind>> kinds, DatabaseConnection& connection);

// Attributes by key, 900 keys per statement, sorted by ordering then name; unknown keys are
// skipped.
wuv::Result<std::vector<FeatureAttribute>> get_by_ids(std::span<const Key> ids,
                                                      DatabaseConnection& connection);

// The one attribute of the class with the name and kind: "Record not found" when none,
// "More than one matching attribute found" when several.
wuv::Result<FeatureAttribute> get_for_name_and_feature_class(
    std::string_view name, const FeatureClassDescription& feature_class,
    std::optional<std::int32_t> sub_feature_kind, DatabaseConnection& connection);

// The attribute with the key, with its constrained data, or none.
wuv::Result<std::optional<FeatureAttribute>> get_by_id(Key id, DatabaseConnection& connection);

// A copy of `attribute` with its constrained data loaded when its type is Constrained (no
// statement otherwise). Field rows whose table cannot be read fail with "we have a table if
// we have fields". Logs its own failure.
wuv::Result<FeatureAttribute> get_constrained_attribute_data(const FeatureAttribute& attribute,
                                                             DatabaseConnection& connection);

// Completes the attribute of each row in row order, the rest travelling along; the first
// failure ends the pass and nothing is returned.
template <class Rest>
wuv::Result<std::vector<std::pair<FeatureAttribute, Rest>>> with_constrained_data(
    std::vector<std::pair<FeatureAttribute, Rest>> rows, DatabaseConnection& connection) {
  for (auto& [attribute, rest] : rows) {
    auto completed = get_constrained_attribute_data(attribute, connection);
    if (!completed) return std::unexpected(std::move(completed).error());
    attribute = std::move(*completed);
  }
  return rows;
}

// ---- Writes ----------------------------------------------------------------------------------

// Inserts every row or none (a transaction, a savepoint inside the caller's), one INSERT per
// row in batches of 200.
wuv::Result<void> insert_vec(DatabaseConnection& connection,
                             std::span<const NewFeatureAttributeRow> rows);

// Inserts one row and returns it as stored, without constrained data.
wuv::Result<FeatureAttribute> insert_returning(DatabaseConnection& connection,
                                               const NewFeatureAttributeRow& row);

// One UPDATE each; a key that names no row is no error. `attribute` is left as it was.
wuv::Result<void> update_type(const FeatureAttribute& attribute, DatabaseConnection& connection,
                              AttributeType new_tpe);
// On success `attribute.name` becomes `new_name`.
wuv::Result<void> rename(FeatureAttribute& attribute, DatabaseConnection& connection,
                         std::string new_name);
wuv::Result<void> update_ordering(const FeatureAttribute& attribute,
                                  DatabaseConnection& connection, std::int32_t new_ordering);

// Removes the row; its values, history, alias and constrained fields go with it. No span.
wuv::Result<void> delete_by_id(DatabaseConnection& connection, Key id);

// Removes the attribute with its constrained table definition (first) and everything that
// refers to it, as one transaction (a savepoint inside the caller's).
wuv::Result<void> delete_attribute(DatabaseConnection& connection, FeatureAttribute attribute);

// delete_attribute behind the Admin right of `user` on the attribute's feature class; a
// refusal deletes nothing.
wuv::Result<void> delete_attribute_as(const UserLibraryRemote& user,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection,
                                      FeatureAttribute attribute);

} // namespace wuv_database::core::feature_attribute
