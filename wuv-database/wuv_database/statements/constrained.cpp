#include "wuv_database/statements/constrained.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/attributes.hpp"
#include "wuv_geometry/enums.hpp"
#include "wuv_database_core/sql/dialect.hpp"

namespace wuv_database::statements::constrained {
namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace {

using sql::Bind;
using sql::Fragment;
using sql::SqlType;
using sql::SqlValue;
using sql::TableDef;

// The Oracle catalogue views, as far as the reads use them (rendered, never executed).
const TableDef kAllTabCols{"all_tab_cols",
                           {{"owner", SqlType::Text},
                            {"table_name", SqlType::Text},
                            {"column_name", SqlType::Text},
                            {"data_type", SqlType::Text, sql::kNullable},
                            {"data_length", SqlType::BigInt, sql::kNullable},
                            {"data_precision", SqlType::BigInt, sql::kNullable},
                            {"data_scale", SqlType::BigInt, sql::kNullable},
                            {"nullable", SqlType::Text, sql::kNullable}}};
const TableDef kAllConsColumns{"all_cons_columns",
                               {{"owner", SqlType::Text},
                                {"constraint_name", SqlType::Text},
                                {"table_name", SqlType::Text},
                                {"column_name", SqlType::Text}}};
const TableDef kAllConstraints{"all_constraints",
                               {{"owner", SqlType::Text},
                                {"constraint_name", SqlType::Text},
                                {"constraint_type", SqlType::Text},
                                {"table_name", SqlType::Text}}};
const TableDef kAllTables{"all_tables", {{"owner", SqlType::Text}, {"table_name", SqlType::Text}}};
const TableDef kAllViews{"all_views", {{"owner", SqlType::Text}, {"view_name", SqlType::Text}}};

bool catalogue_dialect(Dialect d) { return d == Dialect::Oracle || d == Dialect::Notation; }

Bind text(std::string_view s) { return Bind{SqlValue{std::string(s)}}; }
Fragment text_value(std::string_view s) { return sql::value(text(s)); }

sql::Column tab(std::string_view name) { return sql::column(kAllTabCols, name); }

Fragment description_list() {
  return sql::select_list({tab("column_name"), tab("data_type"), tab("data_length"),
                           tab("data_precision"), tab("data_scale"), tab("nullable")});
}

std::vector<Fragment> text_values(std::span<const std::string> values) {
  std::vector<Fragment> out;
  for (const auto& v : values) out.push_back(text_value(v));
  return out;
}

// A view has no key constraint: its columns named id or ID stand in for one.
std::vector<std::string> view_key_names(SourceKind kind) {
  if (kind == SourceKind::View) return {"id", "ID"};
  return {};
}

SelectQuery primary_key_subselect(std::string_view owner, std::string_view name) {
  const auto c = [](std::string_view n) { return sql::column(kAllConstraints, n); };
  return sql::select(sql::column(kAllConsColumns, "column_name"))
      .from(sql::table(kAllConsColumns))
      .where(sql::in_select(
          sql::column(kAllConsColumns, "constraint_name"),
          sql::select(c("constraint_name"))
              .from(sql::table(kAllConstraints))
              .where(sql::and_(sql::and_(sql::eq(c("table_name"), text_value(name)),
                                         sql::eq(c("constraint_type"), text_value("P"))),
                               sql::eq(c("owner"), text_value(owner))))));
}

// The cache decision of a dictionary read: fixed text exactly when its value list is empty.
wuv::Result<Statement> with_cache_decision(wuv::Result<Statement> s, bool list_empty) {
  if (s) s->cacheable = list_empty;
  return s;
}

// ---- Backend texts ----------------------------------------------------------------------
// Written with `?` marks (raw_statement numbers them for the dialect); every name is fixed.

constexpr std::string_view kPgDescription =
    "SELECT c.column_name::text, c.data_type::text, c.character_maximum_length::bigint, "
    "c.numeric_precision::bigint, c.numeric_scale::bigint, "
    "CASE WHEN c.is_nullable = 'YES' THEN 'Y' ELSE 'N' END "
    "FROM information_schema.columns AS c WHERE ";
constexpr std::string_view kPgUserSchemaOfColumn =
    " AND c.table_schema NOT IN ('pg_catalog', 'information_schema')"
    " AND c.table_schema NOT LIKE 'pg^_toast%' ESCAPE '^'";
// Key columns matched on schema, table and constraint name together: a constraint of the same
// name on another table or in another schema adds nothing.
constexpr std::string_view kPgKeySubselect =
    "SELECT k.column_name FROM information_schema.table_constraints AS t "
    "JOIN information_schema.key_column_usage AS k ON k.constraint_schema = t.constraint_schema "
    "AND k.constraint_name = t.constraint_name AND k.table_schema = t.table_schema "
    "AND k.table_name = t.table_name "
    "WHERE t.table_name = ? AND t.constraint_type = ? AND t.table_schema = ?";
constexpr std::string_view kPgOrder = " ORDER BY c.ordinal_position";

constexpr std::string_view kSqliteDescription =
    "SELECT p.name, p.type, NULL, NULL, NULL, CASE WHEN p.\"notnull\" THEN 'N' ELSE 'Y' END "
    "FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS p WHERE ";
constexpr std::string_view kSqliteUserObject =
    " AND m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite^_%' ESCAPE '^'";
constexpr std::string_view kSqliteOrder = " ORDER BY p.cid";

// "<column> IN (?, ?)" or, for no values, the constant test the catalogue form writes.
std::string list_test(std::string_view column, std::size_t count, bool negated) {
  if (count == 0) return negated ? "1=1" : "1=0";
  std::string out = fmt::format("{} {}IN (", column, negated ? "NOT " : "");
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out + ")";
}

std::vector<Bind> text_binds(std::initializer_list<std::string_view> fixed,
                             std::span<const std::string> listed = {}) {
  std::vector<Bind> out;
  for (auto f : fixed) out.push_back(text(f));
  for (const auto& l : listed) out.push_back(text(l));
  return out;
}

wuv::Result<Statement> raw(std::string_view sql_text, std::vector<Bind> binds, Dialect dialect) {
  return sql::render(sql::raw_statement(sql_text, std::move(binds)), dialect);
}

enum class KeyPart : std::uint8_t { Key, NonKey };

wuv::Result<Statement> key_read(Dialect dialect, std::string_view owner, std::string_view name,
                                SourceKind kind, KeyPart part) {
  const auto view_keys = view_key_names(kind);
  const bool key = part == KeyPart::Key;
  if (catalogue_dialect(dialect)) {
    const auto column = tab("column_name");
    const auto subselect = primary_key_subselect(owner, name);
    Fragment filter = key ? sql::and_(sql::and_(sql::eq(tab("table_name"), text_value(name)),
                                                sql::eq(tab("owner"), text_value(owner))),
                                      sql::or_(sql::in_select(column, subselect),
                                               sql::in_list(column, text_values(view_keys))))
                          : sql::and_(sql::and_(sql::eq(tab("owner"), text_value(owner)),
                                                sql::eq(tab("table_name"), text_value(name))),
                                      sql::and_(sql::not_in_select(column, subselect),
                                                sql::not_in_list(column, text_values(view_keys))));
    // A non-empty list of view key names makes the text vary, so only then is it not cached.
    return sql::render(sql::select(description_list()).from(sql::table(kAllTabCols)).where(filter),
                       dialect);
  }
  if (dialect == Dialect::Postgres) {
    const std::string text_ =
        key ? fmt::format("{}c.table_name = ? AND c.table_schema = ?{} AND (c.column_name IN ({}) "
                          "OR {}){}",
                          kPgDescription, kPgUserSchemaOfColumn, kPgKeySubselect,
                          list_test("c.column_name", view_keys.size(), false), kPgOrder)
            : fmt::format("{}c.table_schema = ? AND c.table_name = ?{} AND c.column_name NOT IN "
                          "({}) AND {}{}",
                          kPgDescription, kPgUserSchemaOfColumn, kPgKeySubselect,
                          list_test("c.column_name", view_keys.size(), true), kPgOrder);
    auto binds = key ? text_binds({name, owner, name, "PRIMARY KEY", owner}, view_keys)
                     : text_binds({owner, name, name, "PRIMARY KEY", owner}, view_keys);
    return with_cache_decision(raw(text_, std::move(binds), dialect), view_keys.empty());
  }
  const std::string text_ =
      key ? fmt::format("{}m.name = ? AND ? = 'main'{} AND (p.pk > 0 OR {}){}", kSqliteDescription,
                        kSqliteUserObject, list_test("p.name", view_keys.size(), false),
                        kSqliteOrder)
          : fmt::format("{}? = 'main' AND m.name = ?{} AND p.pk = 0 AND {}{}", kSqliteDescription,
                        kSqliteUserObject, list_test("p.name", view_keys.size(), true),
                        kSqliteOrder);
  auto binds = key ? text_binds({name, owner}, view_keys) : text_binds({owner, name}, view_keys);
  return with_cache_decision(raw(text_, std::move(binds), dialect), view_keys.empty());
}

} // namespace

wuv::Result<ColumnDescription> read_column_description(const Row& row) {
  ColumnDescription d;
  d.column_name = WUV_TRY(sv::text_at(row, 0));
  d.data_type = WUV_TRY(sv::opt_text_at(row, 1));
  d.data_length = WUV_TRY(sv::opt_int_at(row, 2));
  d.data_precision = WUV_TRY(sv::opt_int_at(row, 3));
  d.data_scale = WUV_TRY(sv::opt_int_at(row, 4));
  d.nullable = WUV_TRY(sv::opt_text_at(row, 5));
  return d;
}

wuv::Result<Statement> columns_by_name(Dialect dialect, std::string_view owner,
                                       std::string_view table,
                                       std::span<const std::string> column_names) {
  const bool empty = column_names.empty();
  if (catalogue_dialect(dialect)) {
    return with_cache_decision(
        sql::render(sql::select(description_list())
                        .from(sql::table(kAllTabCols))
                        .where(sql::and_(sql::and_(sql::eq(tab("owner"), text_value(owner)),
                                                   sql::eq(tab("table_name"), text_value(table))),
                                         sql::in_list(tab("column_name"),
                                                      text_values(column_names)))),
                    dialect),
        empty);
  }
  const std::string text_ =
      dialect == Dialect::Postgres
          ? fmt::format("{}c.table_schema = ? AND c.table_name = ?{} AND {}{}", kPgDescription,
                        kPgUserSchemaOfColumn,
                        list_test("c.column_name", column_names.size(), false), kPgOrder)
          : fmt::format("{}? = 'main' AND m.name = ?{} AND {}{}", kSqliteDescription,
                        kSqliteUserObject, list_test("p.name", column_names.size(), false),
                        kSqliteOrder);
  return with_cache_decision(raw(text_, text_binds({owner, table}, column_names), dialect), empty);
}

wuv::Result<Statement> key_columns(Dialect dialect, std::string_view owner, std::string_view name,
                                   SourceKind kind) {
  return key_read(dialect, owner, name, kind, KeyPart::Key);
}

wuv::Result<Statement> non_key_columns(Dialect dialect, std::string_view owner,
                                       std::string_view name, SourceKind kind) {
  return key_read(dialect, owner, name, kind, KeyPart::NonKey);
}

namespace {

wuv::Result<Statement> object_named(Dialect dialect, std::string_view name, std::string_view owner,
                                    SourceKind kind) {
  if (catalogue_dialect(dialect)) {
    const TableDef& view = kind == SourceKind::Table ? kAllTables : kAllViews;
    const auto name_column = sql::column(view, kind == SourceKind::Table ? "table_name" : "view_name");
    return sql::render(sql::select(name_column)
                           .from(sql::table(view))
                           .where(sql::and_(sql::eq(name_column, text_value(name)),
                                            sql::eq(sql::column(view, "owner"), text_value(owner)))),
                       dialect);
  }
  std::string_view text_;
  if (dialect == Dialect::Postgres) {
    text_ = kind == SourceKind::Table
                ? "SELECT t.table_name::text FROM information_schema.tables AS t WHERE "
                  "t.table_name = ? AND t.table_schema = ? AND t.table_type = 'BASE TABLE' AND "
                  "t.table_schema NOT IN ('pg_catalog', 'information_schema') AND "
                  "t.table_schema NOT LIKE 'pg^_toast%' ESCAPE '^'"
                : "SELECT v.table_name::text FROM information_schema.views AS v WHERE "
                  "v.table_name = ? AND v.table_schema = ? AND "
                  "v.table_schema NOT IN ('pg_catalog', 'information_schema') AND "
                  "v.table_schema NOT LIKE 'pg^_toast%' ESCAPE '^'";
  } else {
    text_ = kind == SourceKind::Table
                ? "SELECT m.name FROM sqlite_schema AS m WHERE m.name = ? AND ? = 'main' AND "
                  "m.type = 'table' AND m.name NOT LIKE 'sqlite^_%' ESCAPE '^'"
                : "SELECT m.name FROM sqlite_schema AS m WHERE m.name = ? AND ? = 'main' AND "
                  "m.type = 'view' AND m.name NOT LIKE 'sqlite^_%' ESCAPE '^'";
  }
  // Fixed text: the raw form's own "unsafe" mark does not apply.
  return with_cache_decision(raw(text_, text_binds({name, owner}), dialect), true);
}

} // namespace

namespace {

// Catalogue schemas of PostgreSQL: information_schema and every schema named "pg_…" (reserved
// for the system: pg_catalog, pg_toast, pg_temp_N, …).
constexpr std::string_view kPgUserSchemaListed =
    " AND {0}.table_schema <> 'information_schema' AND {0}.table_schema NOT LIKE 'pg^_%' ESCAPE '^'";

std::string pg_user_schema(std::string_view alias) {
  return fmt::format(fmt::runtime(kPgUserSchemaListed), alias);
}

} // namespace

wuv::Result<Statement> listed_tables(Dialect dialect, std::span<const std::string> own_lower,
                                     std::span<const std::string> own_upper,
                                     std::span<const std::string> excluded_owners) {
  const bool fixed = excluded_owners.empty();
  if (catalogue_dialect(dialect)) {
    const auto c = [](std::string_view n) { return sql::column(kAllConstraints, n); };
    return with_cache_decision(
        sql::render(
            sql::select_distinct(sql::select_list({c("owner"), c("table_name")}))
                .from(sql::table(kAllConstraints))
                .where(sql::and_(
                    sql::and_(sql::and_(sql::not_in_list(c("table_name"), text_values(own_lower)),
                                        sql::not_in_list(c("table_name"), text_values(own_upper))),
                              sql::not_in_list(c("owner"), text_values(excluded_owners))),
                    sql::not_like(c("constraint_name"), text_value("BIN%"))))
                .order_by(c("owner"), sql::Order::Ascending)
                .order_by(c("table_name"), sql::Order::Ascending),
            dialect),
        fixed);
  }
  std::vector<Bind> binds = text_binds({}, own_lower);
  for (const auto& n : own_upper) binds.push_back(text(n));
  for (const auto& o : excluded_owners) binds.push_back(text(o));
  std::string text_;
  if (dialect == Dialect::Postgres) {
    text_ = fmt::format(
        "SELECT DISTINCT t.table_schema::text COLLATE \"C\", t.table_name::text COLLATE \"C\" "
        "FROM information_schema.table_constraints AS t WHERE {} AND {} AND {} AND "
        "t.constraint_name NOT LIKE ?{} ORDER BY 1, 2",
        list_test("t.table_name", own_lower.size(), true),
        list_test("t.table_name", own_upper.size(), true),
        list_test("t.table_schema", excluded_owners.size(), true), pg_user_schema("t"));
    binds.push_back(text("BIN%"));
  } else {
    text_ = fmt::format(
        "SELECT DISTINCT 'main', m.name FROM sqlite_schema AS m WHERE m.type = 'table' AND "
        "m.name NOT LIKE 'sqlite^_%' ESCAPE '^' AND {} AND {} AND {} ORDER BY 1, 2",
        list_test("m.name", own_lower.size(), true), list_test("m.name", own_upper.size(), true),
        list_test("'main'", excluded_owners.size(), true));
  }
  return with_cache_decision(raw(text_, std::move(binds), dialect), fixed);
}

wuv::Result<Statement> listed_views(Dialect dialect, std::span<const std::string> excluded_owners) {
  const bool fixed = excluded_owners.empty();
  constexpr std::string_view kIgnoredView = "full_bounding_boxes";
  if (catalogue_dialect(dialect)) {
    const auto v = [](std::string_view n) { return sql::column(kAllViews, n); };
    return with_cache_decision(
        sql::render(sql::select_distinct(sql::select_list({v("owner"), v("view_name")}))
                        .from(sql::table(kAllViews))
                        .where(sql::and_(sql::not_in_list(v("view_name"), {text_value(kIgnoredView)}),
                                         sql::not_in_list(v("owner"), text_values(excluded_owners))))
                        .order_by(v("owner"), sql::Order::Ascending)
                        .order_by(v("view_name"), sql::Order::Ascending),
                    dialect),
        fixed);
  }
  const std::string text_ =
      dialect == Dialect::Postgres
          ? fmt::format("SELECT DISTINCT v.table_schema::text COLLATE \"C\", v.table_name::text "
                        "COLLATE \"C\" FROM information_schema.views AS v WHERE v.table_name NOT "
                        "IN (?) AND {}{} ORDER BY 1, 2",
                        list_test("v.table_schema", excluded_owners.size(), true), pg_user_schema("v"))
          : fmt::format("SELECT DISTINCT 'main', m.name FROM sqlite_schema AS m WHERE m.type = "
                        "'view' AND m.name NOT LIKE 'sqlite^_%' ESCAPE '^' AND m.name NOT IN (?) "
                        "AND {} ORDER BY 1, 2",
                        list_test("'main'", excluded_owners.size(), true));
  return with_cache_decision(raw(text_, text_binds({kIgnoredView}, excluded_owners), dialect), fixed);
}

wuv::Result<Statement> table_named(Dialect dialect, std::string_view name, std::string_view owner) {
  return object_named(dialect, name, owner, SourceKind::Table);
}

wuv::Result<Statement> view_named(Dialect dialect, std::string_view name, std::string_view owner) {
  return object_named(dialect, name, owner, SourceKind::View);
}

wuv::Result<Statement> insert_table(const NewConstrainedTable& table, Dialect dialect) {
  const TableDef& def = schema::table_def("constrained_attribute_table");
  constexpr std::string_view kColumns[] = {"connection_url", "schema_name", "table_name",
                                           "key_column_name", "key_datatype"};
  Statement s;
  s.sql = "INSERT INTO ";
  WUV_TRY(sql::write_identifier(s.sql, def.name, dialect));
  s.sql += " (";
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i != 0) s.sql += ", ";
    WUV_TRY(sql::write_identifier(s.sql, kColumns[i], dialect));
  }
  s.sql += ") VALUES (";
  for (std::uint32_t i = 0; i < std::size(kColumns); ++i) {
    if (i != 0) s.sql += ", ";
    sql::write_placeholder(s.sql, i, dialect);
  }
  s.sql += ") RETURNING ";
  WUV_TRY(sql::write_identifier(s.sql, def.name, dialect));
  s.sql += ".";
  WUV_TRY(sql::write_identifier(s.sql, "id", dialect));
  if (catalogue_dialect(dialect)) s.sql += " INTO :out0";
  s.binds = {Bind{SqlValue{table.connection_url}}, text(table.schema_name), text(table.table_name),
             text(table.key_column_name),
             Bind{SqlValue{static_cast<std::int16_t>(table.key_datatype)}}};
  return s;
}

