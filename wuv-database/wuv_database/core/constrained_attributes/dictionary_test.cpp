#include "wuv_database/core/constrained_attributes/dictionary.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/trace.hpp"
#include "wuv_database_core/migrations.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::core::constrained_attributes {
namespace {

namespace sv = wuv_database_core::sql_value;
using statements::constrained::ColumnDescription;
using T = ConstrainedDatatype;
using Kind = std::optional<T>;

ColumnDescription described(std::optional<std::string> type, std::optional<std::int64_t> precision = {},
                            std::optional<std::int64_t> scale = {}, std::optional<std::string> nullable = {}) {
  return ColumnDescription{"c", std::move(type), std::nullopt, precision, scale, std::move(nullable)};
}

TEST(DictionaryTypeMap, PostgresTypeNames) {
  const std::vector<std::pair<ColumnDescription, Kind>> cases = {
      {described("character varying"), T::Text},
      {described("text"), T::Text},
      {described("character"), std::nullopt},
      {described("TEXT"), std::nullopt},
      {described("smallint", 16, 0), T::Int2},
      {described("integer", 32, 0), T::Int4},
      {described("bigint", 64, 0), T::Int8},
      {described("numeric", 5, 0), T::Int2},
      {described("numeric", 10, 0), T::Int4},
      {described("numeric", 11, 0), T::Int8},
      {described("numeric", 3, -2), T::Int2},
      {described("numeric", 3, -127), T::Double},
      {described("numeric"), T::Double},
      {described("numeric", 5, 2), T::Double},
      {described("real", 24), T::Float},
      {described("double precision", 53), T::Double},
      {described("boolean"), T::Bool},
      {described("timestamp without time zone"), T::Timestamp},
      {described("timestamp with time zone"), std::nullopt},
      {described("date"), std::nullopt},
      {described(std::nullopt), std::nullopt},
  };
  for (const auto& [row, kind] : cases)
    EXPECT_EQ(dictionary::postgres_datatype(row), kind) << wuv::text::to_readable(row);
}

TEST(DictionaryTypeMap, SqliteDeclaredTypes) {
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"VARCHAR(10)", T::Text},   {"text", T::Text},          {" Character  Varying (5) ", T::Text},
      {"CLOB", T::Text},          {"CHAR(3)", std::nullopt},  {"SMALLINT", T::Int2},
      {"INT4", T::Int4},          {"INTEGER", T::Int8},       {"int", T::Int8},
      {"BIGINT", T::Int8},        {"NUMBER(5,0)", T::Int2},   {"NUMBER(10)", T::Int4},
      {"NUMBER(11)", T::Int8},    {"NUMBER(*,0)", T::Int8},   {"NUMBER", T::Double},
      {"NUMERIC(5, 2)", T::Double}, {"DECIMAL(4,-1)", T::Int2}, {"NUMERIC(x)", T::Double},
      {"FLOAT", T::Double},       {"REAL", T::Double},        {"DOUBLE PRECISION", T::Double},
      {"BOOLEAN", T::Bool},       {"TIMESTAMP", T::Timestamp}, {"timestamp", T::Timestamp},
      {"TIMESTAMP(6)", std::nullopt}, {"DATE", std::nullopt}, {"DATETIME", std::nullopt},
      {"BLOB", std::nullopt},     {"", std::nullopt},         {"NUMERIC(", T::Double},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(dictionary::sqlite_datatype(described(type)), kind) << type;
  EXPECT_EQ(dictionary::sqlite_datatype(described(std::nullopt)), std::nullopt);
}

TEST(DictionaryTypeMap, NullableOnlyForY) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"Y", true}, {"N", false}, {std::nullopt, false}, {"y", false}, {"YES", false}};
  for (const auto& [nullable, expected] : cases) {
    auto column = dictionary::to_constrained_column(described("text", {}, {}, nullable), sv::Dialect::Postgres);
    ASSERT_TRUE(column);
    EXPECT_EQ(*column, (ConstrainedColumn{"c", T::Text, expected}));
  }
  EXPECT_EQ(dictionary::to_constrained_column(described("TEXT"), sv::Dialect::Sqlite)->datatype, T::Text);
  EXPECT_EQ(dictionary::to_constrained_column(described("date"), sv::Dialect::Postgres), std::nullopt);
}

