#include "wuv_database_core/sql/fragment.hpp"

#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace wuv_database_core::sql {

namespace node {
struct Raw {
  std::string text;
  bool cacheable;
};
struct Table {
  const TableDef* def;
  std::string alias;
};
struct RtTable {
  RuntimeTable table;
};
struct Col {
  Column column;
};
struct RtCol {
  RuntimeTable table;
  std::string name;
};
struct Value {
  Bind bind;
  std::optional<std::string> error; // set when the value could not take its column's type
};
struct List {
  std::vector<Fragment> items;
};
struct Call { // open, argument, ")"
  std::string_view open;
  Fragment argument;
};
struct Binary { // "(" left op right ")"
  Fragment left;
  std::string_view op;
  Fragment right;
};
struct Postfix { // "(" operand op ")"
  Fragment operand;
  std::string_view op;
};
struct Infix { // left op right, no parentheses
  Fragment left;
  std::string_view op;
  Fragment right;
};
struct Like {
  Fragment left;
  Fragment pattern;
  bool negated;
};
struct Alias {
  Fragment expression;
  std::string alias;
};
struct Case {
  Fragment condition;
  Fragment then;
  Fragment otherwise;
};
struct RawStatement {
  std::vector<std::string> pieces; // the text between the marks: one more than binds
  std::vector<Bind> binds;
  std::optional<std::string> error;
};
struct InList {
  Fragment left;
  std::vector<Fragment> values;
  bool negated;
};
struct InSelect {
  Fragment left;
  Fragment query;
  bool negated = false;
};
struct Parenthesised {
  Fragment inner;
};
struct Join {
  Fragment left;
  std::string_view kind;
  Fragment right;
  Fragment on;
};
struct Limit {
  std::optional<std::int64_t> rows;
};
struct Select {
  Fragment list;
  std::optional<Fragment> source;
  std::optional<Fragment> filter;
  std::vector<Fragment> grouping;
  std::vector<std::pair<Fragment, Order>> ordering;
  Fragment limit;
  bool distinct;
};
struct Update {
  const TableDef* table;
  std::vector<std::pair<Column, Fragment>> assignments;
  std::optional<Fragment> filter;
};
struct Delete {
  const TableDef* table;
  std::optional<Fragment> filter;
};
} // namespace node

struct Node {
  std::variant<node::Raw, node::Table, node::RtTable, node::Col, node::RtCol, node::Value,
               node::List, node::Call, node::Binary, node::Postfix, node::InList,
               node::InSelect, node::Parenthesised, node::Join, node::Limit, node::Select,
               node::Update, node::Delete, node::Infix, node::Like, node::Alias, node::Case,
               node::RawStatement>
      kind;
};

namespace {

template <class T>
Fragment make(T kind) {
  return Fragment(std::make_shared<const Node>(Node{std::move(kind)}));
}

wuv::Report render_error(std::string message) {
  return wuv::Report(RenderError{std::move(message)});
}

// One walk over a statement, producing all results at once: the text with placeholders, the
// binds in the same order, the cache decision and whether anything was written at all.
struct Walk {
  explicit Walk(Dialect d) : dialect(d) {}

  Dialect dialect;
  bool table_names = true;
  std::string text;
  std::uint32_t counter = 0;
  std::vector<Bind> binds;
  bool cacheable = true;
  std::uint64_t written = 0; // text pieces, identifiers and binds so far

