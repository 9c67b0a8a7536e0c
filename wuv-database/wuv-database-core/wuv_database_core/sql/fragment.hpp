// Statements as trees of immutable fragments (tables, columns, bound values, predicates,
// clauses, whole statements) and their rendering for one dialect into the text, the binds in
// placeholder order and the cache decision that a connection executes. Fragments share their
// parts and never change once built, so one fragment may sit in several statements and be
// rendered on any thread. The node types live in fragment.cpp; this header only builds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database_core/sql/dialect.hpp"
#include "wuv_database_core/sql/table.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::sql {

using sql_value::Bind;
using sql_value::SqlValue;

struct Node;

class Fragment {
public:
  explicit Fragment(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  // A column reads as itself wherever a fragment is expected.
  Fragment(const Column& column); // NOLINT(google-explicit-constructor)
  const Node& node() const noexcept { return *node_; }

private:
  std::shared_ptr<const Node> node_;
};

// A table known only at run time (tables of external databases named by stored records).
// Naming one makes a statement unsafe to cache, since its text varies with the name.
struct RuntimeTable {
  std::string name;
  std::optional<std::string> schema;
};

// ---- Sources and select lists ------------------------------------------------------------

Fragment table(const TableDef& table);
// The table followed by an alias; its columns are then built with column(table, alias, name).
Fragment table(const TableDef& table, std::string_view alias);
Fragment table(const RuntimeTable& table);
Fragment runtime_column(const RuntimeTable& table, std::string_view name);

// Every column of the definition in declared order (also the order rows are read back in).
Fragment all_columns(const TableDef& table);
Fragment all_columns(const TableDef& table, std::string_view alias);
// Elements separated by ", "; an element that renders nothing is left out with its separator.
Fragment select_list(std::vector<Fragment> items);
// The expression, a blank and the alias as an identifier (no AS keyword).
Fragment aliased(Fragment expression, std::string_view alias);
Fragment count_rows();
Fragment max_of(Fragment expression);

Fragment inner_join(Fragment left, Fragment right, Fragment on);
Fragment left_outer_join(Fragment left, Fragment right, Fragment on);

// ---- Values and predicates ---------------------------------------------------------------

// A bound value as given.
Fragment value(Bind bind);
// A value bound with the type of `column`: integers are narrowed or widened to the column's
// width (a value out of its range fails the rendering), an absent value (any Null) becomes a
// null of the column's type.
Fragment value(const Column& column, Bind bind);

Fragment eq(Fragment left, Fragment right);
Fragment ne(Fragment left, Fragment right);
// "(" left " < " / " <= " / " > " / " >= " right ")"
Fragment lt(Fragment left, Fragment right);
Fragment le(Fragment left, Fragment right);
Fragment gt(Fragment left, Fragment right);
Fragment ge(Fragment left, Fragment right);
Fragment eq(const Column& column, SqlValue v);
Fragment ne(const Column& column, SqlValue v);
Fragment and_(Fragment left, Fragment right);
Fragment or_(Fragment left, Fragment right);
Fragment is_null(Fragment operand);
Fragment is_not_null(Fragment operand);

// "(" left " LIKE " pattern ")". Backslashes in the pattern are literal in every dialect:
// PostgreSQL, whose default escape character is `\`, gets " ESCAPE ''" after the pattern.
// (SQLite connections run with case_sensitive_like on, so the match is case-sensitive.)
Fragment like(Fragment left, Fragment pattern);
Fragment not_like(Fragment left, Fragment pattern);
Fragment like(const Column& column, SqlValue pattern);
Fragment not_like(const Column& column, SqlValue pattern);

// left " || " right, without parentheses of its own.
Fragment concat(Fragment left, Fragment right);

// "CASE WHEN (" condition ") THEN (" then ") ELSE (" otherwise ") END": each part in a pair
// of its own, so a condition that brings its parentheses shows two pairs.
Fragment case_when(Fragment condition, Fragment then, Fragment otherwise);

// A condition object chosen at run time, wrapped in one further pair of parentheses: with
// the condition's own pair it shows two.
Fragment parenthesised(Fragment condition);

// Membership in bound values; unsafe to cache. An empty list is written 1=0 (1=1 for the
// negated test) without the left operand or binds, and leaves the statement cacheable.
Fragment in_list(Fragment left, std::vector<Fragment> values);
Fragment not_in_list(Fragment left, std::vector<Fragment> values);
Fragment in_list(const Column& column, const std::vector<SqlValue>& values);
Fragment not_in_list(const Column& column, const std::vector<SqlValue>& values);

// Text written as it is, neither quoted nor upper-cased (fixed pieces of hand-written
// statements). Marks the statement unsafe to cache unless `cacheable` says otherwise.
Fragment raw(std::string text, bool cacheable = false);

// A statement (or piece) written as text with `?` marks, and the values for the marks in
// order: each mark renders as the dialect's next placeholder (:in0, $1, …). Marks inside
// '…' literals and "…" names are text. Unsafe to cache; rendering fails when the number of
// marks and of binds differ.
Fragment raw_statement(std::string_view text, std::vector<Bind> binds);

// ---- Statements ----------------------------------------------------------------------------

// Unspecified writes the expression alone; Ascending adds " ASC", Descending " DESC".
enum class Order : std::uint8_t { Unspecified, Ascending, Descending };

// SELECT list FROM source [WHERE …] [ORDER BY …] [row limit]. Built step by step; each
// where() after the first joins its predicate to the earlier ones by AND.
struct SelectQuery {
  Fragment list;
  std::optional<Fragment> source; // none: a select without a table
  std::optional<Fragment> filter;
  std::vector<Fragment> grouping; // " GROUP BY a, b" after the filter
  std::vector<std::pair<Fragment, Order>> ordering;
  std::optional<std::int64_t> row_limit;
  bool distinct_rows = false; // SELECT DISTINCT

