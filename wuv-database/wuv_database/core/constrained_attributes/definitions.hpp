// Stored definitions of constrained attributes beyond the table reads of
// core/constrained_attributes.hpp: a value column by id, the strict decoder of stored value
// kinds, the owner of an alias stored for a value column, and hashing of whole definitions
// (the attribute-value listings group rows by them). Each operation runs on the caller's
// metadata connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wuv/report.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::core::constrained_attributes {

using feature_attribute::ConstrainedAttributeField;
using feature_attribute::ConstrainedData;
using feature_attribute::ConstrainedTable;
using statements::constrained::ConstrainedDatatype;
using wuv_database_core::connection::DatabaseConnection;

// The value column `id`, or none. A NULL table id, or an unknown stored value kind (ERROR
// event, then InvalidEnumValueError), fails the read.
wuv::Result<std::optional<ConstrainedAttributeField>> get_field_by_id(DatabaseConnection& connection,
                                                                      std::int64_t id);

// The value kind stored in `column` of a loaded row (codes 1 to 13). NULL fails as a NULL in a
// non-null column; any other code logs an ERROR event naming it and fails with
// InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<ConstrainedDatatype> read_datatype(const wuv_database_core::sql_value::Row& row,
                                               std::size_t column);

// The feature attribute whose alias a client stores. For a value column (`is_constraint`), `id`
// is the column's id: an unknown id fails with "Record not found", a column of an element
// property only with "Constrained field had no id for feature attribute."; otherwise `id` is
// the attribute's own id and is returned as it is, without a statement.
wuv::Result<std::int64_t> alias_owner_attribute(DatabaseConnection& connection, std::int64_t id,
                                                bool is_constraint);

// Equal definitions hash equally (every field of the table and of each column counts).
std::size_t hash_value(const ConstrainedTable& table) noexcept;
std::size_t hash_value(const ConstrainedAttributeField& field) noexcept;
std::size_t hash_value(const ConstrainedData& data) noexcept;
struct ConstrainedDataHash {
  std::size_t operator()(const ConstrainedData& data) const noexcept { return hash_value(data); }
};

} // namespace wuv_database::core::constrained_attributes
