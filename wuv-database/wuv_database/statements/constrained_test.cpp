#include "wuv_database/statements/constrained.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::constrained {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::SqlValue;

SqlValue t(const char* s) { return std::string(s); }

const std::string kDescription =
    "SELECT all_tab_cols.column_name, all_tab_cols.data_type, all_tab_cols.data_length, "
    "all_tab_cols.data_precision, all_tab_cols.data_scale, all_tab_cols.nullable FROM "
    "all_tab_cols WHERE ";
const std::string kKeySubselect =
    "SELECT all_cons_columns.column_name FROM all_cons_columns WHERE "
    "(all_cons_columns.constraint_name IN (SELECT all_constraints.constraint_name FROM "
    "all_constraints WHERE (((all_constraints.table_name = ?) AND (all_constraints.constraint_type "
    "= ?)) AND (all_constraints.owner = ?))))";

TEST(ConstrainedDatatypeCodes, EachCodeNamesItsDatatype) {
  const std::vector<std::string> names = {"Text",     "Int2",     "Int4",       "Int8",     "Float",
                                          "Double",   "Bool",     "ColorHex",   "ColorRed", "ColorGreen",
                                          "ColorBlue", "ColorAlpha", "Timestamp"};
  ASSERT_EQ(kConstrainedDatatypes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto code = static_cast<std::int16_t>(i + 1);
    const auto decoded = constrained_datatype_from_code(code);
    ASSERT_TRUE(decoded) << code;
    EXPECT_EQ(datatype_name(*decoded), names[i]);
    EXPECT_EQ(wuv::text::to_readable(*decoded), names[i]);
    EXPECT_EQ(kConstrainedDatatypes[i], *decoded);
  }
  for (const std::int16_t code : {0, 14, -3}) {
    const auto decoded = constrained_datatype_from_code(code);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), fmt::format("Invalid enum value {}", code));
  }
}

