#include "wuv_database_core/sql/fragment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_database_core::sql {
namespace {

using sql_value::Null;
using enum SqlType;

const TableDef kBoundingBoxes{
    "bounding_boxes",
    {{"id", BigInt}, {"o1", Double}, {"o2", Double}, {"o3", Double}, {"u1", Double},
     {"u2", Double}, {"u3", Double}, {"v1", Double}, {"v2", Double}, {"v3", Double},
     {"w1", Double}, {"w2", Double}, {"w3", Double}}};
const TableDef kLocks{"locks",
                      {{"id", BigInt},
                       {"comment", Text, kNullable},
                       {"owner_id", Integer},
                       {"geometry_id", BigInt}}};
const TableDef kUsers{"users", {{"id", Integer}, {"name", Text}, {"access_level", SmallInt}}};
const TableDef kVersions{"versions", {{"id", BigInt}, {"geometry_id", BigInt}}};

Column c(const TableDef& t, std::string_view name) { return column(t, name); }

SqlValue i64(std::int64_t v) { return v; }
SqlValue i32(std::int32_t v) { return v; }
SqlValue i16(std::int16_t v) { return v; }
SqlValue text(std::string v) { return v; }

std::vector<SqlValue> values_of(const std::vector<Bind>& binds) {
  std::vector<SqlValue> out;
  for (const Bind& b : binds) out.push_back(b.value);
  return out;
}

struct Case {
  std::string name;
  Fragment statement;
  std::string notation;
  std::string oracle; // empty: not checked
  std::vector<SqlValue> binds;
  bool cacheable;
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

std::vector<Case> cases() {
  const RuntimeTable ext{"ext_values", std::nullopt};
  const RuntimeTable ext_in_schema{"ext_values", "geo"};
  return {
      {"BoundingBoxByKey",
       select(all_columns(kBoundingBoxes))
           .from(table(kBoundingBoxes))
           .where(eq(c(kBoundingBoxes, "id"), i64(42)))
           .first(),
       "SELECT bounding_boxes.id, bounding_boxes.o1, bounding_boxes.o2, bounding_boxes.o3, "
       "bounding_boxes.u1, bounding_boxes.u2, bounding_boxes.u3, bounding_boxes.v1, "
       "bounding_boxes.v2, bounding_boxes.v3, bounding_boxes.w1, bounding_boxes.w2, "
       "bounding_boxes.w3 FROM bounding_boxes WHERE (bounding_boxes.id = ?) FETCH FIRST ? "
       "ROWS ONLY ",
       R"(SELECT "BOUNDING_BOXES"."ID", "BOUNDING_BOXES"."O1", "BOUNDING_BOXES"."O2", )"
       R"("BOUNDING_BOXES"."O3", "BOUNDING_BOXES"."U1", "BOUNDING_BOXES"."U2", )"
       R"("BOUNDING_BOXES"."U3", "BOUNDING_BOXES"."V1", "BOUNDING_BOXES"."V2", )"
       R"("BOUNDING_BOXES"."V3", "BOUNDING_BOXES"."W1", "BOUNDING_BOXES"."W2", )"
       R"("BOUNDING_BOXES"."W3" FROM "BOUNDING_BOXES" WHERE ("BOUNDING_BOXES"."ID" = :in0))"
       R"( FETCH FIRST :in1 ROWS ONLY )",
       {i64(42), i64(1)},
       true},
      {"SubselectNumbersPlaceholdersInTextOrder",
       select(select_list({c(kLocks, "id")}))
           .from(table(kLocks))
           .where(eq(c(kLocks, "geometry_id"), i64(7)))
           .where(eq(c(kLocks, "id"), single_value(select(max_of(c(kLocks, "id")))
                                                       .from(table(kLocks))
                                                       .where(eq(c(kLocks, "owner_id"), i64(3))))))
           .first(),
       "SELECT locks.id FROM locks WHERE ((locks.geometry_id = ?) AND (locks.id = (SELECT "
       "max(locks.id) FROM locks WHERE (locks.owner_id = ?) FETCH FIRST ? ROWS ONLY ))) FETCH "
       "FIRST ? ROWS ONLY ",
       R"(SELECT "LOCKS"."ID" FROM "LOCKS" WHERE (("LOCKS"."GEOMETRY_ID" = :in0) AND )"
       R"(("LOCKS"."ID" = (SELECT max("LOCKS"."ID") FROM "LOCKS" WHERE ("LOCKS"."OWNER_ID" = )"
       R"(:in1) FETCH FIRST :in2 ROWS ONLY ))) FETCH FIRST :in3 ROWS ONLY )",
       {i64(7), i32(3), i64(1), i64(1)},
       true},
      {"ReservedWordColumnAndNullTest",
       select(count_rows()).from(table(kLocks)).where(is_null(c(kLocks, "comment"))),
       "SELECT COUNT(*) FROM locks WHERE (locks.comment IS NULL)",
       R"(SELECT COUNT(*) FROM "LOCKS" WHERE ("LOCKS"."COMMENT" IS NULL))",
       {},
       true},
      {"NestedJoinsWithAlias",
       select(select_list({c(kUsers, "name"), column(kVersions, "fav", "id")}))
           .from(left_outer_join(
               inner_join(table(kLocks), table(kUsers),
                          eq(c(kLocks, "owner_id"), c(kUsers, "id"))),
               table(kVersions, "fav"),
               eq(column(kVersions, "fav", "geometry_id"), c(kLocks, "geometry_id"))))
           .order_by(column(kVersions, "fav", "id"), Order::Descending),
       "SELECT users.name, fav.id FROM ((locks INNER JOIN users ON (locks.owner_id = "
       "users.id)) LEFT OUTER JOIN versions fav ON (fav.geometry_id = locks.geometry_id)) "
       "ORDER BY fav.id DESC",
       R"(SELECT "USERS"."NAME", "FAV"."ID" FROM (("LOCKS" INNER JOIN "USERS" ON )"
       R"(("LOCKS"."OWNER_ID" = "USERS"."ID")) LEFT OUTER JOIN "VERSIONS" "FAV" ON )"
       R"(("FAV"."GEOMETRY_ID" = "LOCKS"."GEOMETRY_ID")) ORDER BY "FAV"."ID" DESC)",
       {},
       true},
      {"AccessLevelsBindAsSmallIntsAndListIsNotCacheable",
       select(select_list({c(kUsers, "id")}))
           .from(table(kUsers))
           .where(in_list(c(kUsers, "access_level"), {i64(2), i64(4), i64(8)})),
       "SELECT users.id FROM users WHERE (users.access_level IN (?, ?, ?))",
       {},
       {i16(2), i16(4), i16(8)},
       false},
      {"EmptyInListIsFalseAndStaysCacheable",
       select(select_list({c(kUsers, "id")}))
           .from(table(kUsers))
           .where(in_list(c(kUsers, "id"), {})),
       "SELECT users.id FROM users WHERE (1=0)",
       R"(SELECT "USERS"."ID" FROM "USERS" WHERE (1=0))",
       {},
       true},
      {"EmptyNotInListIsTrueAndStaysCacheable",
       delete_from(kUsers).where(not_in_list(c(kUsers, "id"), {})),
       "DELETE FROM users WHERE (1=1)",
       {},
       {},
       true},
      {"NotInListOrNotEqual",
       select(select_list({c(kUsers, "id")}))
           .from(table(kUsers))
           .where(or_(not_in_list(c(kUsers, "id"), {i64(1), i64(2)}),
                      ne(c(kUsers, "name"), text("x")))),
       "SELECT users.id FROM users WHERE ((users.id NOT IN (?, ?)) OR (users.name != ?))",
       {},
       {i32(1), i32(2), text("x")},
       false},
      {"InSubselectStaysCacheable",
       select(select_list({c(kLocks, "id")}))
           .from(table(kLocks))
           .where(in_select(c(kLocks, "owner_id"),
                            select(select_list({c(kUsers, "id")}))
                                .from(table(kUsers))
                                .where(eq(c(kUsers, "access_level"), i16(8))))),
       "SELECT locks.id FROM locks WHERE (locks.owner_id IN (SELECT users.id FROM users WHERE "
       "(users.access_level = ?)))",
       {},
       {i16(8)},
       true},
      {"NotInSubselectAndOrderingComparisons",
       select(select_list({c(kVersions, "id")}))
           .from(table(kVersions))
           .where(not_in_select(c(kVersions, "id"),
                                select(select_list({c(kLocks, "id")})).from(table(kLocks))))
           .where(and_(le(c(kVersions, "geometry_id"), value(c(kVersions, "geometry_id"), Bind{i64(9)})),
                       gt(c(kVersions, "geometry_id"), value(c(kVersions, "geometry_id"), Bind{i64(2)}))))
           .where(or_(lt(c(kVersions, "id"), value(c(kVersions, "id"), Bind{i64(100)})),
                      ge(c(kVersions, "id"), value(c(kVersions, "id"), Bind{i64(500)})))),
       "SELECT versions.id FROM versions WHERE (((versions.id NOT IN (SELECT locks.id FROM locks)) "
       "AND ((versions.geometry_id <= ?) AND (versions.geometry_id > ?))) AND ((versions.id < ?) OR "
       "(versions.id >= ?)))",
       {},
       {i64(9), i64(2), i64(100), i64(500)},
       true},
      {"MaximumOfColumn",
       select(max_of(c(kVersions, "id")))
           .from(table(kVersions))
           .where(eq(c(kVersions, "geometry_id"), i64(9))),
       "SELECT max(versions.id) FROM versions WHERE (versions.geometry_id = ?)",
       {},
       {i64(9)},
       true},
      {"UpdateWithAbsentValueBindsTypedNull",
       update(kLocks).set(c(kLocks, "comment"), Null{}).where(eq(c(kLocks, "id"), i64(5))),
       "UPDATE locks SET comment = ? WHERE (locks.id = ?)",
       R"(UPDATE "LOCKS" SET "COMMENT" = :in0 WHERE ("LOCKS"."ID" = :in1))",
       {Null{Text}, i64(5)},
       false},
      {"UpdateOfTwoColumns",
       update(kLocks)
           .set(c(kLocks, "comment"), text("c"))
           .set(c(kLocks, "owner_id"), i64(4))
           .where(eq(c(kLocks, "id"), i64(5))),
       "UPDATE locks SET comment = ?, owner_id = ? WHERE (locks.id = ?)",
       {},
       {text("c"), i32(4), i64(5)},
       false},
      {"DeleteIsCacheable",
       delete_from(kLocks).where(eq(c(kLocks, "id"), i64(5))),
       "DELETE FROM locks WHERE (locks.id = ?)",
       R"(DELETE FROM "LOCKS" WHERE ("LOCKS"."ID" = :in0))",
       {i64(5)},
       true},
      {"RuntimeTableWithoutSchema",
       select(select_list({runtime_column(ext, "key")})).from(table(ext)),
       "SELECT ext_values.key FROM ext_values",
       R"(SELECT "EXT_VALUES"."KEY" FROM "EXT_VALUES")",
       {},
       false},
      {"RuntimeTableWithSchema",
       select(select_list({runtime_column(ext_in_schema, "Value`s")}))
           .from(table(ext_in_schema))
           .where(eq(runtime_column(ext_in_schema, "key"), value(Bind{text("k")}))),
       "SELECT geo.ext_values.Value``s FROM geo.ext_values WHERE (geo.ext_values.key = ?)",
       R"(SELECT "GEO"."EXT_VALUES"."VALUE``S" FROM "GEO"."EXT_VALUES" WHERE )"
       R"(("GEO"."EXT_VALUES"."KEY" = :in0))",
       {text("k")},
       false},
      {"EmptySelectListElementIsLeftOutWithItsSeparator",
       select(select_list({c(kUsers, "id"), select_list({}), c(kUsers, "name")}))
           .from(table(kUsers)),
       "SELECT users.id, users.name FROM users",
       {},
       {},
       true},
      {"DistinctSelectWithAliasedColumn",
       select_distinct(select_list({aliased(c(kUsers, "name"), "owner_name")}))
           .from(table(kUsers))
           .order_by(c(kUsers, "name"), Order::Ascending),
       "SELECT DISTINCT users.name owner_name FROM users ORDER BY users.name ASC",
       R"(SELECT DISTINCT "USERS"."NAME" "OWNER_NAME" FROM "USERS" ORDER BY "USERS"."NAME" ASC)",
       {},
       true},
      {"LikeAndNotLikeAreParenthesisedMatches",
       select(select_list({c(kUsers, "id")}))
           .distinct()
           .from(table(kUsers))
           .where(like(c(kUsers, "name"), text("ab\\%")))
           .where(not_like(c(kUsers, "name"), concat(value(Bind{text("x")}), c(kUsers, "name")))),
       "SELECT DISTINCT users.id FROM users WHERE ((users.name LIKE ?) AND (users.name NOT LIKE ? "
       "|| users.name))",
       R"(SELECT DISTINCT "USERS"."ID" FROM "USERS" WHERE (("USERS"."NAME" LIKE :in0) AND )"
       R"(("USERS"."NAME" NOT LIKE :in1 || "USERS"."NAME")))",
       {text("ab\\%"), text("x")},
       true},
      {"CaseWhenPutsEachPartInItsOwnPair",
       select(select_list({c(kLocks, "id"),
                           case_when(is_null(c(kLocks, "comment")), value(Bind{text("-")}),
                                     c(kLocks, "comment"))}))
           .from(table(kLocks)),
       "SELECT locks.id, CASE WHEN ((locks.comment IS NULL)) THEN (?) ELSE (locks.comment) END "
       "FROM locks",
       R"(SELECT "LOCKS"."ID", CASE WHEN (("LOCKS"."COMMENT" IS NULL)) THEN (:in0) ELSE )"
       R"(("LOCKS"."COMMENT") END FROM "LOCKS")",
       {text("-")},
       true},
      {"RunTimeConditionObjectsShowTwoPairs",
       select(count_rows())
           .from(table(kLocks))
           .where(and_(parenthesised(eq(c(kLocks, "owner_id"), i64(3))),
                       parenthesised(in_list(c(kLocks, "id"), {})))),
       "SELECT COUNT(*) FROM locks WHERE (((locks.owner_id = ?)) AND ((1=0)))",
       {},
       {i32(3)},
       true},
      {"RawStatementNumbersItsMarksInOrder",
       raw_statement("SELECT id FROM t WHERE a = ? AND b = '?' AND \"c?\" IN (?, ?)",
                     {Bind{i64(1)}, Bind{Null{Text}}, Bind{text("z")}}),
       "SELECT id FROM t WHERE a = ? AND b = '?' AND \"c?\" IN (?, ?)",
       "SELECT id FROM t WHERE a = :in0 AND b = '?' AND \"c?\" IN (:in1, :in2)",
       {i64(1), Null{Text}, text("z")},
       false},
      {"OptionalAssignmentsWriteOnlyGivenValues",
       update(kLocks)
           .set_optional(c(kLocks, "comment"), std::nullopt)
           .set_optional(c(kLocks, "owner_id"), i64(4))
           .where(eq(c(kLocks, "id"), i64(5))),
       "UPDATE locks SET owner_id = ? WHERE (locks.id = ?)",
       R"(UPDATE "LOCKS" SET "OWNER_ID" = :in0 WHERE ("LOCKS"."ID" = :in1))",
       {i32(4), i64(5)},
       false},
      {"EleventhPlaceholderIsIn10",
       select(count_rows())
           .from(table(kUsers))
           .where(in_list(c(kUsers, "id"), {i64(0), i64(1), i64(2), i64(3), i64(4), i64(5),
                                           i64(6), i64(7), i64(8), i64(9)}))
           .first(),
       "SELECT COUNT(*) FROM users WHERE (users.id IN (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)) FETCH "
       "FIRST ? ROWS ONLY ",
       R"(SELECT COUNT(*) FROM "USERS" WHERE ("USERS"."ID" IN (:in0, :in1, :in2, :in3, :in4, )"
       R"(:in5, :in6, :in7, :in8, :in9)) FETCH FIRST :in10 ROWS ONLY )",
       {i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6), i32(7), i32(8), i32(9), i64(1)},
       false},
      {"SelectWithoutTable",
       select(value(Bind{i64(1)})),
       "SELECT ?",
       "SELECT :in0 FROM DUAL ",
       {i64(1)},
       true},
  };
}

class RenderTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderTest, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  auto rendered = render(k.statement, Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(rendered->sql, k.notation);
  EXPECT_EQ(values_of(rendered->binds), k.binds);
  EXPECT_EQ(rendered->cacheable, k.cacheable);
}

TEST_P(RenderTest, OracleTextAgreesWithNotation) {
  const Case& k = GetParam();
  auto rendered = render(k.statement, Dialect::Oracle);
  ASSERT_TRUE(rendered) << rendered.error().full();
  if (!k.oracle.empty()) {
    EXPECT_EQ(rendered->sql, k.oracle);
  }
  EXPECT_EQ(values_of(rendered->binds), k.binds);
  EXPECT_EQ(rendered->cacheable, k.cacheable);
}

INSTANTIATE_TEST_SUITE_P(Statements, RenderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RenderPrintable, RecordFormMarksValuesOfNullableColumnsAsOptional) {
  auto rendered = render(update(kLocks)
                             .set(c(kLocks, "comment"), text("c"))
                             .set(c(kLocks, "owner_id"), i64(4))
                             .where(eq(c(kLocks, "comment"), Null{})),
                         Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(sql_value::query_record(*rendered),
            R"x(Query { sql: "UPDATE locks SET comment = ?, owner_id = ? WHERE (locks.comment = )x"
            R"x(?)", binds: [Some("c"), 4, None] })x");
}

struct DialectCase {
  Dialect dialect;
  std::string sql;
};

TEST(RenderPrintable, LogFormIsTextThenBindsWithSensitiveValuesHidden) {
  const Fragment update_comment = update(kLocks)
                                      .set(c(kLocks, "comment"), Null{})
                                      .where(eq(c(kLocks, "id"), i64(5)));
  EXPECT_EQ(sql_value::statement_text(render(update_comment, Dialect::Notation).value()),
            "UPDATE locks SET comment = ? WHERE (locks.id = ?) -- binds: [None, 5]");

  const Fragment by_secret =
      select(count_rows())
          .from(table(kUsers))
          .where(eq(c(kUsers, "name"), value(c(kUsers, "name"), Bind{text("pw"), true})))
          .where(eq(c(kUsers, "access_level"), i64(8)));
  auto rendered = render(by_secret, Dialect::Oracle);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(sql_value::statement_text(*rendered),
            R"(SELECT COUNT(*) FROM "USERS" WHERE (("USERS"."NAME" = :in0) AND )"
            R"(("USERS"."ACCESS_LEVEL" = :in1)) -- binds: ["***", 8])");
}

// Binding to a column converts the value to the column's type; the label must come along so
// that logs keep showing the variant name.
TEST(RenderPrintable, LabelSurvivesTheConversionToTheColumnsType) {
  const Fragment admins =
      select(count_rows())
          .from(table(kUsers))
          .where(in_list(c(kUsers, "access_level"),
                         {value(c(kUsers, "access_level"), sql_value::labelled(i64(4), "Modeler")),
                          value(c(kUsers, "access_level"), sql_value::labelled(i32(8), "Admin"))}));
  auto rendered = render(admins, Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  EXPECT_EQ(values_of(rendered->binds), (std::vector<SqlValue>{i16(4), i16(8)}));
  EXPECT_EQ(sql_value::query_record(*rendered),
            R"x(Query { sql: "SELECT COUNT(*) FROM users WHERE (users.access_level IN )x"
            R"x((?, ?))", binds: [Modeler, Admin] })x");
}

TEST(RenderDialects, PlaceholdersAndRowLimitsFollowTheDialect) {
  const Fragment statement =
      select(select_list({c(kLocks, "id")}))
          .from(table(kLocks))
          .where(eq(c(kLocks, "geometry_id"), i64(7)))
          .where(eq(c(kLocks, "id"), single_value(select(max_of(c(kLocks, "id")))
                                                      .from(table(kLocks))
                                                      .where(eq(c(kLocks, "owner_id"), i64(3))))))
          .first();
  const std::vector<DialectCase> expected = {
      {Dialect::Postgres,
       R"(SELECT "locks"."id" FROM "locks" WHERE (("locks"."geometry_id" = $1) AND )"
       R"(("locks"."id" = (SELECT max("locks"."id") FROM "locks" WHERE ("locks"."owner_id" = )"
       R"($2) FETCH FIRST $3 ROWS ONLY ))) FETCH FIRST $4 ROWS ONLY )"},
      {Dialect::Sqlite,
       R"(SELECT "locks"."id" FROM "locks" WHERE (("locks"."geometry_id" = :in0) AND )"
       R"(("locks"."id" = (SELECT max("locks"."id") FROM "locks" WHERE ("locks"."owner_id" = )"
       R"(:in1) LIMIT :in2))) LIMIT :in3)"},
  };
  for (const auto& [dialect, sql] : expected) {
    auto rendered = render(statement, dialect);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(rendered->sql, sql) << fmt::format("{}", wuv::dbg(dialect));
    EXPECT_EQ(values_of(rendered->binds), (std::vector{i64(7), i32(3), i64(1), i64(1)}));
  }
}

TEST(RenderDialects, NewConstructsInTheExecutedDialects) {
  const Fragment statement =
      select_distinct(select_list(
                          {aliased(concat(c(kUsers, "name"), value(Bind{text("!")})), "shout"),
                           case_when(is_null(c(kUsers, "name")), value(Bind{i64(0)}),
                                     value(Bind{i64(1)}))}))
          .from(table(kUsers))
          .where(parenthesised(like(c(kUsers, "name"), text("a\\b%"))))
          .where(parenthesised(not_like(c(kUsers, "name"), text("z%"))))
          .order_by(c(kUsers, "id"), Order::Ascending);
  const std::vector<DialectCase> expected = {
      {Dialect::Postgres,
       R"(SELECT DISTINCT "users"."name" || $1 "shout", CASE WHEN (("users"."name" IS NULL)) )"
       R"(THEN ($2) ELSE ($3) END FROM "users" WHERE ((("users"."name" LIKE $4 ESCAPE '')) AND )"
       R"((("users"."name" NOT LIKE $5 ESCAPE ''))) ORDER BY "users"."id" ASC)"},
      {Dialect::Sqlite,
       R"(SELECT DISTINCT "users"."name" || :in0 "shout", CASE WHEN (("users"."name" IS NULL)) )"
       R"(THEN (:in1) ELSE (:in2) END FROM "users" WHERE ((("users"."name" LIKE :in3)) AND )"
       R"((("users"."name" NOT LIKE :in4))) ORDER BY "users"."id" ASC)"},
      {Dialect::Oracle,
       R"(SELECT DISTINCT "USERS"."NAME" || :in0 "SHOUT", CASE WHEN (("USERS"."NAME" IS NULL)) )"
       R"(THEN (:in1) ELSE (:in2) END FROM "USERS" WHERE ((("USERS"."NAME" LIKE :in3)) AND )"
       R"((("USERS"."NAME" NOT LIKE :in4))) ORDER BY "USERS"."ID" ASC)"},
      {Dialect::Notation,
       "SELECT DISTINCT users.name || ? shout, CASE WHEN ((users.name IS NULL)) THEN (?) ELSE "
       "(?) END FROM users WHERE (((users.name LIKE ?)) AND ((users.name NOT LIKE ?))) ORDER "
       "BY users.id ASC"},
  };
  for (const auto& [dialect, sql] : expected) {
    auto rendered = render(statement, dialect);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(rendered->sql, sql) << fmt::format("{}", wuv::dbg(dialect));
    EXPECT_EQ(values_of(rendered->binds),
              (std::vector{text("!"), i64(0), i64(1), text("a\\b%"), text("z%")}));
    EXPECT_TRUE(rendered->cacheable);
  }
}

TEST(RenderDialects, EveryStatementNumbersItsPlaceholdersFromZero) {
  std::vector<SqlValue> eight;
  for (std::int64_t i = 0; i < 8; ++i) eight.push_back(i64(i));
  const Fragment wide = select(count_rows()).from(table(kUsers)).where(in_list(c(kUsers, "id"), eight));
  ASSERT_TRUE(render(wide, Dialect::Oracle)->sql.ends_with(":in7))"));
  EXPECT_EQ(render(delete_from(kLocks).where(eq(c(kLocks, "id"), i64(1))), Dialect::Oracle)->sql,
            R"(DELETE FROM "LOCKS" WHERE ("LOCKS"."ID" = :in0))");
  EXPECT_EQ(render(raw_statement("DELETE FROM t WHERE id = ?", {Bind{i64(1)}}), Dialect::Oracle)->sql,
            "DELETE FROM t WHERE id = :in0");
}

TEST(RenderDialects, RawStatementMarksBecomeEachDialectsPlaceholders) {
  const Fragment statement = raw_statement("UPDATE t SET a = ? WHERE b = ?", {Bind{i64(1)}, Bind{i64(2)}});
  const std::vector<DialectCase> expected = {
      {Dialect::Oracle, "UPDATE t SET a = :in0 WHERE b = :in1"},
      {Dialect::Sqlite, "UPDATE t SET a = :in0 WHERE b = :in1"},
      {Dialect::Postgres, "UPDATE t SET a = $1 WHERE b = $2"},
      {Dialect::Notation, "UPDATE t SET a = ? WHERE b = ?"},
  };
  for (const auto& [dialect, sql] : expected) {
    auto rendered = render(statement, dialect);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(rendered->sql, sql);
    EXPECT_FALSE(rendered->cacheable);
  }
}

TEST(RenderDialects, SelectWithoutTableNeedsNoSourceOutsideOracle) {
  const Fragment statement = select(value(Bind{i64(1)}));
  EXPECT_EQ(render(statement, Dialect::Postgres)->sql, "SELECT $1");
  EXPECT_EQ(render(statement, Dialect::Sqlite)->sql, "SELECT :in0");
}

TEST(RenderDialects, RuntimeNamesKeepTheirCaseWhereTheBackendMatchesExactly) {
  const RuntimeTable t{"Ext`Tab", "geo"};
  const Fragment statement = select(select_list({runtime_column(t, "Col")})).from(table(t));
  EXPECT_EQ(render(statement, Dialect::Postgres)->sql,
            R"(SELECT "geo"."Ext`Tab"."Col" FROM "geo"."Ext`Tab")");
  EXPECT_EQ(render(statement, Dialect::Oracle)->sql,
            R"(SELECT "GEO"."EXT``TAB"."COL" FROM "GEO"."EXT``TAB")");
}

TEST(RenderFailures, NameWithDoubleQuoteOrNulFailsInEveryDialect) {
  const RuntimeTable t{"ext", std::nullopt};
  for (const std::string& name : {std::string("a\"b"), std::string("a\0b", 3)}) {
    const Fragment statement = select(select_list({runtime_column(t, name)})).from(table(t));
    for (Dialect d : {Dialect::Oracle, Dialect::Notation, Dialect::Postgres, Dialect::Sqlite}) {
      auto rendered = render(statement, d);
      ASSERT_FALSE(rendered) << rendered->sql;
      EXPECT_THAT(rendered.error().display(), ::testing::HasSubstr("double quote or a NUL"));
    }
  }
}

TEST(RenderFailures, UpdateWithoutAssignmentsIsNotBuilt) {
  auto rendered = render(update(kLocks).where(eq(c(kLocks, "id"), i64(1))), Dialect::Oracle);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().display(),
            "There are no changes to save. This query cannot be built");
}

