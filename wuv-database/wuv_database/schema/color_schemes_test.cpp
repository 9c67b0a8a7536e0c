#include "wuv_database/schema/color_schemes.hpp"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::schema::color_schemes {
namespace {

using wuv_database_core::testing::TestBackend;

const Scheme& scheme_named(std::string_view name) {
  for (const Scheme& s : default_schemes())
    if (s.name == name) return s;
  throw std::runtime_error(fmt::format("no scheme {}", name));
}

TEST(DefaultColorSchemes, NamesIdsAndStopCountsInInsertionOrder) {
  const std::vector<std::tuple<std::int64_t, std::string_view, std::size_t>> expected = {
      {1, "BlueCyanYellowRed", 4}, {2, "BlueGreenYellowRed", 4},   {3, "BlueWhiteOrangeRed", 5},
      {4, "BlueYellowGreen", 3},   {5, "BlueYellowRed", 3},        {6, "DEM", 6},
      {7, "BlueWhiteRed", 3},      {8, "GreenYellowRed", 3},       {9, "Haxby", 11},
      {10, "Thermal", 11},         {11, "SEGY Black-White-Red", 3}, {12, "SEGY Blue-White-Red", 3},
      {13, "SEGY Petrel", 256},    {14, "SEGY OpendTect", 256},
  };
  std::vector<std::tuple<std::int64_t, std::string_view, std::size_t>> actual;
  std::size_t first_ten = 0;
  std::size_t segy = 0;
  for (const Scheme& s : default_schemes()) {
    actual.emplace_back(s.id, s.name, s.stops.size());
    EXPECT_EQ(s.type, SchemeType::Continuous) << s.name;
    (s.id <= 10 ? first_ten : segy) += s.stops.size();
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(first_ten, 53U);
  EXPECT_EQ(segy, 518U);
}

TEST(DefaultColorSchemes, SegmentIdsAscendWithoutGapsUpToTheNextIds) {
  std::int64_t next_segment = 1;
  std::int64_t next_scheme = 1;
  for (const Scheme& s : default_schemes()) {
    EXPECT_EQ(s.id, next_scheme) << s.name;
    EXPECT_EQ(s.first_segment_id, next_segment) << s.name;
    next_scheme = s.id + 1;
    next_segment = s.first_segment_id + static_cast<std::int64_t>(s.stops.size());
  }
  EXPECT_EQ(next_scheme, kNextSchemeId);
  EXPECT_EQ(next_segment, kNextSegmentId);
}

TEST(DefaultColorSchemes, EveryRampRunsFromZeroToOneInAscendingPositions) {
  for (const Scheme& s : default_schemes()) {
    ASSERT_FALSE(s.stops.empty()) << s.name;
    EXPECT_EQ(s.stops.front().to_value, 0.0) << s.name;
    EXPECT_EQ(s.stops.back().to_value, 1.0) << s.name;
    for (std::size_t i = 0; i < s.stops.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(s.stops[i - 1].to_value, s.stops[i].to_value) << s.name << " stop " << i;
      }
      for (float c : {s.stops[i].red, s.stops[i].green, s.stops[i].blue}) {
        EXPECT_TRUE(c >= 0.0F && c <= 1.0F) << s.name << " stop " << i;
      }
    }
  }
}

TEST(DefaultColorSchemes, StopsHoldTheSeededValuesExactly) {
  struct Case {
    std::string_view scheme;
    std::size_t index;
    Stop stop;
  };
  const Case cases[] = {
      {"BlueCyanYellowRed", 0, {0.0, 0.0F, 0.0F, 1.0F}},
      {"BlueCyanYellowRed", 1, {0.33299999999999996, 0.0F, 1.0F, 1.0F}},
      {"BlueGreenYellowRed", 1, {0.33299999999999996, 0.0F, 1.0F, 0.0F}},
      {"BlueGreenYellowRed", 2, {0.667, 1.0F, 1.0F, 0.0F}},
      {"BlueWhiteOrangeRed", 0, {0.0, 0.105882354F, 0.17254902F, 0.38431373F}},
      {"DEM", 5, {1.0, 1.0F, 1.0F, 1.0F}},
      {"Thermal", 6, {0.6, 0.6882429F, 0.37059587F, 0.49803922F}},
      {"Thermal", 10, {1.0, 0.9098039F, 0.98039216F, 0.35686275F}},
      {"BlueWhiteRed", 1, {0.5, 1.0F, 1.0F, 1.0F}},
      {"SEGY Blue-White-Red", 1, {0.5, 0.0F, 0.0F, 0.0F}},
      {"SEGY Petrel", 0, {0.0, 0.63137255F, 1.0F, 1.0F}},
      {"SEGY Petrel", 1, {0.00392156862745098, 0.62745098F, 0.97647059F, 0.99607843F}},
      {"SEGY Petrel", 128, {128.0 / 255.0, 0.79215686F, 0.78823529F, 0.78039216F}},
      {"SEGY Petrel", 255, {1.0, 1.0F, 1.0F, 0.0F}},
      {"SEGY OpendTect", 0, {0.0, 0.66666667F, 0.0F, 0.0F}},
      {"SEGY OpendTect", 254, {0.996078431372549, 0.01176471F, 0.01176471F, 0.01960784F}},
      {"SEGY OpendTect", 255, {1.0, 0.0F, 0.0F, 0.0F}},
  };
  for (const Case& c : cases) {
    const Stop& s = scheme_named(c.scheme).stops[c.index];
    SCOPED_TRACE(fmt::format("{} stop {}", c.scheme, c.index));
    EXPECT_EQ(s.to_value, c.stop.to_value);
    EXPECT_EQ(s.red, c.stop.red);
    EXPECT_EQ(s.green, c.stop.green);
    EXPECT_EQ(s.blue, c.stop.blue);
  }
  // The second stop lies one step below 0.333, not on it.
  EXPECT_NE(scheme_named("BlueCyanYellowRed").stops[1].to_value, 0.333);
}

TEST(DefaultColorSchemes, StatementsInsertExplicitIdsThenMoveTheIdentities) {
  const auto sqlite = seed_statements(Dialect::Sqlite);
  ASSERT_EQ(sqlite.size(), 28U + 4U);
  EXPECT_EQ(sqlite[0],
            R"(INSERT INTO "color_schemes" ("id", "name", "scheme_type") VALUES (1, 'BlueCyanYellowRed', 0))");
  EXPECT_EQ(sqlite[1], R"(INSERT INTO "color_scheme_segments" ("id", "color_scheme_id", "to_value", "to_color_red", )"
                       R"("to_color_green", "to_color_blue") VALUES (1, 1, 0, 0, 0, 1), )"
                       R"((2, 1, 0.33299999999999996, 0, 1, 1), (3, 1, 0.667, 1, 1, 0), (4, 1, 1, 1, 0, 0))");
  // Components are written as the stored float's exact value.
  EXPECT_NE(sqlite[19].find("(49, 10, 0.6, 0.6882429122924805, 0.37059587240219116, 0.49803921580314636)"),
            std::string::npos)
      << sqlite[19];
  EXPECT_EQ(std::vector<std::string>(sqlite.end() - 4, sqlite.end()),
            (std::vector<std::string>{
                "DELETE FROM sqlite_sequence WHERE name = 'color_schemes'",
                "INSERT INTO sqlite_sequence (name, seq) VALUES ('color_schemes', 14)",
                "DELETE FROM sqlite_sequence WHERE name = 'color_scheme_segments'",
                "INSERT INTO sqlite_sequence (name, seq) VALUES ('color_scheme_segments', 571)",
            }));

  const auto postgres = seed_statements(Dialect::Postgres);
  ASSERT_EQ(postgres.size(), 28U + 2U);
  EXPECT_TRUE(std::equal(postgres.begin(), postgres.begin() + 28, sqlite.begin()));
  EXPECT_EQ(std::vector<std::string>(postgres.end() - 2, postgres.end()),
            (std::vector<std::string>{
                R"(SELECT setval(pg_get_serial_sequence('"color_schemes"', 'id'), 14))",
                R"(SELECT setval(pg_get_serial_sequence('"color_scheme_segments"', 'id'), 571))",
            }));
}

TEST(DefaultColorSchemes, OnlyExecutedDialectsHaveSeeds) {
  EXPECT_THROW(seed_statements(Dialect::Oracle), wuv::Panic);
  EXPECT_THROW(seed_statements(Dialect::Notation), wuv::Panic);
}

// The three tables as plainly as each backend declares them; the schema proper is tested with
// the generated DDL.
const char* const kSqliteTables[] = {
    R"(CREATE TABLE "color_schemes" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "name" TEXT NOT NULL,
       "scheme_type" INTEGER NOT NULL))",
    R"(CREATE TABLE "color_scheme_segments" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,
       "color_scheme_id" INTEGER NOT NULL REFERENCES "color_schemes" ("id") ON DELETE CASCADE,
       "to_value" REAL NOT NULL, "to_color_red" REAL NOT NULL, "to_color_green" REAL NOT NULL,
       "to_color_blue" REAL NOT NULL))",
    R"(CREATE TABLE "color_scheme_quanta" ("id" INTEGER PRIMARY KEY AUTOINCREMENT,
       "color_scheme_id" INTEGER NOT NULL REFERENCES "color_schemes" ("id") ON DELETE CASCADE,
       "color_red" REAL NOT NULL, "color_green" REAL NOT NULL, "color_blue" REAL NOT NULL,
       "ordering" INTEGER NOT NULL))",
};
const char* const kPostgresTables[] = {
    R"(CREATE TABLE "color_schemes" ("id" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
       "name" text NOT NULL, "scheme_type" smallint NOT NULL))",
    R"(CREATE TABLE "color_scheme_segments" ("id" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
       "color_scheme_id" bigint NOT NULL REFERENCES "color_schemes" ("id") ON DELETE CASCADE,
       "to_value" double precision NOT NULL, "to_color_red" real NOT NULL,
       "to_color_green" real NOT NULL, "to_color_blue" real NOT NULL))",
    R"(CREATE TABLE "color_scheme_quanta" ("id" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
       "color_scheme_id" bigint NOT NULL REFERENCES "color_schemes" ("id") ON DELETE CASCADE,
       "color_red" real NOT NULL, "color_green" real NOT NULL, "color_blue" real NOT NULL,
       "ordering" bigint NOT NULL))",
};