TEST(ConstrainedStatements, CatalogueFormsAsWritten) {
  struct Case {
    const char* name;
    std::function<wuv::Result<Statement>()> build;
    std::string text;
    std::vector<SqlValue> binds;
    bool cacheable;
  };
  const std::vector<std::string> two = {"A", "B"};
  const std::vector<std::string> two_lower = {"users", "srs"};
  const std::vector<std::string> two_upper = {"USERS", "SRS"};
  const auto N = sv::Dialect::Notation;
  const std::vector<Case> cases = {
      {"D1 two names", [&] { return columns_by_name(N, "OWN", "TAB", two); },
       kDescription + "(((all_tab_cols.owner = ?) AND (all_tab_cols.table_name = ?)) AND "
                      "(all_tab_cols.column_name IN (?, ?)))",
       {t("OWN"), t("TAB"), t("A"), t("B")}, false},
      {"D1 no names", [&] { return columns_by_name(N, "OWN", "TAB", {}); },
       kDescription + "(((all_tab_cols.owner = ?) AND (all_tab_cols.table_name = ?)) AND (1=0))",
       {t("OWN"), t("TAB")}, true},
      {"D2 table", [&] { return key_columns(N, "OWN", "TAB", SourceKind::Table); },
       kDescription + "(((all_tab_cols.table_name = ?) AND (all_tab_cols.owner = ?)) AND "
                      "((all_tab_cols.column_name IN (" + kKeySubselect + ")) OR (1=0)))",
       {t("TAB"), t("OWN"), t("TAB"), t("P"), t("OWN")}, true},
      {"D2 view", [&] { return key_columns(N, "OWN", "VW", SourceKind::View); },
       kDescription + "(((all_tab_cols.table_name = ?) AND (all_tab_cols.owner = ?)) AND "
                      "((all_tab_cols.column_name IN (" + kKeySubselect +
           ")) OR (all_tab_cols.column_name IN (?, ?))))",
       {t("VW"), t("OWN"), t("VW"), t("P"), t("OWN"), t("id"), t("ID")}, false},
      {"D3 table", [&] { return non_key_columns(N, "OWN", "TAB", SourceKind::Table); },
       kDescription + "(((all_tab_cols.owner = ?) AND (all_tab_cols.table_name = ?)) AND "
                      "((all_tab_cols.column_name NOT IN (" + kKeySubselect + ")) AND (1=1)))",
       {t("OWN"), t("TAB"), t("TAB"), t("P"), t("OWN")}, true},
      {"D3 view", [&] { return non_key_columns(N, "OWN", "VW", SourceKind::View); },
       kDescription + "(((all_tab_cols.owner = ?) AND (all_tab_cols.table_name = ?)) AND "
                      "((all_tab_cols.column_name NOT IN (" + kKeySubselect +
           ")) AND (all_tab_cols.column_name NOT IN (?, ?))))",
       {t("OWN"), t("VW"), t("VW"), t("P"), t("OWN"), t("id"), t("ID")}, false},
      {"D4 table", [&] { return table_named(N, "TAB", "OWN"); },
       "SELECT all_tables.table_name FROM all_tables WHERE ((all_tables.table_name = ?) AND "
       "(all_tables.owner = ?))",
       {t("TAB"), t("OWN")}, true},
      {"D4 view", [&] { return view_named(N, "VW", "OWN"); },
       "SELECT all_views.view_name FROM all_views WHERE ((all_views.view_name = ?) AND "
       "(all_views.owner = ?))",
       {t("VW"), t("OWN")}, true},
      {"D5 tables", [&] { return listed_tables(N, two_lower, two_upper, {}); },
       "SELECT DISTINCT all_constraints.owner, all_constraints.table_name FROM all_constraints "
       "WHERE ((((all_constraints.table_name NOT IN (?, ?)) AND (all_constraints.table_name NOT IN "
       "(?, ?))) AND (1=1)) AND (all_constraints.constraint_name NOT LIKE ?)) ORDER BY "
       "all_constraints.owner ASC, all_constraints.table_name ASC",
       {t("users"), t("srs"), t("USERS"), t("SRS"), t("BIN%")}, true},
      {"D5 tables, system users", [&] { return listed_tables(N, two_lower, two_upper, two); },
       "SELECT DISTINCT all_constraints.owner, all_constraints.table_name FROM all_constraints "
       "WHERE ((((all_constraints.table_name NOT IN (?, ?)) AND (all_constraints.table_name NOT IN "
       "(?, ?))) AND (all_constraints.owner NOT IN (?, ?))) AND (all_constraints.constraint_name "
       "NOT LIKE ?)) ORDER BY all_constraints.owner ASC, all_constraints.table_name ASC",
       {t("users"), t("srs"), t("USERS"), t("SRS"), t("A"), t("B"), t("BIN%")}, false},
      {"D6 views", [&] { return listed_views(N, two); },
       "SELECT DISTINCT all_views.owner, all_views.view_name FROM all_views WHERE "
       "((all_views.view_name NOT IN (?)) AND (all_views.owner NOT IN (?, ?))) ORDER BY "
       "all_views.owner ASC, all_views.view_name ASC",
       {t("full_bounding_boxes"), t("A"), t("B")}, false},
      {"F1", [] { return sql::render(field_by_id(9), sv::Dialect::Notation); },
       "SELECT constrained_attribute_fields.id, constrained_attribute_fields.feature_attribute_id, "
       "constrained_attribute_fields.constrained_table, "
       "constrained_attribute_fields.value_column_name, constrained_attribute_fields.value_datatype, "
       "constrained_attribute_fields.value_is_nullable, "
       "constrained_attribute_fields.element_property_id FROM constrained_attribute_fields WHERE "
       "(constrained_attribute_fields.id = ?) FETCH FIRST ? ROWS ONLY ",
       {std::int64_t{9}, std::int64_t{1}}, true},
      {"M1", [&] {
         return insert_table({7, "S", "T", "K", ConstrainedDatatype::ColorHex}, N);
       },
       "INSERT INTO constrained_attribute_table (connection_url, schema_name, table_name, "
       "key_column_name, key_datatype) VALUES (?, ?, ?, ?, ?) RETURNING "
       "constrained_attribute_table.id INTO :out0",
       {std::int32_t{7}, t("S"), t("T"), t("K"), std::int16_t{8}}, true},
      {"M1 Oracle", [&] {
         return insert_table({7, "S", "T", "K", ConstrainedDatatype::Text}, sv::Dialect::Oracle);
       },
       R"(INSERT INTO "CONSTRAINED_ATTRIBUTE_TABLE" ("CONNECTION_URL", "SCHEMA_NAME", )"
       R"("TABLE_NAME", "KEY_COLUMN_NAME", "KEY_DATATYPE") VALUES (:in0, :in1, :in2, :in3, :in4) )"
       R"(RETURNING "CONSTRAINED_ATTRIBUTE_TABLE"."ID" INTO :out0)",
       {std::int32_t{7}, t("S"), t("T"), t("K"), std::int16_t{1}}, true},
      {"M2", [] { return sql::render(delete_table(4), sv::Dialect::Notation); },
       "DELETE FROM constrained_attribute_table WHERE (constrained_attribute_table.id = ?)",
       {std::int64_t{4}}, true},
      {"M3", [] { return sql::render(delete_fields_of_attribute(5), sv::Dialect::Notation); },
       "DELETE FROM constrained_attribute_fields WHERE "
       "(constrained_attribute_fields.feature_attribute_id = ?)",
       {std::int64_t{5}}, true},
      {"M4", [] { return sql::render(key_datatype_of_table(6), sv::Dialect::Notation); },
       "SELECT constrained_attribute_table.key_datatype FROM constrained_attribute_table WHERE "
       "(constrained_attribute_table.id = ?)",
       {std::int64_t{6}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_statement(c.build(), c.text, c.binds, c.cacheable);
  }
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ConstrainedDatatype{8})), "ColorHex");
}