TEST(RenderFailures, UpdateWhoseOptionalValuesAreAllAbsentIsNotBuilt) {
  auto rendered = render(update(kLocks)
                             .set_optional(c(kLocks, "comment"), std::nullopt)
                             .set_optional(c(kLocks, "owner_id"), std::nullopt)
                             .where(eq(c(kLocks, "id"), i64(1))),
                         Dialect::Postgres);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().display(),
            "There are no changes to save. This query cannot be built");
}

TEST(RenderFailures, RawStatementWithMoreOrFewerValuesThanMarksFails) {
  for (const auto& binds : {std::vector<Bind>{}, std::vector<Bind>{Bind{i64(1)}, Bind{i64(2)}}}) {
    auto rendered = render(raw_statement("DELETE FROM t WHERE a = ?", binds), Dialect::Sqlite);
    ASSERT_FALSE(rendered) << rendered->sql;
    EXPECT_THAT(rendered.error().display(), ::testing::HasSubstr("1 bind marks but"));
  }
}

TEST(RenderFailures, ValueOutsideTheColumnsRangeOrTypeFails) {
  for (const SqlValue& v : {i64(40000), text("8")}) {
    auto rendered = render(
        select(count_rows()).from(table(kUsers)).where(eq(c(kUsers, "access_level"), v)),
        Dialect::Notation);
    ASSERT_FALSE(rendered) << rendered->sql;
    EXPECT_THAT(rendered.error().display(), ::testing::HasSubstr("users.access_level"));
  }
}

