#include "wuv_database/schema/runtime_statements.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/testing_backends.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::schema::runtime_statements {
namespace {

namespace sql = wuv_database_core::sql;
using sql::Dialect;
using wuv_database_core::sql_value::Bind;

using namespace testing::values;

struct Case {
  std::string name;
  Fragment statement;
  std::string notation;
  std::string oracle;
  std::vector<SqlValue> binds;
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

const RuntimeTable kPlain{"ext_colors", std::nullopt};
const RuntimeTable kInSchema{"ext_colors", "geo"};

std::vector<Case> cases() {
  return {
      {"ThreeColumns", constraint_color_rows(kPlain, {"val", "hex", "lbl"}, std::nullopt),
       "SELECT ext_colors.val, ext_colors.hex, ext_colors.lbl FROM ext_colors",
       R"(SELECT "EXT_COLORS"."VAL", "EXT_COLORS"."HEX", "EXT_COLORS"."LBL" FROM "EXT_COLORS")",
       {}},
      {"FourColumnsOrdered", constraint_color_rows(kInSchema, {"val", "hex", "lbl", "ord"}, "ord"),
       "SELECT geo.ext_colors.val, geo.ext_colors.hex, geo.ext_colors.lbl, geo.ext_colors.ord "
       "FROM geo.ext_colors ORDER BY geo.ext_colors.ord",
       R"(SELECT "GEO"."EXT_COLORS"."VAL", "GEO"."EXT_COLORS"."HEX", "GEO"."EXT_COLORS"."LBL", )"
       R"("GEO"."EXT_COLORS"."ORD" FROM "GEO"."EXT_COLORS" ORDER BY "GEO"."EXT_COLORS"."ORD")",
       {}},
      {"FiveColumns", constraint_color_rows(kPlain, {"val", "r", "g", "b", "lbl"}, std::nullopt),
       "SELECT ext_colors.val, ext_colors.r, ext_colors.g, ext_colors.b, ext_colors.lbl FROM "
       "ext_colors",
       {},
       {}},
      {"SixColumnsOrdered",
       constraint_color_rows(kPlain, {"val", "r", "g", "b", "lbl", "ord"}, "ord"),
       "SELECT ext_colors.val, ext_colors.r, ext_colors.g, ext_colors.b, ext_colors.lbl, "
       "ext_colors.ord FROM ext_colors ORDER BY ext_colors.ord",
       {},
       {}},
      {"SixColumns",
       constraint_color_rows(kPlain, {"val", "r", "g", "b", "a", "lbl"}, std::nullopt),
       "SELECT ext_colors.val, ext_colors.r, ext_colors.g, ext_colors.b, ext_colors.a, "
       "ext_colors.lbl FROM ext_colors",
       {},
       {}},
      {"SevenColumnsOrdered",
       constraint_color_rows(kInSchema, {"val", "r", "g", "b", "a", "lbl", "ord"}, "ord"),
       "SELECT geo.ext_colors.val, geo.ext_colors.r, geo.ext_colors.g, geo.ext_colors.b, "
       "geo.ext_colors.a, geo.ext_colors.lbl, geo.ext_colors.ord FROM geo.ext_colors ORDER BY "
       "geo.ext_colors.ord",
       {},
       {}},
      {"ConstrainedRowsByKey",
       constrained_rows_by_key(kInSchema,
                               {sql::runtime_column(kInSchema, "v1"),
                                sql::runtime_column(kInSchema, "v2")},
                               key_filter(kInSchema, "k", SqlValue{std::string("w-7")}), 1),
       "SELECT geo.ext_colors.v1, geo.ext_colors.v2 FROM geo.ext_colors WHERE "
       "(geo.ext_colors.k = ?) FETCH FIRST ? ROWS ONLY ",
       R"(SELECT "GEO"."EXT_COLORS"."V1", "GEO"."EXT_COLORS"."V2" FROM "GEO"."EXT_COLORS" )"
       R"(WHERE ("GEO"."EXT_COLORS"."K" = :in0) FETCH FIRST :in1 ROWS ONLY )",
       {SqlValue{std::string("w-7")}, i64(1)}},
      {"KeyKeepsItsOwnType",
       constrained_rows_by_key(kPlain, {sql::runtime_column(kPlain, "v1")},
                               key_filter(kPlain, "k", SqlValue{true}), 2),
       "SELECT ext_colors.v1 FROM ext_colors WHERE (ext_colors.k = ?) FETCH FIRST ? ROWS ONLY ",
       {},
       {SqlValue{true}, i64(2)}},
      {"ConstrainedRows",
       constrained_rows(kPlain, {sql::runtime_column(kPlain, "v1"), sql::select_list({}),
                                 sql::runtime_column(kPlain, "v2")}),
       "SELECT ext_colors.v1, ext_colors.v2 FROM ext_colors", {}, {}},
  };
}

class RuntimeStatementTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeStatementTextTest, TextBindsAndNeverCached) {
  const Case& k = GetParam();
  for (Dialect dialect : {Dialect::Notation, Dialect::Oracle}) {
    auto rendered = sql::render(k.statement, dialect);
    ASSERT_TRUE(rendered) << rendered.error().full();
    const std::string& expected = dialect == Dialect::Notation ? k.notation : k.oracle;
    if (!expected.empty()) {
      EXPECT_EQ(rendered->sql, expected);
    }
    EXPECT_EQ(testing::bind_values(rendered->binds), k.binds);
    EXPECT_FALSE(rendered->cacheable);
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, RuntimeStatementTextTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RuntimeStatementNames, QuoteOrNulInARecordedNameSendsNothing) {
  const RuntimeTable bad_schema{"ext", std::string("g\"eo")};
  const std::vector<Fragment> statements = {
      constraint_color_rows(bad_schema, {"val"}, std::nullopt),
      constraint_color_rows(kPlain, {"val"}, std::string("o\0rd", 4)),
      constrained_rows_by_key(kPlain, {sql::runtime_column(kPlain, "v")},
                              key_filter(kPlain, "k\"", i64(1)), 1),
  };
  for (const Fragment& statement : statements) {
    auto rendered = sql::render(statement, Dialect::Oracle);
    ASSERT_FALSE(rendered) << rendered->sql;
    EXPECT_THAT(rendered.error().display(), ::testing::HasSubstr("double quote or a NUL"));
  }
}

// ---- Against a backend -------------------------------------------------------------------------

class RuntimeStatementsTest : public wuv_database_core::testing::BackendTest {};

TEST_P(RuntimeStatementsTest, ReadsTheNamedTableInTheDefaultOrTheNamedSchema) {
  auto c = open_connection();
  ASSERT_TRUE(c.execute_raw("CREATE TABLE ext_colors (val DOUBLE PRECISION, hex VARCHAR(9), "
                            "lbl VARCHAR(20), ord INTEGER, k VARCHAR(10))"));
  ASSERT_TRUE(c.execute_raw("INSERT INTO ext_colors VALUES (2.5, '#00ff00', 'green', 2, 'g'), "
                            "(1.5, '#ff0000', 'red', 1, 'r'), (3.5, '#0000ff', 'blue', 3, 'b')"));
  // The test's database: SQLite's main schema, or the test's own PostgreSQL schema.
  const RuntimeTable in_schema{"ext_colors", postgres() ? schema : std::string("main")};
  for (const RuntimeTable& t : {RuntimeTable{"ext_colors", std::nullopt}, in_schema}) {
    auto statement = sql::render(constraint_color_rows(t, {"lbl", "hex", "val", "ord"}, "ord"),
                                 c.dialect());
    ASSERT_TRUE(statement) << statement.error().full();
    // Prepared afresh each time: nothing enters the statement cache.
    for (int run = 0; run < 2; ++run) {
      auto rows = c.load(*statement);
      ASSERT_TRUE(rows) << rows.error().full();
      std::vector<std::string> labels;
      for (const auto& r : *rows)
        labels.push_back(wuv_database_core::sql_value::text_at(r, 0).value());
      EXPECT_EQ(labels, (std::vector<std::string>{"red", "green", "blue"}));
    }
    EXPECT_THAT(log->lines, ::testing::Not(::testing::Contains(
                                ::testing::StartsWith("StatementCached SELECT"))));

    auto by_key = sql::render(
        constrained_rows_by_key(t, {sql::runtime_column(t, "lbl"), sql::runtime_column(t, "val")},
                                key_filter(t, "k", SqlValue{std::string("g")}), 1),
        c.dialect());
    ASSERT_TRUE(by_key) << by_key.error().full();
    ASSERT_EQ(by_key->binds.size(), 2U);
    auto row = c.load_one(*by_key);
    ASSERT_TRUE(row) << row.error().full();
    EXPECT_EQ(wuv_database_core::sql_value::text_at(*row, 0).value(), "green");
    EXPECT_EQ(wuv_database_core::sql_value::double_at(*row, 1).value(), 2.5);

    auto all = sql::render(constrained_rows(t, {sql::runtime_column(t, "k")}), c.dialect());
    ASSERT_TRUE(all);
    EXPECT_EQ(c.load(*all).value().size(), 3U);
  }
}

TEST_P(RuntimeStatementsTest, MissingTableIsADatabaseErrorOfTheConnection) {
  auto c = open_connection();
  auto statement = sql::render(
      constraint_color_rows({"no_such_table", std::nullopt}, {"a", "b", "c"}, std::nullopt),
      c.dialect());
  ASSERT_TRUE(statement);
  EXPECT_FALSE(c.load(*statement));
}

WUV_INSTANTIATE_BACKEND_TESTS(RuntimeStatementsTest);

} // namespace
} // namespace wuv_database::schema::runtime_statements