DeleteQuery delete_table(Key constrained_table_id) {
  const auto& def = schema::table_def("constrained_attribute_table");
  return sql::delete_from(def).where(sql::eq(sql::column(def, "id"), SqlValue{constrained_table_id}));
}

DeleteQuery delete_fields_of_attribute(Key feature_attribute_id) {
  const auto& def = schema::table_def("constrained_attribute_fields");
  return sql::delete_from(def).where(
      sql::eq(sql::column(def, "feature_attribute_id"), SqlValue{feature_attribute_id}));
}

SelectQuery field_by_id(Key field_id) {
  const auto& def = schema::table_def("constrained_attribute_fields");
  std::vector<Fragment> list;
  for (const std::string_view name : {"id", "feature_attribute_id", "constrained_table",
                                      "value_column_name", "value_datatype", "value_is_nullable",
                                      "element_property_id"})
    list.emplace_back(sql::column(def, name));
  return sql::select(sql::select_list(std::move(list)))
      .from(sql::table(def))
      .where(sql::eq(sql::column(def, "id"), SqlValue{field_id}))
      .first();
}

SelectQuery key_datatype_of_table(Key constrained_table_id) {
  const auto& def = schema::table_def("constrained_attribute_table");
  return sql::select(sql::column(def, "key_datatype"))
      .from(sql::table(def))
      .where(sql::eq(sql::column(def, "id"), SqlValue{constrained_table_id}));
}