  void piece(std::string_view s) {
    text.append(s);
    ++written;
  }
  wuv::Result<void> identifier(std::string_view name) {
    ++written;
    return write_identifier(text, name, dialect);
  }
  void bind(const Bind& b) {
    write_placeholder(text, counter++, dialect);
    binds.push_back(b);
    ++written;
  }
};

wuv::Result<void> walk(const Fragment& fragment, Walk& w);

wuv::Result<void> check_column(const Column& column) {
  if (column.valid()) return {};
  return std::unexpected(render_error("A column handle names no column of a table definition"));
}

wuv::Result<void> check_table(const TableDef* table) {
  if (table != nullptr) return {};
  return std::unexpected(render_error("A statement names no table definition"));
}

wuv::Result<void> walk_runtime_table(const RuntimeTable& t, Walk& w) {
  w.cacheable = false;
  if (t.schema) {
    WUV_TRY(w.identifier(*t.schema));
    w.piece(".");
  }
  return w.identifier(t.name);
}

wuv::Result<void> walk_filter(const std::optional<Fragment>& filter, Walk& w) {
  if (!filter) return {};
  w.piece(" WHERE ");
  return walk(*filter, w);
}

struct Visitor {
  Walk& w;

  wuv::Result<void> operator()(const node::Raw& n) const {
    if (!n.cacheable) w.cacheable = false;
    w.piece(n.text);
    return {};
  }
  wuv::Result<void> operator()(const node::Table& n) const {
    WUV_TRY(check_table(n.def));
    WUV_TRY(w.identifier(n.def->name));
    if (n.alias.empty()) return {};
    w.piece(" ");
    return w.identifier(n.alias);
  }
  wuv::Result<void> operator()(const node::RtTable& n) const {
    return walk_runtime_table(n.table, w);
  }
  wuv::Result<void> operator()(const node::Col& n) const {
    WUV_TRY(check_column(n.column));
    if (w.table_names) {
      WUV_TRY(w.identifier(n.column.alias.empty() ? n.column.table->name : n.column.alias));
      w.piece(".");
    }
    return w.identifier(n.column.def().name);
  }
  wuv::Result<void> operator()(const node::RtCol& n) const {
    WUV_TRY(walk_runtime_table(n.table, w));
    w.piece(".");
    return w.identifier(n.name);
  }
  wuv::Result<void> operator()(const node::Value& n) const {
    if (n.error) return std::unexpected(render_error(*n.error));
    w.bind(n.bind);
    return {};
  }
  wuv::Result<void> operator()(const node::List& n) const {
    bool first = true;
    for (const Fragment& item : n.items) {
      const std::size_t text_before = w.text.size();
      const std::uint64_t written_before = w.written;
      if (!first) w.piece(", ");
      const std::uint64_t item_start = w.written;
      WUV_TRY(walk(item, w));
      if (w.written == item_start) { // an empty element goes with its separator
        w.text.resize(text_before);
        w.written = written_before;
        continue;
      }
      first = false;
    }
    return {};
  }
  wuv::Result<void> operator()(const node::Call& n) const {
    w.piece(n.open);
    WUV_TRY(walk(n.argument, w));
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::Binary& n) const {
    w.piece("(");
    WUV_TRY(walk(n.left, w));
    w.piece(n.op);
    WUV_TRY(walk(n.right, w));
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::Postfix& n) const {
    w.piece("(");
    WUV_TRY(walk(n.operand, w));
    w.piece(n.op);
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::InList& n) const {
    w.piece("(");
    if (n.values.empty()) {
      w.piece(n.negated ? "1=1" : "1=0");
    } else {
      w.cacheable = false;
      WUV_TRY(walk(n.left, w));
      w.piece(n.negated ? " NOT IN (" : " IN (");
      for (std::size_t i = 0; i < n.values.size(); ++i) {
        if (i != 0) w.piece(", ");
        WUV_TRY(walk(n.values[i], w));
      }
      w.piece(")");
    }
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::InSelect& n) const {
    w.piece("(");
    WUV_TRY(walk(n.left, w));
    w.piece(n.negated ? " NOT IN (" : " IN (");
    WUV_TRY(walk(n.query, w));
    w.piece("))");
    return {};
  }
  wuv::Result<void> operator()(const node::Parenthesised& n) const {
    w.piece("(");
    WUV_TRY(walk(n.inner, w));
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::Join& n) const {
    w.piece("(");
    WUV_TRY(walk(n.left, w));
    w.piece(n.kind);
    WUV_TRY(walk(n.right, w));
    w.piece(" ON ");
    WUV_TRY(walk(n.on, w));
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::Limit& n) const {
    if (!n.rows) return {};
    w.piece(row_limit_prefix(w.dialect));
    w.bind(Bind{SqlValue{*n.rows}});
    w.piece(row_limit_suffix(w.dialect));
    return {};
  }
  wuv::Result<void> operator()(const node::Select& n) const {
    w.piece(n.distinct ? "SELECT DISTINCT " : "SELECT ");
    WUV_TRY(walk(n.list, w));
    if (n.source) {
      w.piece(" FROM ");
      WUV_TRY(walk(*n.source, w));
    } else {
      w.piece(table_free_source(w.dialect));
    }
    WUV_TRY(walk_filter(n.filter, w));
    for (std::size_t i = 0; i < n.grouping.size(); ++i) {
      w.piece(i == 0 ? " GROUP BY " : ", ");
      WUV_TRY(walk(n.grouping[i], w));
    }
    for (std::size_t i = 0; i < n.ordering.size(); ++i) {
      w.piece(i == 0 ? " ORDER BY " : ", ");
      WUV_TRY(walk(n.ordering[i].first, w));
      if (n.ordering[i].second == Order::Ascending) w.piece(" ASC");
      if (n.ordering[i].second == Order::Descending) w.piece(" DESC");
    }
    return walk(n.limit, w);
  }
  wuv::Result<void> operator()(const node::Update& n) const {
    if (n.assignments.empty()) {
      return std::unexpected(
          render_error("There are no changes to save. This query cannot be built"));
    }
    WUV_TRY(check_table(n.table));
    w.cacheable = false;
    w.piece("UPDATE ");
    WUV_TRY(w.identifier(n.table->name));
    w.piece(" SET ");
    for (std::size_t i = 0; i < n.assignments.size(); ++i) {
      if (i != 0) w.piece(", ");
      const bool table_names = w.table_names;
      w.table_names = false;
      auto target = walk(Fragment(n.assignments[i].first), w);
      w.table_names = table_names;
      WUV_TRY(std::move(target));
      w.piece(" = ");
      WUV_TRY(walk(n.assignments[i].second, w));
    }
    return walk_filter(n.filter, w);
  }
  wuv::Result<void> operator()(const node::Infix& n) const {
    WUV_TRY(walk(n.left, w));
    w.piece(n.op);
    return walk(n.right, w);
  }
  wuv::Result<void> operator()(const node::Like& n) const {
    w.piece("(");
    WUV_TRY(walk(n.left, w));
    w.piece(n.negated ? " NOT LIKE " : " LIKE ");
    WUV_TRY(walk(n.pattern, w));
    if (w.dialect == Dialect::Postgres) w.piece(" ESCAPE ''");
    w.piece(")");
    return {};
  }
  wuv::Result<void> operator()(const node::Alias& n) const {
    WUV_TRY(walk(n.expression, w));
    w.piece(" ");
    return w.identifier(n.alias);
  }
  wuv::Result<void> operator()(const node::Case& n) const {
    w.piece("CASE WHEN (");
    WUV_TRY(walk(n.condition, w));
    w.piece(") THEN (");
    WUV_TRY(walk(n.then, w));
    w.piece(") ELSE (");
    WUV_TRY(walk(n.otherwise, w));
    w.piece(") END");
    return {};
  }
  wuv::Result<void> operator()(const node::RawStatement& n) const {
    if (n.error) return std::unexpected(render_error(*n.error));
    w.cacheable = false;
    for (std::size_t i = 0; i < n.pieces.size(); ++i) {
      if (i != 0) w.bind(n.binds[i - 1]);
      if (!n.pieces[i].empty()) w.piece(n.pieces[i]);
    }
    return {};
  }
  wuv::Result<void> operator()(const node::Delete& n) const {
    WUV_TRY(check_table(n.table));
    w.piece("DELETE");
    w.piece(" FROM ");
    WUV_TRY(w.identifier(n.table->name));
    return walk_filter(n.filter, w);
  }
};

wuv::Result<void> walk(const Fragment& fragment, Walk& w) {
  return std::visit(Visitor{w}, fragment.node().kind);
}

template <class To>
std::optional<To> narrow(std::int64_t v) {
  if (v < std::numeric_limits<To>::min() || v > std::numeric_limits<To>::max()) {
    return std::nullopt;
  }
  return static_cast<To>(v);
}

// The value as the column's type binds it, or the reason it cannot be.
std::variant<SqlValue, std::string> coerce(const Column& column, const SqlValue& v) {
  if (!column.valid()) return std::string("A column handle names no column of a table definition");
  const ColumnDef& def = column.def();
  if (std::holds_alternative<sql_value::Null>(v)) return SqlValue{sql_value::Null{def.type}};
  std::optional<std::int64_t> integer;
  if (const auto* i = std::get_if<std::int16_t>(&v)) integer = *i;
  if (const auto* i = std::get_if<std::int32_t>(&v)) integer = *i;
  if (const auto* i = std::get_if<std::int64_t>(&v)) integer = *i;
  const auto mismatch = [&] {
    return fmt::format("The value {} cannot be bound to the column {}.{} of type {}",
                       wuv::dbg(v), column.table->name, def.name, wuv::dbg(def.type));
  };
  switch (def.type) {
  case SqlType::SmallInt:
    if (integer) {
      if (auto n = narrow<std::int16_t>(*integer)) return SqlValue{*n};
    }
    return mismatch();
  case SqlType::Integer:
    if (integer) {
      if (auto n = narrow<std::int32_t>(*integer)) return SqlValue{*n};
    }
    return mismatch();
  case SqlType::BigInt:
    if (integer) return SqlValue{*integer};
    return mismatch();
  case SqlType::Double:
    if (const auto* f = std::get_if<float>(&v)) return SqlValue{double{*f}};
    break;
  default:
    break;
  }
  if (v.index() != static_cast<std::size_t>(def.type) + 1) return mismatch();
  return v;
}

Fragment in_list_of(Fragment left, std::vector<Fragment> values, bool negated) {
  return make(node::InList{std::move(left), std::move(values), negated});
}

std::vector<Fragment> column_values(const Column& column, const std::vector<SqlValue>& values) {
  std::vector<Fragment> out;
  out.reserve(values.size());
  for (const SqlValue& v : values) out.push_back(value(column, Bind{v}));
  return out;
}

Fragment whole_table(const TableDef& table, std::string_view alias) {
  std::vector<Fragment> items;
  items.reserve(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    items.emplace_back(Column{&table, static_cast<std::uint32_t>(i), std::string(alias)});
  }
  return select_list(std::move(items));
}

} // namespace

