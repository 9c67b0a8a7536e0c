// Row access to tables and views of the metadata database named at run time by a client (the
// stable data table service): read all rows as typed values ordered by the key column, insert
// a row, update or delete the rows selected by one column's value, and compact the database.
// Names come from outside: every schema, table and column name is looked up in the database's
// own catalogue before use and written as a quoted identifier; every value is bound. Each
// operation runs on the caller's connection inside the caller's database work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::core::data_tables {

inline constexpr std::string_view kLogTarget = "wuv_database::core::data_tables";

using wuv_database_core::connection::DatabaseConnection;

// The type under which a column's values travel; numbers as in the protocol.
enum class DataTableColumnType : std::int32_t {
  DbInt = 0,
  DbFloat64 = 1,
  DbBool = 2,
  DbString = 3,
  DbFloat32 = 4,
};
WUV_TEXT_ENUM(DataTableColumnType, DbInt, DbFloat64, DbBool, DbString, DbFloat32)

// A protocol number outside 0 to 4 is taken as DbInt.
DataTableColumnType column_type_from_number(std::int64_t number) noexcept;

// The table or view; both names are used exactly as given (case-sensitive).
struct DataTable {
  std::string table_name;
  std::string schema_name;
  friend bool operator==(const DataTable&, const DataTable&) = default;
};
WUV_TEXT_RECORD(DataTable, table_name, schema_name)

struct DataColumn {
  std::string column_name;
  DataTableColumnType column_type = DataTableColumnType::DbInt;
  friend bool operator==(const DataColumn&, const DataColumn&) = default;
};
WUV_TEXT_RECORD(DataColumn, column_name, column_type)

// One value of a column; an absent payload stands for SQL NULL.
namespace data_value {
struct Int {
  std::optional<std::int64_t> value;
  friend bool operator==(const Int&, const Int&) = default;
};
struct Float32 {
  std::optional<float> value;
  friend bool operator==(const Float32&, const Float32&) = default;
};
struct Float64 {
  std::optional<double> value;
  friend bool operator==(const Float64&, const Float64&) = default;
};
struct Bool {
  std::optional<bool> value;
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct String {
  std::optional<std::string> value;
  friend bool operator==(const String&, const String&) = default;
};
WUV_TEXT_TUPLE(Int, value)
WUV_TEXT_TUPLE(Float32, value)
WUV_TEXT_TUPLE(Float64, value)
WUV_TEXT_TUPLE(Bool, value)
WUV_TEXT_TUPLE(String, value)
} // namespace data_value

using DataValue = std::variant<data_value::Int, data_value::Float32, data_value::Float64,
                               data_value::Bool, data_value::String>;

// The column type a value's variant belongs to.
DataTableColumnType column_type_of(const DataValue& value) noexcept;

// A value to write, or the key that selects rows.
struct DataColumnValue {
  DataColumn column;
  DataValue value;
  friend bool operator==(const DataColumnValue&, const DataColumnValue&) = default;
};
WUV_TEXT_RECORD(DataColumnValue, column, value)

// A read: the columns in select order and the values row after row, `columns.size()` per row.
struct TableValues {
  DataTable table;
  DataColumn primary_key;
  std::vector<DataColumn> columns;
  std::vector<DataValue> values;
  std::uint64_t row_count = 0;
  friend bool operator==(const TableValues&, const TableValues&) = default;
};
WUV_TEXT_RECORD(TableValues, table, primary_key, columns, values, row_count)

// Every row of the table, ordered by its key column. Without requested columns: the key
// column, then the table's other columns. Fails with "DataTable must have a primary key" when
// the table has no key column (also when no such table or view exists), and with
// "Timestamps are not supported yet" for a non-NULL timestamp value.
wuv::Result<TableValues> get_table_values(DatabaseConnection& connection, const DataTable& table,
                                          const std::optional<std::vector<DataColumn>>& columns);

// INSERT of one row; the number of rows inserted.
wuv::Result<std::uint64_t> insert_record(DatabaseConnection& connection, const DataTable& table,
                                         const std::vector<DataColumnValue>& values);

// UPDATE … SET the values WHERE the key's column equals the key's value; the rows changed.
wuv::Result<std::uint64_t> update_table_values(DatabaseConnection& connection,
                                               const DataTable& table,
                                               const std::vector<DataColumnValue>& values,
                                               const DataColumnValue& key);

// DELETE … WHERE the key's column equals the key's value; the rows deleted.
wuv::Result<std::uint64_t> delete_record(DatabaseConnection& connection, const DataTable& table,
                                         const DataColumnValue& key);

// Compacts the database (VACUUM). Refused inside a transaction.
wuv::Result<void> vacuum_database(DatabaseConnection& connection);

} // namespace wuv_database::core::data_tables