TEST(DictionaryOwnTables, FixedListWithTheMigrationRecordFirst) {
  const auto names = dictionary::own_table_names();
  ASSERT_EQ(names.size(), 64U);
  EXPECT_EQ(names.front(), wuv_database_core::migrations::kBookkeepingTable);
  EXPECT_EQ(names[1], "bounding_boxes");
  EXPECT_EQ(names.back(), "color_scheme_quanta");
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Collects the ERROR events of the constrained-attribute target.
struct ErrorLines {
  ErrorLines() {
    struct Layer final : wuv::trace::Layer {
      std::vector<std::string>* lines = nullptr;
      void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain) override {
        std::string line = fmt::format("{} {}: {}", wuv::trace::level_name(event.level()),
                                       event.target(), event.message);
        wuv::trace::append_fields(line, event.fields);
        lines->push_back(std::move(line));
      }
    };
    auto layer = std::make_unique<Layer>();
    layer->lines = &lines;
    std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
    layers.push_back(std::move(layer));
    dispatcher.emplace(*wuv::trace::parse_filter("off,wuv_database::core::constrained_attributes=error"),
                       std::move(layers));
  }
  std::vector<std::string> lines;
  std::optional<wuv::trace::ScopedDispatcher> dispatcher;
};

// An external database: the test's own (empty) database with a few source tables.
class DictionaryTest : public wuv_database_core::testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(open_connection());
    run("CREATE TABLE rocks (code BIGINT NOT NULL PRIMARY KEY, name VARCHAR(20), density DOUBLE "
        "PRECISION NOT NULL, grade NUMERIC(5,0), small NUMERIC(10), big NUMERIC(11), ratio "
        "NUMERIC(5,2), plain NUMERIC, light REAL, hard BOOLEAN, found TIMESTAMP, day DATE, "
        "\"ID\" INTEGER)");
    run("CREATE TABLE pairs (a INTEGER NOT NULL, b INTEGER NOT NULL, v TEXT, PRIMARY KEY (a, b))");
    run("CREATE TABLE loose (x INTEGER)");
    run("CREATE VIEW rock_names AS SELECT code AS \"ID\", name FROM rocks");
  }

  void TearDown() override {
    c.reset();
    BackendTest::TearDown();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done) throw std::runtime_error(text + ": " + done.error().full());
  }

  std::string owner() const { return postgres() ? schema : "main"; }

  std::size_t statements_run() {
    std::lock_guard guard(log->mutex);
    return static_cast<std::size_t>(std::count_if(log->lines.begin(), log->lines.end(), [](const auto& l) {
      return l.starts_with("StatementStart");
    }));
  }

  // The rocks columns with a value kind, in table order; `light` and "ID" differ by backend
  // (SQLite's REAL is 8 bytes and its integers 64 bits).
  std::vector<ConstrainedColumn> rock_columns() const {
    return {{"code", T::Int8, false},
            {"name", T::Text, true},
            {"density", T::Double, false},
            {"grade", T::Int2, true},
            {"small", T::Int4, true},
            {"big", T::Int8, true},
            {"ratio", T::Double, true},
            {"plain", T::Double, true},
            {"light", postgres() ? T::Float : T::Double, true},
            {"hard", T::Bool, true},
            {"found", T::Timestamp, true},
            {"ID", postgres() ? T::Int4 : T::Int8, true}};
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

using Columns = std::vector<ConstrainedColumn>;

TEST_P(DictionaryTest, ColumnsByNameKeepKnownKindsInTableOrder) {
  const std::vector<std::string> all = {"ID", "found", "day", "hard", "light", "plain", "ratio", "big",
                                        "small", "grade", "density", "name", "code", "missing"};
  auto columns = get_columns(*c, owner(), "rocks", all);
  ASSERT_TRUE(columns) << columns.error().full();
  EXPECT_EQ(*columns, rock_columns());

  const auto one = [&](std::string_view name) {
    auto column = get_column(*c, owner(), "rocks", name);
    if (!column) throw std::runtime_error(column.error().full());
    return *column;
  };
  EXPECT_EQ(one("name"), (ConstrainedColumn{"name", T::Text, true}));
  EXPECT_EQ(one("day"), std::nullopt);
  EXPECT_EQ(one("missing"), std::nullopt);
  EXPECT_EQ(one("NAME"), std::nullopt);
  auto elsewhere = get_columns(*c, "elsewhere", "rocks", all);
  ASSERT_TRUE(elsewhere) << elsewhere.error().full();
  EXPECT_TRUE(elsewhere->empty());
}

TEST_P(DictionaryTest, ColumnNamesAreReadInChunksOfAThousand) {
  const std::size_t before = statements_run();
  auto none = get_columns(*c, owner(), "rocks", {});
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(statements_run(), before);

  // "name" twice in the first chunk, and once more as the first name of the second.
  std::vector<std::string> names(2500);
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = fmt::format("absent_{}", i);
  names[0] = "name";
  names[7] = "name";
  names[1000] = "name";
  names[2499] = "code";
  auto found = get_columns(*c, owner(), "rocks", names);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(statements_run(), before + 3);
  EXPECT_EQ(*found, (Columns{{"name", T::Text, true}, {"name", T::Text, true}, {"code", T::Int8, false}}));
}

TEST_P(DictionaryTest, KeyColumnsOfTablesAndViews) {
  const auto key = [&](std::string_view name) {
    auto column = get_primary_key_column(*c, owner(), name);
    if (!column) throw std::runtime_error(column.error().full());
    return *column;
  };
  EXPECT_EQ(key("rocks"), (ConstrainedColumn{"code", T::Int8, false}));
  EXPECT_EQ(key("pairs"), std::nullopt) << "a key of two columns is no single key";
  EXPECT_EQ(key("loose"), std::nullopt);
  EXPECT_EQ(key("rock_names"), (ConstrainedColumn{"ID", T::Int8, true}));
  EXPECT_EQ(key("ROCKS"), std::nullopt);
  EXPECT_EQ(key("nothing"), std::nullopt);

  const auto listed = [&](std::string_view name) {
    auto columns = list_columns_for_table(*c, owner(), name);
    if (!columns) throw std::runtime_error(columns.error().full());
    return *columns;
  };
  Columns rest = rock_columns();
  rest.erase(rest.begin()); // the key
  EXPECT_EQ(listed("rocks"), rest) << "the table's own \"ID\" is listed";
  EXPECT_EQ(listed("pairs"), (Columns{{"v", T::Text, true}}));
  EXPECT_EQ(listed("rock_names"), (Columns{{"name", T::Text, true}}));
}

TEST_P(DictionaryTest, ListingColumnsOfNeitherTableNorViewFailsAndLogs) {
  for (const std::string_view name : {"ROCKS", "nothing"}) {
    ErrorLines events;
    auto columns = list_columns_for_table(*c, owner(), name);
    events.dispatcher.reset();
    ASSERT_FALSE(columns) << name;
    EXPECT_EQ(columns.error().display(), "Neither view nor table");
    ASSERT_EQ(events.lines.size(), 1U);
    EXPECT_THAT(events.lines[0], ::testing::StartsWith("ERROR wuv_database::core::constrained_attributes: "));
    EXPECT_THAT(events.lines[0], ::testing::HasSubstr("Neither view nor table"));
  }
  EXPECT_FALSE(list_columns_for_table(*c, "elsewhere", "rocks"));
}

TEST_P(DictionaryTest, TheListingOffersKeyedTablesThenViewsButNotTheServersOwn) {
  // Own names in lower and upper case are left out, a mixed-case one is offered (SQLite names
  // ignore case, so each name is used once).
  run("CREATE TABLE users (id INTEGER NOT NULL PRIMARY KEY)");
  run("CREATE TABLE \"COLORMAPS\" (id INTEGER NOT NULL PRIMARY KEY)");
  run("CREATE TABLE \"Srs\" (code VARCHAR(8) NOT NULL PRIMARY KEY)");
  run("CREATE VIEW full_bounding_boxes AS SELECT code AS id FROM rocks");
  if (postgres()) run("CREATE VIEW \"FULL_BOUNDING_BOXES\" AS SELECT code AS id FROM rocks");

  // Other tests' schemas on a shared server are left out as system schemas are.
  std::vector<std::string> others;
  if (postgres()) {
    auto rows = c->load(sv::Statement{
        "SELECT schema_name::text FROM information_schema.schemata WHERE schema_name <> $1",
        {sv::Bind{sv::SqlValue{schema}}}, false});
    ASSERT_TRUE(rows) << rows.error().full();
    for (const auto& row : *rows) others.push_back(*sv::text_at(row, 0));
  }
  auto listed = dictionary::list_all(*c, others);
  ASSERT_TRUE(listed) << listed.error().full();
  std::vector<ConstrainedTableEntry> ours;
  for (auto& entry : *listed)
    if (entry.schema_name == owner()) ours.push_back(std::move(entry));
  std::vector<ConstrainedTableEntry> expected = {{owner(), "Srs", T::Text}, {owner(), "rocks", T::Int8}};
  if (postgres()) expected.push_back({owner(), "FULL_BOUNDING_BOXES", T::Int8});
  expected.push_back({owner(), "rock_names", T::Int8});
  EXPECT_EQ(ours, expected);

  std::vector<std::string> system = others;
  system.push_back(owner());
  auto hidden = dictionary::list_all(*c, system);
  ASSERT_TRUE(hidden) << hidden.error().full();
  EXPECT_TRUE(std::none_of(hidden->begin(), hidden->end(),
                           [&](const auto& e) { return e.schema_name == owner(); }));
}

WUV_INSTANTIATE_BACKEND_TESTS(DictionaryTest);

} // namespace
} // namespace wuv_database::core::constrained_attributes