  SelectQuery distinct() const;
  SelectQuery from(Fragment src) const;
  SelectQuery where(Fragment predicate) const;
  SelectQuery group_by(Fragment expression) const;
  SelectQuery order_by(Fragment expression, Order order = Order::Unspecified) const;
  SelectQuery limit(std::int64_t rows) const;
  SelectQuery first() const { return limit(1); }
  // The select as a fragment (a statement, or a part of another statement).
  operator Fragment() const; // NOLINT(google-explicit-constructor)
};
SelectQuery select(Fragment list);
SelectQuery select_distinct(Fragment list);

// The row-limit clause alone (renders nothing without a limit).
Fragment limit_clause(std::optional<std::int64_t> rows);

// "(" column " IN (" select "))"
Fragment in_select(Fragment left, const SelectQuery& query);
// "(" column " NOT IN (" select "))"
Fragment not_in_select(Fragment left, const SelectQuery& query);
// "(" select with a limit of one row ")": one value of a subselect.
Fragment single_value(const SelectQuery& query);

// UPDATE table SET column = value[, …] [WHERE …]. Always unsafe to cache. An absent value
// (a Null) binds a null of the column's type. Rendering an update without assignments fails
// with "There are no changes to save. This query cannot be built".
struct UpdateQuery {
  const TableDef* table = nullptr;
  std::vector<std::pair<Column, Fragment>> assignments;
  std::optional<Fragment> filter;

  UpdateQuery set(const Column& column, SqlValue v) const;
  UpdateQuery set(const Column& column, Fragment new_value) const;
  // The assignment only when a value is given (a change record's optional field).
  UpdateQuery set_optional(const Column& column, std::optional<SqlValue> v) const;
  UpdateQuery where(Fragment predicate) const;
  operator Fragment() const; // NOLINT(google-explicit-constructor)
};
UpdateQuery update(const TableDef& table);

// DELETE FROM table [WHERE …]
struct DeleteQuery {
  const TableDef* table = nullptr;
  std::optional<Fragment> filter;

  DeleteQuery where(Fragment predicate) const;
  operator Fragment() const; // NOLINT(google-explicit-constructor)
};
DeleteQuery delete_from(const TableDef& table);

// ---- Rendering -----------------------------------------------------------------------------

// The statement's text for `dialect` (placeholders numbered from 0 in text order), its binds
// in the same order and whether it may stay prepared under its text. Fails, sending nothing,
// on a name no identifier can hold or a value that does not fit its column.
wuv::Result<sql_value::Statement> render(const Fragment& statement, Dialect dialect);

// Whether the fragment writes no text and binds nothing (for instance a limit clause without
// a limit). A fragment that cannot be rendered is not empty.
bool is_empty(const Fragment& fragment);

} // namespace wuv_database_core::sql