TEST(RenderFailures, HandlesThatNameNoDefinitionFailInsteadOfReadingOutside) {
  const Column stray{&kUsers, 7, {}};
  for (const Fragment& statement :
       {Fragment(select(select_list({Column{}})).from(table(kUsers))),
        Fragment(select(count_rows()).from(table(kUsers)).where(eq(stray, i64(1)))),
        Fragment(UpdateQuery{}), Fragment(DeleteQuery{})}) {
    EXPECT_FALSE(render(statement, Dialect::Notation));
  }
}

TEST(IsEmpty, OnlyFragmentsThatWriteNothingAreEmpty) {
  EXPECT_FALSE(is_empty(all_columns(kBoundingBoxes)));
  EXPECT_TRUE(is_empty(limit_clause(std::nullopt)));
  EXPECT_FALSE(is_empty(limit_clause(1)));
  EXPECT_TRUE(is_empty(select_list({})));
  EXPECT_FALSE(is_empty(in_list(c(kUsers, "id"), {})));
}

TEST(Identifiers, UpperCasingCoversLettersBeyondAscii) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"straße", "STRASSE"}, {"élan_ÿ", "ÉLAN_Ÿ"},     {"žluť", "ŽLUŤ"},
      {"ſ", "S"},            {"ĸ", "ĸ"},                {"жук", "ЖУК"},
      {"ёлка", "ЁЛКА"},      {"ςσ", "ΣΣ"},              {"ά", "Ά"},
      {"€x", "€X"},          {"\xff" "a", "\xff" "A"},  {"\xc3", "\xc3"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(upper_case(in), out) << in;
}

TEST(Identifiers, PlaceholdersPerDialect) {
  std::string out;
  write_placeholder(out, 10, Dialect::Oracle);
  write_placeholder(out, 10, Dialect::Sqlite);
  write_placeholder(out, 10, Dialect::Postgres);
  write_placeholder(out, 10, Dialect::Notation);
  EXPECT_EQ(out, ":in10:in10$11?");
}

} // namespace
} // namespace wuv_database_core::sql
