#include "wuv_database/core/data_tables.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/schema/tables.hpp"
#include "wuv_database/statements/constrained.hpp"
#include "wuv_database_core/migrations.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/sql/dialect.hpp"

namespace wuv_database::core::data_tables {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace constrained = statements::constrained;
using constrained::ColumnDescription;
using constrained::SourceKind;
using sv::Dialect;
using sv::SqlValue;
using wuv_database_core::connection::Backend;

wuv::Report failure(std::string message) { return wuv::Report::message(std::move(message)); }

// What a catalogue column holds, as far as values of this module can carry it. Timestamp
// columns are known but cannot travel; columns of other types are left out of listings.
enum class Kind : std::uint8_t { Int, Float32, Float64, Bool, String, Timestamp };

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<Kind> postgres_kind(const ColumnDescription& c) {
  const std::string type = lower(c.data_type.value_or(""));
  if (type == "smallint" || type == "integer" || type == "bigint") return Kind::Int;
  if (type == "numeric") return c.data_scale.value_or(1) <= 0 ? Kind::Int : Kind::Float64;
  if (type == "real") return Kind::Float32;
  if (type == "double precision") return Kind::Float64;
  if (type == "boolean") return Kind::Bool;
  if (type == "text" || type == "character varying" || type == "character") return Kind::String;
  if (type.starts_with("timestamp") || type == "date") return Kind::Timestamp;
  return std::nullopt;
}

// SQLite declares free-form type names; they are read by the words its affinity rules look
// for, the date words first (a DATETIME column holds no integer).
std::optional<Kind> sqlite_kind(const ColumnDescription& c) {
  const std::string type = lower(c.data_type.value_or(""));
  const auto has = [&type](std::string_view word) { return type.find(word) != std::string::npos; };
  if (has("timestamp") || has("date")) return Kind::Timestamp;
  if (has("bool")) return Kind::Bool;
  if (has("int")) return Kind::Int;
  if (has("char") || has("clob") || has("text")) return Kind::String;
  if (has("real") || has("floa") || has("doub") || has("numeric") || has("decimal"))
    return Kind::Float64;
  return std::nullopt;
}

std::optional<Kind> kind_of(const ColumnDescription& c, Dialect dialect) {
  return dialect == Dialect::Postgres ? postgres_kind(c) : sqlite_kind(c);
}

std::optional<DataTableColumnType> column_type_of_kind(Kind kind) {
  switch (kind) {
  case Kind::Int: return DataTableColumnType::DbInt;
  case Kind::Float32: return DataTableColumnType::DbFloat32;
  case Kind::Float64: return DataTableColumnType::DbFloat64;
  case Kind::Bool: return DataTableColumnType::DbBool;
  case Kind::String: return DataTableColumnType::DbString;
  case Kind::Timestamp: break;
  }
  return std::nullopt;
}

// A name from outside written as one identifier: in double quotes, inner quotes doubled. Names
// reach this only after the catalogue has confirmed them.
wuv::Result<std::string> quoted(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(failure("A name holding a NUL character cannot be written"));
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct QuotedTable {
  std::string schema;
  std::string table;
  std::string text() const { return schema + "." + table; }
};

wuv::Result<QuotedTable> quoted(const DataTable& table) {
  return QuotedTable{WUV_TRY(quoted(table.schema_name)), WUV_TRY(quoted(table.table_name))};
}

wuv::Result<std::vector<ColumnDescription>> load_descriptions(DatabaseConnection& connection,
                                                              wuv::Result<sv::Statement> statement) {
  const std::vector<sv::Row> rows = WUV_TRY(connection.load(WUV_TRY(std::move(statement))));
  std::vector<ColumnDescription> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(constrained::read_column_description(row)));
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The server's own tables (users, rights, secrets, connection URLs, the migration record) and
// the backends' system catalogues are never reachable through data tables: writing them would
// let a client raise its own access level or read stored secrets. Names compare without case,
// as unquoted identifiers do.
bool is_reserved(const DataTable& table) {
  for (const std::string_view schema : {"pg_catalog", "information_schema"})
    if (same_name(table.schema_name, schema)) return true;
  if (table.table_name.size() >= 7 && same_name(std::string_view(table.table_name).substr(0, 7), "sqlite_"))
    return true;
  if (same_name(table.table_name, wuv_database_core::migrations::kBookkeepingTable)) return true;
  const auto& own = schema::metadata_tables();
  return std::any_of(own.begin(), own.end(),
                     [&table](const schema::TableSpec& t) { return same_name(t.name, table.table_name); });
}

// Whether the catalogue lists the name as a table or a view of the schema (names compared
// exactly); none when it is neither. The server's own tables are refused.
wuv::Result<std::optional<SourceKind>> source_kind(DatabaseConnection& connection,
                                                   const DataTable& table) {
  if (is_reserved(table))
    return std::unexpected(failure(fmt::format(
        "The table {:?} belongs to the server and cannot be reached as a data table", table.table_name)));
  const Dialect d = connection.dialect();
  if (!WUV_TRY(connection.load(WUV_TRY(constrained::table_named(d, table.table_name, table.schema_name)))).empty())
    return SourceKind::Table;
  if (!WUV_TRY(connection.load(WUV_TRY(constrained::view_named(d, table.table_name, table.schema_name)))).empty())
    return SourceKind::View;
  return std::nullopt;
}

wuv::Report no_such_table(const DataTable& table) {
  return failure(fmt::format("No table or view {:?} in schema {:?}", table.table_name, table.schema_name));
}

// Confirms the table and every named column in the catalogue; returns the columns' kinds in
// the order of `names` (none for a column of a type without one).
wuv::Result<std::vector<std::optional<Kind>>> confirmed_columns(DatabaseConnection& connection,
                                                                const DataTable& table,
                                                                std::span<const std::string> names) {
  if (!WUV_TRY(source_kind(connection, table))) return std::unexpected(no_such_table(table));
  std::vector<std::string> distinct(names.begin(), names.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto found = WUV_TRY(load_descriptions(
      connection, constrained::columns_by_name(connection.dialect(), table.schema_name,
                                               table.table_name, distinct)));
  std::vector<std::optional<Kind>> kinds;
  kinds.reserve(names.size());
  for (const std::string& name : names) {
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&name](const ColumnDescription& c) { return c.column_name == name; });
    if (it == found.end())
      return std::unexpected(failure(fmt::format("No column {:?} in {:?}.{:?}", name,
                                                 table.schema_name, table.table_name)));
    kinds.push_back(kind_of(*it, connection.dialect()));
  }
  return kinds;
}

DataValue absent_value(DataTableColumnType type) {
  switch (type) {
  case DataTableColumnType::DbFloat64: return data_value::Float64{};
  case DataTableColumnType::DbBool: return data_value::Bool{};
  case DataTableColumnType::DbString: return data_value::String{};
  case DataTableColumnType::DbFloat32: return data_value::Float32{};
  case DataTableColumnType::DbInt: break;
  }
  return data_value::Int{};
}

wuv::Result<DataValue> data_value_of(const SqlValue& value, DataTableColumnType type) {
  return std::visit(
      [type](const auto& v) -> wuv::Result<DataValue> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, sv::Null>) return absent_value(type);
        else if constexpr (std::is_same_v<V, bool>) return data_value::Bool{v};
        else if constexpr (std::is_integral_v<V>) return data_value::Int{std::int64_t{v}};
        // A value of a 32-bit float column travels widened.
        else if constexpr (std::is_floating_point_v<V>) return data_value::Float64{double{v}};
        else if constexpr (std::is_same_v<V, std::string>) return data_value::String{v};
        else if constexpr (std::is_same_v<V, wuv::Timestamp>)
          return std::unexpected(failure("Timestamps are not supported yet"));
        else
          return std::unexpected(failure(fmt::format("Unsupported datatype: {}", wuv::dbg(sv::type_of(v)))));
      },
      value);
}