Fragment::Fragment(const Column& column) : Fragment(make(node::Col{column})) {}

Fragment table(const TableDef& table) { return make(node::Table{&table, {}}); }
Fragment table(const TableDef& table, std::string_view alias) {
  return make(node::Table{&table, std::string(alias)});
}
Fragment table(const RuntimeTable& table) { return make(node::RtTable{table}); }
Fragment runtime_column(const RuntimeTable& table, std::string_view name) {
  return make(node::RtCol{table, std::string(name)});
}

Fragment all_columns(const TableDef& table) { return whole_table(table, {}); }
Fragment all_columns(const TableDef& table, std::string_view alias) {
  return whole_table(table, alias);
}
Fragment select_list(std::vector<Fragment> items) { return make(node::List{std::move(items)}); }
Fragment count_rows() { return raw("COUNT(*)", true); }
Fragment max_of(Fragment expression) { return make(node::Call{"max(", std::move(expression)}); }

Fragment inner_join(Fragment left, Fragment right, Fragment on) {
  return make(node::Join{std::move(left), " INNER JOIN ", std::move(right), std::move(on)});
}
Fragment left_outer_join(Fragment left, Fragment right, Fragment on) {
  return make(node::Join{std::move(left), " LEFT OUTER JOIN ", std::move(right), std::move(on)});
}

