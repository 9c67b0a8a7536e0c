#include "wuv_database_core/sql_value.hpp"

#include <gtest/gtest.h>

namespace wuv_database_core::sql_value {
namespace {

TEST(BindsText, ShowsValuesInDebugFormAndHidesSensitiveOnes) {
  const std::vector<Bind> binds = {
      Bind{std::int32_t{1}},
      Bind{std::string("a\"b")},
      Bind{Null{SqlType::BigInt}},
      Bind{true},
      Bind{2.5},
      Bind{std::string("$argon2id$secret"), true},
  };
  EXPECT_EQ(binds_text(binds), R"([1, "a\"b", None, true, 2.5, "***"])");
  EXPECT_EQ(statement_text(Statement{"UPDATE users SET password = :in0 WHERE id = :in1",
                                     {Bind{std::string("h"), true}, Bind{std::int64_t{7}}}}),
            R"(UPDATE users SET password = :in0 WHERE id = :in1 -- binds: ["***", 7])");
  EXPECT_EQ(binds_text({}), "[]");
}

TEST(QueryRecord, ShowsTextAndBindsWithOptionalValuesAsSomeOrNone) {
  const Statement s{"SELECT \"A\" FROM t WHERE b = :in0 AND c = :in1 AND d = :in2 AND e = :in3",
                    {Bind{std::int64_t{7}}, Bind{std::string("x\ty"), false, false, true},
                     Bind{Null{SqlType::Double}, false, false, true},
                     Bind{Bytes{1, 2}, true, false, true}}};
  EXPECT_EQ(query_record(s),
            R"(Query { sql: "SELECT \"A\" FROM t WHERE b = :in0 AND c = :in1 AND d = :in2 AND )"
            R"(e = :in3", binds: [7, Some("x\ty"), None, Some("***")] })");
  EXPECT_EQ(query_record(Statement{"SELECT 1", {}}), R"(Query { sql: "SELECT 1", binds: [] })");
}

// A labelled bind shows its label in both log forms; a secret stays hidden and a null stays a
// null whatever label it carries.
TEST(BindLabel, ShowsTheVariantNameUnlessSensitiveOrNull) {
  Bind secret = labelled(std::int16_t{8}, "Admin");
  secret.sensitive = true;
  Bind optional_level = labelled(std::int16_t{4}, "Modeler");
  optional_level.optional = true;
  Bind absent_level = labelled(Null{SqlType::SmallInt}, "Reader");
  absent_level.optional = true;
  const Statement s{"SELECT 1 WHERE a IN (:in0, :in1) AND b = :in2 AND c = :in3 AND d = :in4",
                    {labelled(std::int16_t{2}, "Reader"), Bind{std::int16_t{2}}, secret,
                     optional_level, absent_level}};
  EXPECT_EQ(binds_text(s.binds), R"([Reader, 2, "***", Modeler, None])");
  EXPECT_EQ(query_record(s),
            R"x(Query { sql: "SELECT 1 WHERE a IN (:in0, :in1) AND b = :in2 AND c = :in3 AND )x"
            R"x(d = :in4", binds: [Reader, 2, "***", Some(Modeler), None] })x");
}

TEST(TypeOf, NullKeepsItsType) {
  EXPECT_EQ(type_of(SqlValue(Null{SqlType::Timestamp})), SqlType::Timestamp);
  EXPECT_EQ(type_of(SqlValue(std::int16_t{1})), SqlType::SmallInt);
  EXPECT_EQ(type_of(SqlValue(wuv::Timestamp{})), SqlType::Timestamp);
  EXPECT_EQ(type_of(SqlValue(Bytes{})), SqlType::Binary);
  EXPECT_TRUE(is_null(SqlValue(Null{})));
  EXPECT_FALSE(is_null(SqlValue(std::string())));
}

TEST(TimestampText, FixedWidthMicroseconds) {
  const std::vector<std::pair<wuv::Timestamp, std::string>> cases = {
      {{0, 0}, "1970-01-01 00:00:00.000000"},
      {{1'709'208'000, 123'456'789}, "2024-02-29 12:00:00.123456"},
      {{-1, 999'999'999}, "1969-12-31 23:59:59.999999"},
      {{253'402'300'799, 0}, "9999-12-31 23:59:59.000000"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(timestamp_text(t), text);
    const wuv::Timestamp truncated{t.seconds, t.nanos / 1000 * 1000};
    EXPECT_EQ(parse_timestamp_text(text), truncated) << text;
  }
  EXPECT_EQ(timestamp_text(wuv::Timestamp{253'402'300'800, 0}), std::nullopt); // year 10000
}

TEST(ParseTimestampText, AcceptsTheBackendFormsOnly) {
  const wuv::Timestamp noon{1'709'208'000, 0};
  const std::vector<std::pair<std::string, std::optional<wuv::Timestamp>>> cases = {
      {"2024-02-29 12:00:00", noon},
      {"2024-02-29T12:00:00Z", noon},
      {"2024-02-29 12:00:00+00", noon},
      {"2024-02-29 12:00:00.5+00:00", wuv::Timestamp{1'709'208'000, 500'000'000}},
      {"2024-02-29 12:00:00.123", wuv::Timestamp{1'709'208'000, 123'000'000}},
      {"2024-02-29 12:00:00.1234567891", std::nullopt},
      {"2024-02-29 12:00:00+01", std::nullopt},
      {"2023-02-29 12:00:00", std::nullopt},
      {"2024-02-29 24:00:00", std::nullopt},
      {"2024-02-29 12:00:0x", std::nullopt},
      {"2024-02-29 12:00:00.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_timestamp_text(text), expected) << text;
}

TEST(TypedReads, ConvertOrNameTheColumn) {
  const Row row{{std::int64_t{42}, Null{SqlType::Text}, std::string("2024-02-29 12:00:00.000001"),
                 1.5, Bytes{1, 2}}};
  EXPECT_EQ(*int_at(row, 0), 42);
  EXPECT_EQ(*double_at(row, 0), 42.0);
  EXPECT_EQ(*opt_text_at(row, 1), std::nullopt);
  EXPECT_EQ(*opt_int_at(row, 0), 42);
  EXPECT_EQ(*timestamp_at(row, 2), (wuv::Timestamp{1'709'208'000, 1000}));
  EXPECT_EQ(*double_at(row, 3), 1.5);
  EXPECT_EQ(*bytes_at(row, 4), (Bytes{1, 2}));

  const std::vector<std::pair<wuv::Result<std::int64_t>, std::string>> failures = {
      {int_at(row, 1), "Column 1 is null"},
      {int_at(row, 2), "Column 2 holds Text, expected an integer"},
      {int_at(row, 5), "Column 5 is beyond the row's 5 values"},
  };
  for (const auto& [result, message] : failures) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), message);
    EXPECT_EQ(result.error().root_as<DbError>()->kind, DbErrorKind::Other);
  }
  EXPECT_EQ(text_at(row, 3).error().display(), "Column 3 holds Double, expected a text");
  EXPECT_EQ(timestamp_at(row, 3).error().display(), "Column 3 holds Double, expected a timestamp");
  EXPECT_EQ(opt_double_at(row, 2).error().display(),
            "Column 2 holds Text, expected a floating-point number");
}

} // namespace
} // namespace wuv_database_core::sql_value