class ConstrainedStatementsDb : public wuv_database::testing::MigratedBackendTest {
protected:
  std::string owner() const { return postgres() ? schema : "main"; }
};

TEST_P(ConstrainedStatementsDb, MetadataStatements) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto url = rows.insert("INSERT INTO constrained_urls (url, database_type) VALUES ('x', 2)", {});
  auto inserted = insert_table({static_cast<std::int32_t>(url), "main", "src", "k",
                                ConstrainedDatatype::Int4},
                               c.dialect());
  ASSERT_TRUE(inserted) << inserted.error().display();
  auto id_row = c.load_one(*inserted);
  ASSERT_TRUE(id_row) << id_row.error().display();
  const auto id = *sv::int_at(*id_row, 0);

  auto datatype = c.load_one(*sql::render(key_datatype_of_table(id), c.dialect()));
  ASSERT_TRUE(datatype) << datatype.error().display();
  EXPECT_EQ(*sv::int_at(*datatype, 0), 3);

  auto fields = c.execute(*sql::render(delete_fields_of_attribute(12345), c.dialect()));
  ASSERT_TRUE(fields) << fields.error().display();
  EXPECT_EQ(*fields, 0U);
  auto deleted = c.execute(*sql::render(delete_table(id), c.dialect()));
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(*deleted, 1U);
}