Fragment value(Bind bind) { return make(node::Value{std::move(bind), std::nullopt}); }
Fragment value(const Column& column, Bind bind) {
  auto coerced = coerce(column, bind.value);
  if (auto* error = std::get_if<std::string>(&coerced)) {
    return make(node::Value{std::move(bind), std::move(*error)});
  }
  bind.value = std::get<SqlValue>(std::move(coerced));
  bind.optional = column.def().nullable;
  return make(node::Value{std::move(bind), std::nullopt});
}

Fragment eq(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " = ", std::move(right)});
}
Fragment ne(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " != ", std::move(right)});
}
Fragment lt(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " < ", std::move(right)});
}
Fragment le(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " <= ", std::move(right)});
}
Fragment gt(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " > ", std::move(right)});
}
Fragment ge(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " >= ", std::move(right)});
}
Fragment eq(const Column& column, SqlValue v) { return eq(column, value(column, Bind{std::move(v)})); }
Fragment ne(const Column& column, SqlValue v) { return ne(column, value(column, Bind{std::move(v)})); }
Fragment and_(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " AND ", std::move(right)});
}
Fragment or_(Fragment left, Fragment right) {
  return make(node::Binary{std::move(left), " OR ", std::move(right)});
}
Fragment is_null(Fragment operand) { return make(node::Postfix{std::move(operand), " IS NULL"}); }
Fragment is_not_null(Fragment operand) {
  return make(node::Postfix{std::move(operand), " IS NOT NULL"});
}