// The bound form of a value; an absent payload binds a null of the value's type.
sv::Bind bind_of(const DataValue& value) {
  return std::visit(
      [](const auto& v) -> sv::Bind {
        using V = std::decay_t<decltype(v)>;
        const auto bind = [&v](sv::SqlType null_type) -> sv::Bind {
          if (!v.value) return sv::Bind{SqlValue{sv::Null{null_type}}};
          return sv::Bind{SqlValue{*v.value}};
        };
        if constexpr (std::is_same_v<V, data_value::Int>) return bind(sv::SqlType::BigInt);
        else if constexpr (std::is_same_v<V, data_value::Float32>) return bind(sv::SqlType::Float);
        else if constexpr (std::is_same_v<V, data_value::Float64>) return bind(sv::SqlType::Double);
        else if constexpr (std::is_same_v<V, data_value::Bool>) return bind(sv::SqlType::Bool);
        else return bind(sv::SqlType::Text);
      },
      value);
}

// A value that is to be written or compared must be of its column's type.
wuv::Result<void> check_value(const DataColumnValue& v) {
  if (column_type_of(v.value) != v.column.column_type)
    return std::unexpected(failure(fmt::format("The value of column {:?} is not of its column type {}",
                                               v.column.column_name, wuv::dbg(v.column.column_type))));
  return {};
}

