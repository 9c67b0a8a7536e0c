#include "wuv_database/schema/ddl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "wuv/report.hpp"
#include "wuv_database/schema/tables.hpp"

namespace wuv_database::schema {
namespace {

void require_executed(Dialect dialect) {
  if (dialect != Dialect::Sqlite && dialect != Dialect::Postgres) {
    wuv::panic("schema DDL exists only for the SQLite and PostgreSQL dialects");
  }
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += quoted_identifier(n);
  }
  return out;
}

// SQLite keeps no date type: the fixed-width UTC text of the connection layer, with six
// fraction digits. PostgreSQL: the statement's time in UTC whatever the session's time zone.
std::string current_time_sql(Dialect dialect) {
  return dialect == Dialect::Sqlite ? "(strftime('%Y-%m-%d %H:%M:%f', 'now') || '000')"
                                    : "(statement_timestamp() AT TIME ZONE 'UTC')";
}

std::string text_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string default_sql(const ColumnDefault& d, Dialect dialect) {
  switch (d.kind) {
  case DefaultKind::None: return {};
  case DefaultKind::Number: return fmt::format(" DEFAULT {}", d.number);
  case DefaultKind::Text: return " DEFAULT " + text_literal(d.text);
  case DefaultKind::CurrentUtcTime: return " DEFAULT " + current_time_sql(dialect);
  }
  return {};
}

// A range check wider than 16 bits widens a NUMBER(5) column (the packed tags hold five
// decimal digits, more than a PostgreSQL smallint).
bool needs_wider_than_smallint(const TableSpec& table, const ColumnSpec& column) {
  return std::any_of(table.checks.begin(), table.checks.end(), [&](const Check& c) {
    return c.kind == CheckKind::Between && c.columns.size() == 1 && c.columns[0] == column.name &&
           (c.low < std::numeric_limits<std::int16_t>::min() ||
            c.high > std::numeric_limits<std::int16_t>::max());
  });
}

std::string postgres_type(const TableSpec& table, const ColumnSpec& column) {
  switch (column.type.kind) {
  case TypeKind::Number:
    if (column.type.size > 10) return "bigint";
    if (column.type.size > 5 || needs_wider_than_smallint(table, column)) return "integer";
    return "smallint";
  case TypeKind::BinaryDouble: return "double precision";
  case TypeKind::BinaryFloat: return "real";
  case TypeKind::Varchar:
  case TypeKind::Clob:
  case TypeKind::Char: return "text COLLATE \"C\"";
  case TypeKind::Blob: return "bytea";
  case TypeKind::Timestamp: return "timestamp(6) without time zone";
  }
  return "text";
}

std::string sqlite_type(const ColumnSpec& column) {
  switch (column.type.kind) {
  case TypeKind::Number: return "INTEGER";
  case TypeKind::BinaryDouble:
  case TypeKind::BinaryFloat: return "REAL";
  case TypeKind::Varchar:
  case TypeKind::Clob:
  case TypeKind::Char:
  case TypeKind::Timestamp: return "TEXT";
  case TypeKind::Blob: return "BLOB";
  }
  return "TEXT";
}

std::string check_expression(const TableSpec& table, const Check& c, Dialect dialect) {
  switch (c.kind) {
  case CheckKind::InSet: return fmt::format("{} IN ({})", quoted_identifier(c.columns.at(0)), fmt::join(c.values, ", "));
  case CheckKind::Between:
    return fmt::format("{} BETWEEN {} AND {}", quoted_identifier(c.columns.at(0)), c.low, c.high);
  case CheckKind::AnyNotNull: {
    std::string out;
    for (const auto& col : c.columns) {
      if (!out.empty()) out += " OR ";
      out += quoted_identifier(col) + " IS NOT NULL";
    }
    return out;
  }
  case CheckKind::MaxBytes: {
    const std::string col = quoted_identifier(c.columns.at(0));
    return dialect == Dialect::Sqlite ? fmt::format("length(CAST({} AS BLOB)) <= {}", col, c.high)
                                      : fmt::format("octet_length({}) <= {}", col, c.high);
  }
  case CheckKind::Json: {
    const std::string col = quoted_identifier(c.columns.at(0));
    if (dialect == Dialect::Sqlite) return fmt::format("json_valid({})", col);
    // PostgreSQL 15 has no IS JSON predicate: the cast raises on a text that is not JSON.
    const ColumnSpec* spec = find_column(table, c.columns.at(0));
    std::string expr = fmt::format("({}::jsonb) IS NOT NULL", col);
    return spec != nullptr && spec->nullable ? fmt::format("{} IS NULL OR {}", col, expr) : expr;
  }
  }
  return "1 = 1";
}

std::string on_delete_sql(OnDelete rule) {
  switch (rule) {
  case OnDelete::NoAction: return {};
  case OnDelete::Cascade: return " ON DELETE CASCADE";
  case OnDelete::SetNull: return " ON DELETE SET NULL";
  }
  return {};
}

bool is_identity_key(const TableSpec& table, const ColumnSpec& column) {
  return column.identity.has_value() && table.primary_key.columns.size() == 1 &&
         table.primary_key.columns[0] == column.name;
}

std::string column_sql(const TableSpec& table, const ColumnSpec& column, Dialect dialect) {
  std::string out = quoted_identifier(column.name) + " " + column_type_sql(table, column, dialect);
  if (!column.nullable) out += " NOT NULL";
  out += default_sql(column.default_value, dialect);
  if (column.identity) {
    if (dialect == Dialect::Sqlite && is_identity_key(table, column)) {
      // AUTOINCREMENT: ids are never reused, since node_links.ref_id names rows without a key.
      out += fmt::format(" CONSTRAINT {} PRIMARY KEY AUTOINCREMENT", quoted_identifier(table.primary_key.name));
    } else if (dialect == Dialect::Postgres) {
      out += " GENERATED BY DEFAULT AS IDENTITY";
      if (column.identity->start != 1) {
        out += fmt::format(" (START WITH {0} MINVALUE {1})", column.identity->start,
                           std::min<std::int64_t>(column.identity->start, 1));
      }
    }
  }
  return out;
}

bool has_nullable_column(const TableSpec& table, const std::vector<std::string>& columns) {
  return std::any_of(columns.begin(), columns.end(), [&](const std::string& name) {
    const ColumnSpec* c = find_column(table, name);
    return c != nullptr && c->nullable;
  });
}

// SQLite has no NULLS NOT DISTINCT: one partial unique index per pattern of null and non-null
// nullable columns, over the columns that are not null in that pattern.
void sqlite_nulls_not_distinct(const TableSpec& table, const UniqueKey& key,
                               std::vector<std::string>& out) {
  std::vector<std::string> nullable;
  for (const auto& name : key.columns) {
    const ColumnSpec* c = find_column(table, name);
    if (c != nullptr && c->nullable) nullable.push_back(name);
  }
  const std::size_t patterns = std::size_t{1} << nullable.size();
  for (std::size_t mask = 0; mask < patterns; ++mask) {
    std::vector<std::string> indexed;
    std::vector<std::string> conditions;
    std::string suffix;
    for (const auto& name : key.columns) {
      auto pos = std::find(nullable.begin(), nullable.end(), name);
      if (pos == nullable.end()) {
        indexed.push_back(name);
        continue;
      }
      const bool is_null = (mask >> static_cast<std::size_t>(pos - nullable.begin())) & 1U;
      conditions.push_back(quoted_identifier(name) + (is_null ? " IS NULL" : " IS NOT NULL"));
      if (is_null) {
        suffix += "_" + name + "_null";
      } else {
        indexed.push_back(name);
      }
    }
    if (indexed.empty()) continue;
    out.push_back(fmt::format("CREATE UNIQUE INDEX {} ON {} ({}) WHERE {}", quoted_identifier(key.name + suffix),
                              quoted_identifier(table.name), quoted_list(indexed), fmt::join(conditions, " AND ")));
  }
}

void table_statements(const TableSpec& table, Dialect dialect, std::vector<std::string>& out) {
  std::vector<std::string> parts;
  for (const ColumnSpec& column : table.columns) parts.push_back(column_sql(table, column, dialect));

  const bool key_inline = dialect == Dialect::Sqlite && table.primary_key.columns.size() == 1 &&
                          find_column(table, table.primary_key.columns[0]) != nullptr &&
                          is_identity_key(table, *find_column(table, table.primary_key.columns[0]));
  if (!key_inline) {
    parts.push_back(fmt::format("CONSTRAINT {} PRIMARY KEY ({})", quoted_identifier(table.primary_key.name),
                                quoted_list(table.primary_key.columns)));
  }
  std::vector<std::string> after;
  for (const UniqueKey& key : table.unique_keys) {
    if (key.nulls_not_distinct && has_nullable_column(table, key.columns)) {
      if (dialect == Dialect::Postgres) {
        parts.push_back(fmt::format("CONSTRAINT {} UNIQUE NULLS NOT DISTINCT ({})", quoted_identifier(key.name),
                                    quoted_list(key.columns)));
      } else {
        sqlite_nulls_not_distinct(table, key, after);
      }
      continue;
    }
    parts.push_back(fmt::format("CONSTRAINT {} UNIQUE ({})", quoted_identifier(key.name), quoted_list(key.columns)));
  }
  for (const Check& check : table.checks) {
    parts.push_back(fmt::format("CONSTRAINT {} CHECK ({})", quoted_identifier(check.name),
                                check_expression(table, check, dialect)));
  }
  for (const ForeignKey& fk : table.foreign_keys) {
    parts.push_back(fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}){}", quoted_identifier(fk.name),
                                quoted_identifier(fk.column), quoted_identifier(fk.ref_table), quoted_identifier(fk.ref_column),
                                on_delete_sql(fk.on_delete)));
  }
  out.push_back(fmt::format("CREATE TABLE {} (\n  {}\n){}", quoted_identifier(table.name), fmt::join(parts, ",\n  "),
                            dialect == Dialect::Sqlite ? " STRICT" : ""));
  for (const PartialUniqueIndex& p : table.partial_uniques) {
    out.push_back(fmt::format("CREATE UNIQUE INDEX {} ON {} ({}) WHERE {} IS NOT NULL", quoted_identifier(p.name),
                              quoted_identifier(table.name), quoted_list(p.columns), quoted_identifier(p.present_column)));
  }
  for (const Index& index : table.indexes) {
    out.push_back(fmt::format("CREATE INDEX {} ON {} ({})", quoted_identifier(index.name), quoted_identifier(table.name),
                              quoted_list(index.columns)));
  }
  for (auto& s : after) out.push_back(std::move(s));
}

} // namespace

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string column_type_sql(const TableSpec& table, const ColumnSpec& column, Dialect dialect) {
  require_executed(dialect);
  return dialect == Dialect::Sqlite ? sqlite_type(column) : postgres_type(table, column);
}

std::vector<std::string> create_statements(const std::vector<TableSpec>& tables, Dialect dialect) {
  require_executed(dialect);
  std::vector<std::string> out;
  for (const TableSpec& table : tables) table_statements(table, dialect, out);
  return out;
}

std::vector<std::string> create_statements(Dialect dialect) {
  return create_statements(metadata_tables(), dialect);
}

} // namespace wuv_database::schema
