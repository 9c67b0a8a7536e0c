#include "wuv_database_core/sql/insert.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database_core::sql {
namespace {

using sql_value::Bind;
using sql_value::SqlValue;

const TableDef kNotes{"notes",
                      {{"id", SqlType::BigInt},
                       {"title", SqlType::Text},
                       {"level", SqlType::SmallInt, kNullable},
                       {"body", SqlType::Text, kNullable}}};
const TableDef kOther{"other", {{"id", SqlType::BigInt}}};

std::optional<Bind> absent() { return std::nullopt; }

struct TextCase {
  std::string name;
  InsertQuery insert;
  Dialect dialect;
  std::string sql;
  std::vector<SqlValue> binds;
  bool cacheable;
};

class InsertText : public ::testing::TestWithParam<TextCase> {};

TEST_P(InsertText, RendersTextBindsAndCacheDecision) {
  const TextCase& c = GetParam();
  auto statement = render(c.insert, c.dialect);
  ASSERT_TRUE(statement) << statement.error().display();
  EXPECT_EQ(statement->sql, c.sql);
  std::vector<SqlValue> binds;
  for (const Bind& b : statement->binds) binds.push_back(b.value);
  EXPECT_EQ(binds, c.binds);
  EXPECT_EQ(statement->cacheable, c.cacheable);
}

const InsertQuery kFirstAndThird = insert_into(kNotes)
                                       .optional("title", Bind{std::string("a")})
                                       .optional("level", absent())
                                       .optional("body", Bind{std::string("b")})
                                       .returning_row();
const InsertQuery kAllAbsent = insert_into(kNotes)
                                   .optional("title", absent())
                                   .optional("level", absent())
                                   .optional("body", absent())
                                   .returning_row();
const InsertQuery kRequiredOnly = insert_into(kNotes)
                                      .required("title", Bind{std::string("t")})
                                      .required("level", Bind{std::int64_t{7}});

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertText,
    ::testing::Values(
        TextCase{"MiddleAbsentNotation", kFirstAndThird, Dialect::Notation,
                 "INSERT INTO notes (title, level, body) VALUES (?, DEFAULT, ?) RETURNING notes.id, "
                 "notes.title, notes.level, notes.body INTO :out0, :out1, :out2, :out3",
                 {std::string("a"), std::string("b")}, false},
        TextCase{"MiddleAbsentOracle", kFirstAndThird, Dialect::Oracle,
                 "INSERT INTO \"NOTES\" (\"TITLE\", \"LEVEL\", \"BODY\") VALUES (:in0, DEFAULT, :in1) "
                 "RETURNING \"NOTES\".\"ID\", \"NOTES\".\"TITLE\", \"NOTES\".\"LEVEL\", \"NOTES\".\"BODY\" "
                 "INTO :out0, :out1, :out2, :out3",
                 {std::string("a"), std::string("b")}, false},
        TextCase{"MiddleAbsentPostgres", kFirstAndThird, Dialect::Postgres,
                 "INSERT INTO \"notes\" (\"title\", \"level\", \"body\") VALUES ($1, DEFAULT, $2) "
                 "RETURNING \"notes\".\"id\", \"notes\".\"title\", \"notes\".\"level\", \"notes\".\"body\"",
                 {std::string("a"), std::string("b")}, false},
        TextCase{"MiddleAbsentSqliteLeavesTheColumnOut", kFirstAndThird, Dialect::Sqlite,
                 "INSERT INTO \"notes\" (\"title\", \"body\") VALUES (:in0, :in1) "
                 "RETURNING \"notes\".\"id\", \"notes\".\"title\", \"notes\".\"level\", \"notes\".\"body\"",
                 {std::string("a"), std::string("b")}, false},
        TextCase{"AllAbsentNotation", kAllAbsent, Dialect::Notation,
                 "INSERT INTO notes (title, level, body) VALUES (DEFAULT, DEFAULT, DEFAULT) RETURNING "
                 "notes.id, notes.title, notes.level, notes.body INTO :out0, :out1, :out2, :out3",
                 {}, false},
        TextCase{"AllAbsentSqliteDefaultValues", kAllAbsent, Dialect::Sqlite,
                 "INSERT INTO \"notes\" DEFAULT VALUES RETURNING \"notes\".\"id\", \"notes\".\"title\", "
                 "\"notes\".\"level\", \"notes\".\"body\"",
                 {}, false},
        TextCase{"AllAbsentPostgresKeepsDefault", kAllAbsent, Dialect::Postgres,
                 "INSERT INTO \"notes\" (\"title\", \"level\", \"body\") VALUES (DEFAULT, DEFAULT, DEFAULT) "
                 "RETURNING \"notes\".\"id\", \"notes\".\"title\", \"notes\".\"level\", \"notes\".\"body\"",
                 {}, false},
        // Required values alone keep the text fixed; the value takes its column's width.
        TextCase{"RequiredOnlyWithoutReturning", kRequiredOnly, Dialect::Notation,
                 "INSERT INTO notes (title, level) VALUES (?, ?)",
                 {std::string("t"), std::int16_t{7}}, true}),
    [](const auto& info) { return info.param.name; });

