// The data dictionary of an external (constrained) database: which tables and views it offers,
// their columns with the value kind of each, and the key column of a table or view. Read from
// the backend's own catalogue (PostgreSQL information_schema, SQLite sqlite_schema with
// pragma_table_info) on the caller's connection to that database; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/statements/constrained.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::constrained_attributes {

using statements::constrained::ConstrainedDatatype;
using wuv_database_core::connection::DatabaseConnection;

// One column of an external table with the value kind of its type.
struct ConstrainedColumn {
  std::string column_name; // exactly as the catalogue stores it
  ConstrainedDatatype datatype = ConstrainedDatatype::Text;
  bool is_nullable = false;
  friend bool operator==(const ConstrainedColumn&, const ConstrainedColumn&) = default;
};
WUV_TEXT_RECORD(ConstrainedColumn, column_name, datatype, is_nullable)

// One table or view of an external database that has a single key column of a known kind.
struct ConstrainedTableEntry {
  std::string schema_name;
  std::string table_name;
  ConstrainedDatatype key_datatype = ConstrainedDatatype::Text;
  friend bool operator==(const ConstrainedTableEntry&, const ConstrainedTableEntry&) = default;
};
WUV_TEXT_RECORD(ConstrainedTableEntry, schema_name, table_name, key_datatype)

// Schema and table names are compared exactly (case-sensitive) with the catalogue. The schema
// is a PostgreSQL schema, or "main" for SQLite (any other SQLite schema holds nothing).
// Columns of types without a value kind are left out silently.

// Every column but the key column(s): for a table those of its primary key, for a view those
// named "id" or "ID". Fails with "Neither view nor table" when the name is neither; then (and
// on any other failure) logs an ERROR event with the error.
wuv::Result<std::vector<ConstrainedColumn>> list_columns_for_table(DatabaseConnection& connection,
                                                                   std::string_view schema_name,
                                                                   std::string_view table_name);

// The named columns that exist and have a value kind, read 1000 names per statement and joined
// in chunk order. No names: an empty list and no statement.
wuv::Result<std::vector<ConstrainedColumn>> get_columns(DatabaseConnection& connection,
                                                        std::string_view schema_name,
                                                        std::string_view table_name,
                                                        std::span<const std::string> column_names);

// The first description get_columns gives for the one name, or none.
wuv::Result<std::optional<ConstrainedColumn>> get_column(DatabaseConnection& connection,
                                                         std::string_view schema_name,
                                                         std::string_view table_name,
                                                         std::string_view column_name);

// The single key column: of a table its one-column primary key, of a view its column "id" or
// "ID". None when the name is neither a table nor a view, when there is no key column or more
// than one, or when its type has no value kind.
wuv::Result<std::optional<ConstrainedColumn>> get_primary_key_column(DatabaseConnection& connection,
                                                                     std::string_view schema_name,
                                                                     std::string_view table_name);

namespace dictionary {

inline constexpr std::size_t kColumnNamesPerStatement = 1000;

// The tables of the server's own metadata schema, lower case, in a fixed order (the migration
// record first). The table listing leaves these names out, in lower and in upper case, whoever
// owns them.
std::span<const std::string_view> own_table_names() noexcept;

enum class ObjectKind : std::uint8_t { Table, View, Neither };
WUV_TEXT_ENUM(ObjectKind, Table, View, Neither)

// Whether `name` is a table of `schema_name`, else a view of it (a second statement, only
// when the first found nothing), else neither.
wuv::Result<ObjectKind> table_or_view(DatabaseConnection& connection, std::string_view schema_name,
                                      std::string_view name);

// Tables that have at least one constraint whose name does not begin with "BIN" (on SQLite,
// where constraints have no catalogue, every table), then views other than
// "full_bounding_boxes", each group by schema then name (byte order), leaving out the schemas
// in `system_schemas`, the backend's own catalogue schemas and the server's own tables; of
// these, those with a single key column of a known kind. A failing key lookup fails the
// whole listing.
wuv::Result<std::vector<ConstrainedTableEntry>> list_all(DatabaseConnection& connection,
                                                         std::span<const std::string> system_schemas);

// The value kind of a catalogue column of the backend `dialect` (Postgres or Sqlite), or none
// for a type without one. See dictionary_postgres.cpp and dictionary_sqlite.cpp for the maps.
std::optional<ConstrainedColumn> to_constrained_column(
    const statements::constrained::ColumnDescription& row,
    wuv_database_core::sql_value::Dialect dialect);
std::optional<ConstrainedDatatype> postgres_datatype(
    const statements::constrained::ColumnDescription& row);
std::optional<ConstrainedDatatype> sqlite_datatype(
    const statements::constrained::ColumnDescription& row);
// The exact-number rule shared by both maps (decimal precision and scale as declared): scale
// in -126..0 gives an integer kind by precision (1-5 Int2, 6-10 Int4, otherwise or absent
// Int8); an absent or other scale gives Double.
ConstrainedDatatype exact_number_datatype(std::optional<std::int64_t> precision,
                                          std::optional<std::int64_t> scale) noexcept;

} // namespace dictionary

} // namespace wuv_database::core::constrained_attributes