using Rows = std::vector<std::vector<std::string>>;

// Runs SQL texts on one backend through its C client library. Results come back as text;
// SQLite reals in their shortest round-trip form, as PostgreSQL writes them.
class RawDatabase {
public:
  virtual ~RawDatabase() = default;
  virtual void exec(const std::string& sql) = 0;
  virtual Rows query(const std::string& sql) = 0;
};

class SqliteDatabase final : public RawDatabase {
public:
  explicit SqliteDatabase(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    exec("PRAGMA foreign_keys = ON");
  }
  ~SqliteDatabase() override { sqlite3_close(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void exec(const std::string& sql) override { (void)query(sql); }

  Rows query(const std::string& sql) override {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
      throw std::runtime_error(fmt::format("{}: {}", sqlite3_errmsg(db_), sql.substr(0, 200)));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    Rows rows;
    int rc = 0;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
        if (sqlite3_column_type(stmt.get(), i) == SQLITE_FLOAT) {
          row.push_back(fmt::format("{}", sqlite3_column_double(stmt.get(), i)));
        } else {
          const auto* text = sqlite3_column_text(stmt.get(), i);
          row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
        }
      }
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(fmt::format("{}: {}", sqlite3_errmsg(db_), sql.substr(0, 200)));
    return rows;
  }

private:
  sqlite3* db_ = nullptr;
};

class PostgresDatabase final : public RawDatabase {
public:
  explicit PostgresDatabase(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    exec("SET client_min_messages TO warning"); // no notices from dropping the test schema
  }
  ~PostgresDatabase() override { PQfinish(conn_); }
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  void exec(const std::string& sql) override { (void)query(sql); }