Fragment in_list(Fragment left, std::vector<Fragment> values) {
  return in_list_of(std::move(left), std::move(values), false);
}
Fragment not_in_list(Fragment left, std::vector<Fragment> values) {
  return in_list_of(std::move(left), std::move(values), true);
}
Fragment in_list(const Column& column, const std::vector<SqlValue>& values) {
  return in_list_of(column, column_values(column, values), false);
}
Fragment not_in_list(const Column& column, const std::vector<SqlValue>& values) {
  return in_list_of(column, column_values(column, values), true);
}

Fragment raw(std::string text, bool cacheable) {
  return make(node::Raw{std::move(text), cacheable});
}

Fragment raw_statement(std::string_view text, std::vector<Bind> binds) {
  node::RawStatement n{{std::string()}, std::move(binds), std::nullopt};
  char quote = 0; // the quote character of the literal or name being read, if any
  for (char ch : text) {
    if (quote != 0) {
      if (ch == quote) quote = 0; // a doubled quote closes and reopens: same result
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?') {
      n.pieces.emplace_back();
      continue;
    }
    n.pieces.back().push_back(ch);
  }
  if (n.pieces.size() != n.binds.size() + 1) {
    n.error = fmt::format("A raw statement has {} bind marks but {} values", n.pieces.size() - 1,
                          n.binds.size());
  }
  return make(std::move(n));
}

Fragment aliased(Fragment expression, std::string_view alias) {
  return make(node::Alias{std::move(expression), std::string(alias)});
}

Fragment like(Fragment left, Fragment pattern) {
  return make(node::Like{std::move(left), std::move(pattern), false});
}
Fragment not_like(Fragment left, Fragment pattern) {
  return make(node::Like{std::move(left), std::move(pattern), true});
}
Fragment like(const Column& column, SqlValue pattern) {
  return like(column, value(column, Bind{std::move(pattern)}));
}
Fragment not_like(const Column& column, SqlValue pattern) {
  return not_like(column, value(column, Bind{std::move(pattern)}));
}
Fragment concat(Fragment left, Fragment right) {
  return make(node::Infix{std::move(left), " || ", std::move(right)});
}
Fragment case_when(Fragment condition, Fragment then, Fragment otherwise) {
  return make(node::Case{std::move(condition), std::move(then), std::move(otherwise)});
}
Fragment parenthesised(Fragment condition) {
  return make(node::Parenthesised{std::move(condition)});
}