TEST_P(ConstrainedStatementsDb, DictionaryReads) {
  auto c = open_connection();
  ASSERT_TRUE(c.execute_raw(
      "CREATE TABLE src (k1 INTEGER NOT NULL, k2 VARCHAR(10) NOT NULL, name VARCHAR(20), "
      "CONSTRAINT src_pk PRIMARY KEY (k1, k2))"));
  ASSERT_TRUE(c.execute_raw("CREATE TABLE other (x INTEGER NOT NULL, y INTEGER, "
                            "CONSTRAINT other_pk PRIMARY KEY (y))"));
  ASSERT_TRUE(c.execute_raw("CREATE VIEW vw AS SELECT k1 AS \"ID\", name AS \"NAME\" FROM src"));
  const auto names = [&](const wuv::Result<Statement>& s) {
    if (!s) throw std::runtime_error(s.error().display());
    auto loaded = c.load(*s);
    if (!loaded) throw std::runtime_error(loaded.error().display() + " in " + s->sql);
    std::vector<std::string> out;
    for (const auto& r : *loaded) {
      auto d = read_column_description(r);
      if (!d) throw std::runtime_error(d.error().display());
      out.push_back(d->column_name);
    }
    return out;
  };
  const auto rows_of = [&](const wuv::Result<Statement>& s) {
    auto loaded = c.load(*s);
    if (!loaded) throw std::runtime_error(loaded.error().display() + " in " + s->sql);
    return loaded->size();
  };
  const auto d = c.dialect();
  const auto o = owner();
  using V = std::vector<std::string>;

  EXPECT_EQ(rows_of(table_named(d, "src", o)), 1U);
  EXPECT_EQ(rows_of(table_named(d, "vw", o)), 0U);
  EXPECT_EQ(rows_of(view_named(d, "vw", o)), 1U);
  EXPECT_EQ(rows_of(view_named(d, "src", o)), 0U);
  EXPECT_EQ(rows_of(table_named(d, "src", "elsewhere")), 0U);
  EXPECT_EQ(rows_of(table_named(d, postgres() ? "columns" : "sqlite_schema",
                                postgres() ? "information_schema" : "main")),
            0U);

  EXPECT_EQ(names(columns_by_name(d, o, "src", V{"name", "k1", "missing"})), (V{"k1", "name"}));
  EXPECT_EQ(names(columns_by_name(d, o, "src", V{})), V{});
  EXPECT_EQ(names(key_columns(d, o, "src", SourceKind::Table)), (V{"k1", "k2"}));
  EXPECT_EQ(names(non_key_columns(d, o, "src", SourceKind::Table)), (V{"name"}));
  EXPECT_EQ(names(key_columns(d, o, "other", SourceKind::Table)), (V{"y"}));
  EXPECT_EQ(names(key_columns(d, o, "vw", SourceKind::View)), (V{"ID"}));
  EXPECT_EQ(names(non_key_columns(d, o, "vw", SourceKind::View)), (V{"NAME"}));

  auto described = c.load(*columns_by_name(d, o, "src", V{"k2"}));
  ASSERT_TRUE(described) << described.error().display();
  ASSERT_EQ(described->size(), 1U);
  auto k2 = read_column_description(described->front());
  ASSERT_TRUE(k2) << k2.error().display();
  EXPECT_EQ(k2->nullable, "N");
  EXPECT_EQ(k2->data_type, postgres() ? "character varying" : "VARCHAR(10)");
  EXPECT_EQ(k2->data_length, postgres() ? std::optional<std::int64_t>(10) : std::nullopt);

  if (postgres()) {
    // Names differ by case only where the backend keeps case: both stand-in key names count.
    ASSERT_TRUE(c.execute_raw(
        "CREATE VIEW vw2 AS SELECT k1 AS \"id\", k1 AS \"ID\", name AS \"NAME\" FROM src"));
    EXPECT_EQ(names(key_columns(d, o, "vw2", SourceKind::View)), (V{"id", "ID"}));
    EXPECT_EQ(names(non_key_columns(d, o, "vw2", SourceKind::View)), (V{"NAME"}));

    // A key constraint of the same name on a table of the same name in another schema adds
    // none of its columns.
    const std::string second = schema + "_b";
    ASSERT_TRUE(c.execute_raw("CREATE SCHEMA " + second));
    ASSERT_TRUE(c.execute_raw("CREATE TABLE " + second +
                              ".src (name INTEGER NOT NULL, k1 INTEGER, CONSTRAINT src_pk "
                              "PRIMARY KEY (name))"));
    const auto key = names(key_columns(d, o, "src", SourceKind::Table));
    const auto other_key = names(key_columns(d, second, "src", SourceKind::Table));
    (void)c.execute_raw("DROP SCHEMA " + second + " CASCADE");
    EXPECT_EQ(key, (V{"k1", "k2"}));
    EXPECT_EQ(other_key, (V{"name"}));
  }
}

TEST_P(ConstrainedStatementsDb, ListingsRunOnTheBackend) {
  auto c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE b_keyed (k INTEGER NOT NULL PRIMARY KEY)"));
  ASSERT_TRUE(c.execute_raw("CREATE TABLE a_skipped (k INTEGER NOT NULL PRIMARY KEY)"));
  ASSERT_TRUE(c.execute_raw("CREATE VIEW v_keyed AS SELECT k AS id FROM b_keyed"));
  ASSERT_TRUE(c.execute_raw("CREATE VIEW full_bounding_boxes AS SELECT k AS id FROM b_keyed"));
  const auto pairs = [&](const wuv::Result<Statement>& s) {
    if (!s) throw std::runtime_error(s.error().display());
    auto loaded = c.load(*s);
    if (!loaded) throw std::runtime_error(loaded.error().display() + " in " + s->sql);
    std::vector<std::string> out;
    for (const auto& r : *loaded)
      if (*sv::text_at(r, 0) == owner()) out.push_back(*sv::text_at(r, 1));
    return out;
  };
  using V = std::vector<std::string>;
  const V lower = {"a_skipped"};
  const V upper = {"A_SKIPPED"};
  EXPECT_EQ(pairs(listed_tables(c.dialect(), lower, upper, {})), (V{"b_keyed"}));
  EXPECT_EQ(pairs(listed_tables(c.dialect(), {}, {}, {})), (V{"a_skipped", "b_keyed"}));
  EXPECT_EQ(pairs(listed_tables(c.dialect(), {}, {}, V{owner()})), V{});
  EXPECT_EQ(pairs(listed_views(c.dialect(), {})), (V{"v_keyed"}));
  EXPECT_EQ(pairs(listed_views(c.dialect(), V{"x", owner()})), V{});
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedStatementsDb);

} // namespace
} // namespace wuv_database::statements::constrained