// ---- Stored datatype codes ---------------------------------------------------------------------

std::string_view datatype_name(ConstrainedDatatype type) noexcept {
  switch (type) {
  case ConstrainedDatatype::Text: return "Text";
  case ConstrainedDatatype::Int2: return "Int2";
  case ConstrainedDatatype::Int4: return "Int4";
  case ConstrainedDatatype::Int8: return "Int8";
  case ConstrainedDatatype::Float: return "Float";
  case ConstrainedDatatype::Double: return "Double";
  case ConstrainedDatatype::Bool: return "Bool";
  case ConstrainedDatatype::ColorHex: return "ColorHex";
  case ConstrainedDatatype::ColorRed: return "ColorRed";
  case ConstrainedDatatype::ColorGreen: return "ColorGreen";
  case ConstrainedDatatype::ColorBlue: return "ColorBlue";
  case ConstrainedDatatype::ColorAlpha: return "ColorAlpha";
  case ConstrainedDatatype::Timestamp: return "Timestamp";
  }
  return "";
}

wuv::Result<ConstrainedDatatype> constrained_datatype_from_code(std::int16_t code) {
  // The rows are read on behalf of the constrained attributes, whose logs carry the event.
  static constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";
  auto decoded = wuv_geometry::enums::decode_stored(code, kConstrainedDatatypes);
  if (!decoded) WUV_ERROR("Invalid value for constrained datatype found: {}", code).field("value", code);
  return decoded;
}

wuv::Result<ConstrainedDatatype> read_constrained_datatype(const Row& row, std::size_t column) {
  const std::int16_t code = WUV_TRY(attributes::narrow_at<std::int16_t>(row, column));
  return constrained_datatype_from_code(code);
}

} // namespace wuv_database::statements::constrained
