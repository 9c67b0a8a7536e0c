#include "wuv_database_core/sql/insert.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv_database_core/sql/fragment.hpp"

namespace wuv_database_core::sql {

namespace {

wuv::Report render_error(std::string message) {
  return wuv::Report(RenderError{std::move(message)});
}

// The value as its column binds it; the column rules of bound values live with the
// fragments, so a one-value fragment is rendered to apply them.
wuv::Result<sql_value::Bind> typed_bind(const Column& column, const sql_value::Bind& bind) {
  sql_value::Statement one = WUV_TRY(render(value(column, bind), Dialect::Notation));
  if (one.binds.size() != 1) return std::unexpected(render_error("A value rendered without its bind"));
  return std::move(one.binds.front());
}

// SQLite has no DEFAULT in a VALUES list: an absent value leaves its column out.
bool omits_absent_columns(Dialect dialect) { return dialect == Dialect::Sqlite; }

// Oracle hands returned values to output placeholders; the executed dialects return a row.
bool returns_into_placeholders(Dialect dialect) {
  return dialect == Dialect::Oracle || dialect == Dialect::Notation;
}

} // namespace

InsertQuery InsertQuery::required(std::string_view column_name, sql_value::Bind value) const {
  InsertQuery next = *this;
  next.values.push_back({column(*table, column_name), std::move(value), false});
  return next;
}

InsertQuery InsertQuery::optional(std::string_view column_name,
                                  std::optional<sql_value::Bind> value) const {
  InsertQuery next = *this;
  next.values.push_back({column(*table, column_name), std::move(value), true});
  return next;
}

InsertQuery InsertQuery::returning_row() const {
  InsertQuery next = *this;
  next.returning = true;
  return next;
}

InsertQuery insert_into(const TableDef& table) { return InsertQuery{&table, {}, false}; }

wuv::Result<sql_value::Statement> render(const InsertQuery& insert, Dialect dialect) {
  if (insert.table == nullptr) return std::unexpected(render_error("An insert names no table"));
  const TableDef& table = *insert.table;
  sql_value::Statement out;
  std::string& text = out.sql;

  std::vector<const InsertValue*> written;
  for (const InsertValue& v : insert.values) {
    if (!v.column.valid() || v.column.table != insert.table) {
      return std::unexpected(render_error(
          fmt::format("An insert into {} names a column of another table", table.name)));
    }
    if (v.optional) out.cacheable = false;
    if (v.value || !omits_absent_columns(dialect)) written.push_back(&v);
  }

  text += "INSERT INTO ";
  WUV_TRY(write_identifier(text, table.name, dialect));
  if (written.empty()) {
    if (returns_into_placeholders(dialect))
      return std::unexpected(
          render_error(fmt::format("An insert into {} names no column", table.name)));
    text += " DEFAULT VALUES";
  } else {
    text += " (";
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i > 0) text += ", ";
      WUV_TRY(write_identifier(text, written[i]->column.def().name, dialect));
    }
    text += ") VALUES (";
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i > 0) text += ", ";
      const InsertValue& v = *written[i];
      if (!v.value) {
        text += "DEFAULT";
        continue;
      }
      out.binds.push_back(WUV_TRY(typed_bind(v.column, *v.value)));
      write_placeholder(text, static_cast<std::uint32_t>(out.binds.size() - 1), dialect);
    }
    text += ")";
  }

  if (insert.returning) {
    if (table.columns.empty())
      return std::unexpected(render_error(fmt::format("The table {} has no column to return", table.name)));
    text += " RETURNING ";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) text += ", ";
      WUV_TRY(write_identifier(text, table.name, dialect));
      text += ".";
      WUV_TRY(write_identifier(text, table.columns[i].name, dialect));
    }
    if (returns_into_placeholders(dialect)) {
      text += " INTO ";
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format(":out{}", i);
      }
    }
  }
  return out;
}

} // namespace wuv_database_core::sql