// Appends " = " and the next placeholder, binding `value`.
void assign(sv::Statement& s, const DataValue& value, Dialect dialect) {
  s.sql += " = ";
  wuv_database_core::sql::write_placeholder(s.sql, static_cast<std::uint32_t>(s.binds.size()), dialect);
  s.binds.push_back(bind_of(value));
}

// Checks every value, then the table and the named columns in the catalogue.
wuv::Result<void> check_change(DatabaseConnection& connection, const DataTable& table,
                               std::span<const DataColumnValue> values) {
  std::vector<std::string> names;
  names.reserve(values.size());
  for (const DataColumnValue& v : values) {
    WUV_TRY(check_value(v));
    names.push_back(v.column.column_name);
  }
  WUV_TRY(confirmed_columns(connection, table, names));
  return {};
}

wuv::Result<std::uint64_t> run_change(DatabaseConnection& connection, sv::Statement statement) {
  statement.cacheable = false;
  return connection.execute(statement);
}

} // namespace

DataTableColumnType column_type_from_number(std::int64_t number) noexcept {
  if (number < 0 || number > 4) return DataTableColumnType::DbInt;
  return static_cast<DataTableColumnType>(number);
}

DataTableColumnType column_type_of(const DataValue& value) noexcept {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, data_value::Float32>) return DataTableColumnType::DbFloat32;
        else if constexpr (std::is_same_v<V, data_value::Float64>) return DataTableColumnType::DbFloat64;
        else if constexpr (std::is_same_v<V, data_value::Bool>) return DataTableColumnType::DbBool;
        else if constexpr (std::is_same_v<V, data_value::String>) return DataTableColumnType::DbString;
        else return DataTableColumnType::DbInt;
      },
      value);
}

wuv::Result<TableValues> get_table_values(DatabaseConnection& connection, const DataTable& table,
                                          const std::optional<std::vector<DataColumn>>& columns) {
  const auto span = WUV_INFO_SPAN("get_table_values").entered();
  const Dialect dialect = connection.dialect();
  const wuv::Report no_key = failure("DataTable must have a primary key");

  const std::optional<SourceKind> kind = WUV_TRY(source_kind(connection, table));
  if (!kind) return std::unexpected(no_key);
  const auto keys = WUV_TRY(load_descriptions(
      connection, constrained::key_columns(dialect, table.schema_name, table.table_name, *kind)));
  if (keys.empty()) return std::unexpected(no_key);
  const ColumnDescription& key = keys.front();
  const auto key_type = column_type_of_kind(kind_of(key, dialect).value_or(Kind::Timestamp));
  if (!key_type)
    return std::unexpected(failure(fmt::format("The key column {:?} has a type that cannot be read", key.column_name)));

  TableValues result;
  result.table = table;
  result.primary_key = DataColumn{key.column_name, *key_type};
  if (columns && !columns->empty()) {
    std::vector<std::string> names;
    for (const DataColumn& c : *columns) names.push_back(c.column_name);
    WUV_TRY(confirmed_columns(connection, table, names));
    result.columns = *columns;
  } else {
    result.columns.push_back(result.primary_key);
    const auto listed = WUV_TRY(load_descriptions(
        connection, constrained::non_key_columns(dialect, table.schema_name, table.table_name, *kind)));
    for (const ColumnDescription& c : listed) {
      const std::optional<Kind> k = kind_of(c, dialect);
      if (!k) continue; // a type no value of this module can carry
      const auto type = column_type_of_kind(*k);
      if (!type)
        return std::unexpected(failure(fmt::format("The column {:?} has a type that cannot be read", c.column_name)));
      result.columns.push_back(DataColumn{c.column_name, *type});
    }
  }

  const QuotedTable t = WUV_TRY(quoted(table));
  sv::Statement statement;
  statement.cacheable = false;
  statement.sql = "SELECT ";
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (i != 0) statement.sql += ", ";
    statement.sql += t.text() + "." + WUV_TRY(quoted(result.columns[i].column_name));
  }
  statement.sql += " FROM " + t.text() + " ORDER BY " + t.text() + "." + WUV_TRY(quoted(key.column_name));

  const std::vector<sv::Row> rows = WUV_TRY(connection.load(statement));
  result.values.reserve(rows.size() * result.columns.size());
  for (const sv::Row& row : rows) {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (i >= row.values.size())
        return std::unexpected(failure(fmt::format("Column {} is beyond the row's {} values", i, row.values.size())));
      result.values.push_back(WUV_TRY(data_value_of(row.values[i], result.columns[i].column_type)));
    }
    ++result.row_count;
  }
  return result;
}