SelectQuery select(Fragment list) { return SelectQuery{std::move(list), {}, {}, {}, {}, {}, false}; }
SelectQuery select_distinct(Fragment list) { return select(std::move(list)).distinct(); }

SelectQuery SelectQuery::distinct() const {
  SelectQuery q = *this;
  q.distinct_rows = true;
  return q;
}

SelectQuery SelectQuery::from(Fragment src) const {
  SelectQuery q = *this;
  q.source = std::move(src);
  return q;
}
SelectQuery SelectQuery::where(Fragment predicate) const {
  SelectQuery q = *this;
  q.filter = filter ? and_(*filter, std::move(predicate)) : std::move(predicate);
  return q;
}
SelectQuery SelectQuery::group_by(Fragment expression) const {
  SelectQuery q = *this;
  q.grouping.push_back(std::move(expression));
  return q;
}
SelectQuery SelectQuery::order_by(Fragment expression, Order order) const {
  SelectQuery q = *this;
  q.ordering.emplace_back(std::move(expression), order);
  return q;
}
SelectQuery SelectQuery::limit(std::int64_t rows) const {
  SelectQuery q = *this;
  q.row_limit = rows;
  return q;
}
SelectQuery::operator Fragment() const {
  return make(node::Select{list, source, filter, grouping, ordering, limit_clause(row_limit),
                           distinct_rows});
}

Fragment limit_clause(std::optional<std::int64_t> rows) { return make(node::Limit{rows}); }

Fragment in_select(Fragment left, const SelectQuery& query) {
  return make(node::InSelect{std::move(left), query, false});
}
Fragment not_in_select(Fragment left, const SelectQuery& query) {
  return make(node::InSelect{std::move(left), query, true});
}
Fragment single_value(const SelectQuery& query) {
  return make(node::Parenthesised{query.first()});
}

UpdateQuery update(const TableDef& table) { return UpdateQuery{&table, {}, {}}; }
UpdateQuery UpdateQuery::set(const Column& column, SqlValue v) const {
  return set(column, value(column, Bind{std::move(v)}));
}
UpdateQuery UpdateQuery::set(const Column& column, Fragment new_value) const {
  UpdateQuery q = *this;
  q.assignments.emplace_back(column, std::move(new_value));
  return q;
}
UpdateQuery UpdateQuery::set_optional(const Column& column, std::optional<SqlValue> v) const {
  if (!v) return *this;
  return set(column, std::move(*v));
}
UpdateQuery UpdateQuery::where(Fragment predicate) const {
  UpdateQuery q = *this;
  q.filter = filter ? and_(*filter, std::move(predicate)) : std::move(predicate);
  return q;
}
UpdateQuery::operator Fragment() const { return make(node::Update{table, assignments, filter}); }

DeleteQuery delete_from(const TableDef& table) { return DeleteQuery{&table, {}}; }
DeleteQuery DeleteQuery::where(Fragment predicate) const {
  DeleteQuery q = *this;
  q.filter = filter ? and_(*filter, std::move(predicate)) : std::move(predicate);
  return q;
}
DeleteQuery::operator Fragment() const { return make(node::Delete{table, filter}); }

wuv::Result<sql_value::Statement> render(const Fragment& statement, Dialect dialect) {
  Walk w(dialect);
  WUV_TRY(walk(statement, w));
  return sql_value::Statement{std::move(w.text), std::move(w.binds), w.cacheable};
}

bool is_empty(const Fragment& fragment) {
  Walk w(Dialect::Notation);
  if (!walk(fragment, w)) return false;
  return w.written == 0;
}

} // namespace wuv_database_core::sql
