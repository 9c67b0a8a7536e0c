// Statements of the constrained attributes: dictionary reads of an external database (its
// offered tables and views, table or view, columns, key), once per backend, and the statements of
// constrained_attribute_table and constrained_attribute_fields. Builders and one row reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::constrained {

using wuv_database_core::sql::DeleteQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Row;
using wuv_database_core::sql_value::Statement;

using Key = std::int64_t;

// constrained_attribute_table.key_datatype.
enum class ConstrainedDatatype : std::int16_t {
  Text = 1,
  Int2 = 2,
  Int4 = 3,
  Int8 = 4,
  Float = 5,
  Double = 6,
  Bool = 7,
  ColorHex = 8,
  ColorRed = 9,
  ColorGreen = 10,
  ColorBlue = 11,
  ColorAlpha = 12,
  Timestamp = 13,
};
WUV_TEXT_ENUM(ConstrainedDatatype, Text, Int2, Int4, Int8, Float, Double, Bool, ColorHex,
              ColorRed, ColorGreen, ColorBlue, ColorAlpha, Timestamp)
inline constexpr std::array kConstrainedDatatypes = {
    ConstrainedDatatype::Text,       ConstrainedDatatype::Int2,      ConstrainedDatatype::Int4,
    ConstrainedDatatype::Int8,       ConstrainedDatatype::Float,     ConstrainedDatatype::Double,
    ConstrainedDatatype::Bool,       ConstrainedDatatype::ColorHex,  ConstrainedDatatype::ColorRed,
    ConstrainedDatatype::ColorGreen, ConstrainedDatatype::ColorBlue, ConstrainedDatatype::ColorAlpha,
    ConstrainedDatatype::Timestamp};
// The variant name ("Text", "Int8", ...).
std::string_view datatype_name(ConstrainedDatatype type) noexcept;
// A stored code (value_datatype, key_datatype): 1 to 13 give a datatype; any other code logs an
// ERROR event naming it (target wuv_database::core::constrained_attributes) and fails with
// InvalidEnumValueError ("Invalid enum value {code}").
wuv::Result<ConstrainedDatatype> constrained_datatype_from_code(std::int16_t code);
// The datatype in `column` of a loaded row: a missing column or a NULL fails as the typed row
// reads do (no event), a number beyond 16 bits fails as a conversion error, then the code is
// decoded as above.
wuv::Result<ConstrainedDatatype> read_constrained_datatype(const Row& row, std::size_t column);

// One column of a source table, as every dictionary column read lists it: name, type name,
// length, precision, scale and "Y"/"N" for nullable. Every field but the name may be absent
// (SQLite declares no length, precision or scale).
struct ColumnDescription {
  std::string column_name;
  std::optional<std::string> data_type;
  std::optional<std::int64_t> data_length;
  std::optional<std::int64_t> data_precision;
  std::optional<std::int64_t> data_scale;
  std::optional<std::string> nullable;
  friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};
WUV_TEXT_RECORD(ColumnDescription, column_name, data_type, data_length, data_precision,
                data_scale, nullable)
wuv::Result<ColumnDescription> read_column_description(const Row& row);

// What the table-or-view check found; it decides the key-column names of a view ("id" and
// "ID") that the key reads add.
enum class SourceKind : std::uint8_t { Table, View };
WUV_TEXT_ENUM(SourceKind, Table, View)

// The dictionary reads, rendered for `dialect`: Oracle and Notation read the catalogue views
// all_tab_cols, all_constraints, … (text only, never executed); Postgres reads
// information_schema, Sqlite sqlite_schema with pragma_table_info. `owner` is the schema:
// the catalogue's owner, a PostgreSQL schema, or "main" for SQLite (other SQLite schemas
// match nothing). System schemas (pg_catalog, information_schema, pg_toast*) and SQLite's own
// sqlite_* tables are never listed. A statement whose value list is empty has fixed text and
// is cacheable; one with values is not.
//
// The named columns of the table, in column order. Binds: owner, table, each name.
wuv::Result<Statement> columns_by_name(Dialect dialect, std::string_view owner,
                                       std::string_view table,
                                       std::span<const std::string> column_names);
// The primary-key columns, and for a view its columns named id or ID. Binds: name, owner, the
// key sub-select's name, constraint type and owner (SQLite has no sub-select), "id", "ID".
wuv::Result<Statement> key_columns(Dialect dialect, std::string_view owner,
                                   std::string_view name, SourceKind kind);
// Every other column. Binds: owner, name, the sub-select's binds, "id", "ID".
wuv::Result<Statement> non_key_columns(Dialect dialect, std::string_view owner,
                                       std::string_view name, SourceKind kind);
// One row when `name` is a table (resp. a view) of `owner`. Binds: name, owner. Cacheable.
wuv::Result<Statement> table_named(Dialect dialect, std::string_view name, std::string_view owner);
wuv::Result<Statement> view_named(Dialect dialect, std::string_view name, std::string_view owner);

// The tables offered for constrained attributes: (owner, table name) pairs, each once, by owner
// then name in byte order. Catalogue form: the tables of all_constraints with a constraint
// whose name is not like "BIN%"; PostgreSQL: the same over information_schema.table_constraints
// (schemas beginning with "pg_" and information_schema left out); SQLite: every table of
// "main" but its own sqlite_* tables. Names in `own_lower` or `own_upper` and owners in
// `excluded_owners` are left out (exact comparison). Binds: the lower names, the upper names,
// the owners, then (not SQLite) "BIN%". Cacheable when `excluded_owners` is empty.
wuv::Result<Statement> listed_tables(Dialect dialect, std::span<const std::string> own_lower,
                                     std::span<const std::string> own_upper,
                                     std::span<const std::string> excluded_owners);
// The views offered, as (owner, view name) pairs ordered likewise, but for
// "full_bounding_boxes" and the owners in `excluded_owners`. Binds: "full_bounding_boxes", the
// owners. Cacheable when `excluded_owners` is empty.
wuv::Result<Statement> listed_views(Dialect dialect, std::span<const std::string> excluded_owners);

// A new row of constrained_attribute_table.
struct NewConstrainedTable {
  std::int32_t connection_url = 0; // constrained_urls.id of the external database
  std::string schema_name;
  std::string table_name;
  std::string key_column_name;
  ConstrainedDatatype key_datatype = ConstrainedDatatype::Text;
};
// INSERT of all five columns returning the new id (through :out0 for Oracle and Notation, as
// a result row elsewhere). Binds: url id, schema, table, key column, datatype code. Cacheable.
wuv::Result<Statement> insert_table(const NewConstrainedTable& table, Dialect dialect);
// Binds: the constrained table id. Cacheable.
DeleteQuery delete_table(Key constrained_table_id);
// The value columns of the attribute. Binds: feature attribute id. Cacheable.
DeleteQuery delete_fields_of_attribute(Key feature_attribute_id);
// The seven columns of constrained_attribute_fields (id, feature_attribute_id,
// constrained_table, value_column_name, value_datatype, value_is_nullable,
// element_property_id) of the field `id`; first row only. Binds: id, 1. Cacheable.
SelectQuery field_by_id(Key field_id);
// key_datatype of the table. Binds: id. Cacheable.
SelectQuery key_datatype_of_table(Key constrained_table_id);

} // namespace wuv_database::statements::constrained