TEST(InsertRender, RefusesWhatCannotBeWritten) {
  EXPECT_FALSE(render(insert_into(kNotes).required("level", Bind{std::int64_t{70000}}), Dialect::Sqlite));
  InsertQuery foreign = insert_into(kNotes);
  foreign.values.push_back({column(kOther, "id"), Bind{std::int64_t{1}}, false});
  EXPECT_FALSE(render(foreign, Dialect::Postgres));
  // Oracle has no insert without a column; the executed dialects write DEFAULT VALUES.
  EXPECT_FALSE(render(insert_into(kNotes).returning_row(), Dialect::Notation));
  auto pg = render(insert_into(kNotes), Dialect::Postgres);
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->sql, "INSERT INTO \"notes\" DEFAULT VALUES");
  EXPECT_FALSE(render(InsertQuery{}, Dialect::Sqlite));
  const TableDef empty{"empty", {}};
  EXPECT_FALSE(render(insert_into(empty).returning_row(), Dialect::Postgres));
}

TEST(InsertRender, LabelSurvivesTheConversionToTheColumnsType) {
  auto statement = render(insert_into(kNotes)
                              .required("title", Bind{std::string("t")})
                              .optional("level", sql_value::labelled(std::int64_t{4}, "Modeler")),
                          Dialect::Notation);
  ASSERT_TRUE(statement) << statement.error().full();
  EXPECT_EQ(statement->binds.at(1).value, SqlValue{std::int16_t{4}});
  EXPECT_EQ(sql_value::query_record(*statement),
            R"x(Query { sql: "INSERT INTO notes (title, level) VALUES (?, ?)", )x"
            R"x(binds: ["t", Some(Modeler)] })x");
}

TEST(InsertRender, OutputPlaceholdersCountPastTen) {
  TableDef wide{"wide", {}};
  for (int i = 0; i < 11; ++i) wide.columns.push_back({"c" + std::to_string(i), SqlType::Integer, kNullable});
  auto statement = render(insert_into(wide).optional("c0", absent()).returning_row(), Dialect::Notation);
  ASSERT_TRUE(statement);
  EXPECT_THAT(statement->sql, ::testing::EndsWith("INTO :out0, :out1, :out2, :out3, :out4, :out5, "
                                                  ":out6, :out7, :out8, :out9, :out10"));
}

// ---- Execution ------------------------------------------------------------------------------

using testing::BackendTest;

class InsertExecution : public BackendTest {};

TEST_P(InsertExecution, AbsentValuesTakeTheDefaultsAndTheRowComesBack) {
  auto c = open_connection();
  const std::string key = postgres() ? "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                                     : "id INTEGER PRIMARY KEY";
  ASSERT_TRUE(c.execute_raw("CREATE TABLE notes (" + key +
                            ", title TEXT NOT NULL DEFAULT 'untitled', level SMALLINT DEFAULT 3, body TEXT)"));
  auto first = render(kFirstAndThird, c.dialect());
  ASSERT_TRUE(first);
  auto row = c.load_one(*first);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(*sql_value::int_at(*row, 0), 1);
  EXPECT_EQ(*sql_value::text_at(*row, 1), "a");
  EXPECT_EQ(*sql_value::int_at(*row, 2), 3);
  EXPECT_EQ(*sql_value::text_at(*row, 3), "b");

  auto defaults = render(kAllAbsent, c.dialect());
  ASSERT_TRUE(defaults);
  row = c.load_one(*defaults);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(*sql_value::int_at(*row, 0), 2);
  EXPECT_EQ(*sql_value::text_at(*row, 1), "untitled");
  EXPECT_EQ(*sql_value::int_at(*row, 2), 3);
  EXPECT_EQ(*sql_value::opt_text_at(*row, 3), std::nullopt);
}

WUV_INSTANTIATE_BACKEND_TESTS(InsertExecution);

} // namespace
} // namespace wuv_database_core::sql