  Rows query(const std::string& sql) override {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_, sql.c_str()), &PQclear);
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error(fmt::format("{}: {}", PQerrorMessage(conn_), sql.substr(0, 200)));
    Rows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < PQnfields(result.get()); ++c) row.emplace_back(PQgetvalue(result.get(), r, c));
    }
    return rows;
  }

private:
  PGconn* conn_ = nullptr;
};

class ColorSchemeSeedTest : public ::testing::TestWithParam<TestBackend> {
protected:
  void SetUp() override {
    if (GetParam() == TestBackend::Postgres) {
      const char* url = std::getenv("WUV_TEST_POSTGRES_URL");
      if (url == nullptr || *url == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
      db = std::make_unique<PostgresDatabase>(url);
      schema = "t_" + wuv_database_core::testing::random_suffix();
      db->exec("CREATE SCHEMA " + schema);
      db->exec("SET search_path TO " + schema);
      for (const char* sql : kPostgresTables) db->exec(sql);
    } else {
      path = (std::filesystem::temp_directory_path() /
              ("wuv_color_schemes_" + wuv_database_core::testing::random_suffix() + ".sqlite"))
                 .string();
      db = std::make_unique<SqliteDatabase>(path);
      for (const char* sql : kSqliteTables) db->exec(sql);
    }
  }

  void TearDown() override {
    if (db && !schema.empty()) {
      try {
        db->exec("DROP SCHEMA " + schema + " CASCADE");
      } catch (const std::exception&) {
      }
    }
    db.reset();
    if (!path.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }

  Dialect dialect() const { return GetParam() == TestBackend::Postgres ? Dialect::Postgres : Dialect::Sqlite; }

  void seed() {
    for (const std::string& sql : seed_statements(dialect())) db->exec(sql);
  }

  std::unique_ptr<RawDatabase> db;
  std::string schema;
  std::string path;
};

TEST_P(ColorSchemeSeedTest, StoresEverySchemeAndStop) {
  seed();
  Rows expected_heads;
  Rows expected_counts;
  for (const Scheme& s : default_schemes()) {
    expected_heads.push_back({std::to_string(s.id), std::string(s.name), "0"});
    expected_counts.push_back({std::to_string(s.id), std::to_string(s.stops.size())});
  }
  EXPECT_EQ(db->query(R"(SELECT "id", "name", "scheme_type" FROM "color_schemes" ORDER BY "id")"), expected_heads);
  EXPECT_EQ(db->query(R"(SELECT "color_scheme_id", COUNT(*) FROM "color_scheme_segments")"
                      R"( GROUP BY "color_scheme_id" ORDER BY "color_scheme_id")"),
            expected_counts);
  EXPECT_EQ(db->query(R"(SELECT COUNT(*) FROM "color_scheme_quanta")"), (Rows{{"0"}}));
}

TEST_P(ColorSchemeSeedTest, StoresPositionsAsDoublesAndComponentsAsTheSeededFloats) {
  seed();
  const Rows rows = db->query(R"(SELECT "id", "color_scheme_id", "to_value", "to_color_red", "to_color_green",)"
                              R"( "to_color_blue" FROM "color_scheme_segments" ORDER BY "id")");
  ASSERT_EQ(rows.size(), 571U);
  std::size_t r = 0;
  for (const Scheme& s : default_schemes()) {
    for (std::size_t i = 0; i < s.stops.size(); ++i, ++r) {
      const Stop& stop = s.stops[i];
      const auto& row = rows[r];
      SCOPED_TRACE(fmt::format("{} stop {}", s.name, i));
      EXPECT_EQ(row[0], std::to_string(s.first_segment_id + static_cast<std::int64_t>(i)));
      EXPECT_EQ(row[1], std::to_string(s.id));
      EXPECT_EQ(std::strtod(row[2].c_str(), nullptr), stop.to_value);
      const float components[] = {stop.red, stop.green, stop.blue};
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(std::strtof(row[3 + c].c_str(), nullptr), components[c]) << row[3 + c];
        // A 64-bit column holds the float itself, exactly as a bound float would be stored.
        if (GetParam() == TestBackend::Sqlite) {
          EXPECT_EQ(std::strtod(row[3 + c].c_str(), nullptr), static_cast<double>(components[c])) << row[3 + c];
        }
      }
    }
  }
  EXPECT_EQ(db->query(R"(SELECT "to_value" FROM "color_scheme_segments" WHERE "id" = 2)"),
            (Rows{{"0.33299999999999996"}}));
}

TEST_P(ColorSchemeSeedTest, IdentitiesContinueAfterTheSeededRows) {
  seed();
  EXPECT_EQ(db->query(R"(INSERT INTO "color_schemes" ("name", "scheme_type") VALUES ('Thermal', 0) RETURNING "id")"),
            (Rows{{"15"}}));
  EXPECT_EQ(db->query(R"(INSERT INTO "color_scheme_segments" ("color_scheme_id", "to_value", "to_color_red",)"
                      R"( "to_color_green", "to_color_blue") VALUES (15, 0, 0, 0, 0) RETURNING "id")"),
            (Rows{{"572"}}));
  EXPECT_EQ(db->query(R"(INSERT INTO "color_scheme_quanta" ("color_scheme_id", "color_red", "color_green",)"
                      R"( "color_blue", "ordering") VALUES (15, 0, 0, 0, 0) RETURNING "id")"),
            (Rows{{"1"}}));
}

WUV_INSTANTIATE_BACKEND_TESTS(ColorSchemeSeedTest);

} // namespace
} // namespace wuv_database::schema::color_schemes