wuv::Result<std::uint64_t> insert_record(DatabaseConnection& connection, const DataTable& table,
                                         const std::vector<DataColumnValue>& values) {
  const auto span = WUV_INFO_SPAN("insert_record").entered();
  if (values.empty()) return std::unexpected(failure("A record to insert needs at least one value"));
  WUV_TRY(check_change(connection, table, values));
  const Dialect dialect = connection.dialect();
  sv::Statement s;
  s.sql = "INSERT INTO " + WUV_TRY(quoted(table)).text() + " (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) s.sql += ", ";
    s.sql += WUV_TRY(quoted(values[i].column.column_name));
  }
  s.sql += ") VALUES (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) s.sql += ", ";
    wuv_database_core::sql::write_placeholder(s.sql, static_cast<std::uint32_t>(i), dialect);
    s.binds.push_back(bind_of(values[i].value));
  }
  s.sql += ")";
  return run_change(connection, std::move(s));
}

wuv::Result<std::uint64_t> update_table_values(DatabaseConnection& connection,
                                               const DataTable& table,
                                               const std::vector<DataColumnValue>& values,
                                               const DataColumnValue& key) {
  const auto span = WUV_INFO_SPAN("update_table_values").entered();
  if (values.empty()) return std::unexpected(failure("An update needs at least one value"));
  std::vector<DataColumnValue> all = values;
  all.push_back(key);
  WUV_TRY(check_change(connection, table, all));
  const Dialect dialect = connection.dialect();
  sv::Statement s;
  s.sql = "UPDATE " + WUV_TRY(quoted(table)).text() + " SET ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) s.sql += ", ";
    s.sql += WUV_TRY(quoted(values[i].column.column_name));
    assign(s, values[i].value, dialect);
  }
  s.sql += " WHERE " + WUV_TRY(quoted(key.column.column_name));
  assign(s, key.value, dialect);
  return run_change(connection, std::move(s));
}

wuv::Result<std::uint64_t> delete_record(DatabaseConnection& connection, const DataTable& table,
                                         const DataColumnValue& key) {
  const auto span = WUV_INFO_SPAN("delete_record").entered();
  WUV_TRY(check_change(connection, table, std::span<const DataColumnValue>(&key, 1)));
  sv::Statement s;
  s.sql = "DELETE FROM " + WUV_TRY(quoted(table)).text() + " WHERE " +
          WUV_TRY(quoted(key.column.column_name));
  assign(s, key.value, connection.dialect());
  return run_change(connection, std::move(s));
}

wuv::Result<void> vacuum_database(DatabaseConnection& connection) {
  const auto span = WUV_INFO_SPAN("vacuum_database").entered();
  if (connection.backend() == Backend::Oracle)
    return std::unexpected(failure(
        "\"VACUUM\" is not supported by Oracle databases. Please use the Oracle Segment Advisor."));
  if (connection.depth() != 0)
    return std::unexpected(failure("\"VACUUM\" cannot run inside a transaction"));
  return connection.execute_raw("VACUUM");
}

} // namespace wuv_database::core::data_tables
