#include "wuv_database/migrations.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/password.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::migrations {
namespace {

using ::testing::ElementsAre;
using wuv_database_core::migrations::kBookkeepingTable;
using wuv_database_core::sql_value::SqlValue;
using wuv_database_core::testing::BackendTest;
namespace sv = wuv_database_core::sql_value;

const char* const kFileTables[][2] = {
    {"elevation_tiles", "filename"}, {"geometry_hulls", "file_name"},    {"geometry_tiles", "filename"},
    {"node_flag_tiles", "filename"}, {"property_tiles", "filename"},     {"region_flag_tiles", "filename"},
    {"split_face_tiles", "filename"}, {"split_node_tiles", "filename"}, {"textures", "tex_tile"},
};

// A small stand-in schema: users and the nine file-name columns.
std::vector<std::string> fixture_schema_for(Dialect d) {
  std::vector<std::string> out = {fmt::format("CREATE TABLE users (id integer PRIMARY KEY, password {})",
                                              d == Dialect::Postgres ? "bytea" : "blob")};
  for (const auto& [table, column] : kFileTables)
    out.push_back(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, {} text)", table, column));
  return out;
}

std::vector<std::string> fixture_seeds(Dialect d) {
  return {d == Dialect::Postgres ? "INSERT INTO users VALUES (1, '\\x21'::bytea)" : "INSERT INTO users VALUES (1, X'21')"};
}

class SchemaMigrationsTest : public BackendTest {
protected:
  std::vector<std::string> bookkeeping(DatabaseConnection& c) {
    auto rows = c.load(statement(fmt::format("SELECT VERSION FROM {} ORDER BY VERSION", kBookkeepingTable)));
    if (!rows) throw std::runtime_error(rows.error().display());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(*sv::text_at(r, 0));
    return out;
  }

  std::string admin_hash(DatabaseConnection& c) {
    auto row = c.load_one(statement("SELECT password FROM users WHERE id = 1"));
    if (!row) throw std::runtime_error(row.error().display());
    const sv::Bytes bytes = *sv::bytes_at(*row, 0);
    return std::string(bytes.begin(), bytes.end());
  }

  // The stored names of `table`'s column, by id; "NULL" for a null.
  std::vector<std::string> names(DatabaseConnection& c, const std::string& table, const std::string& column) {
    auto rows = c.load(statement(fmt::format("SELECT {} FROM {} ORDER BY id", column, table)));
    if (!rows) throw std::runtime_error(rows.error().display());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(sv::opt_text_at(r, 0)->value_or("NULL"));
    return out;
  }

  void create_fixture(DatabaseConnection& c) {
    for (const std::string& sql : fixture_schema_for(c.dialect())) ASSERT_TRUE(c.execute_raw(sql)) << sql;
  }

  void insert_names(DatabaseConnection& c, const std::vector<std::optional<std::string>>& stored) {
    for (const auto& [table, column] : kFileTables)
      for (std::size_t i = 0; i < stored.size(); ++i) {
        auto done = c.execute(statement(fmt::format("INSERT INTO {} (id, {}) VALUES ($1, $2)", table, column),
                                        {SqlValue{std::int64_t(i)},
                                         stored[i] ? SqlValue{*stored[i]} : SqlValue{sv::Null{}}}));
        ASSERT_TRUE(done) << done.error().display();
      }
  }

  RunOptions fixture_options(std::ostream* out, std::optional<std::string> password = std::nullopt) {
    RunOptions options;
    options.progress = out;
    options.admin_password = std::move(password);
    options.baseline_sources = BaselineMigration::Sources{fixture_schema_for, fixture_seeds};
    return options;
  }
};

TEST_P(SchemaMigrationsTest, EmptyDatabaseGetsTheBaselineThenTheStoragePathRewrite) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  ASSERT_TRUE(run(c, "/srv/store", fixture_options(&out, "s3cret pass")));
  EXPECT_EQ(out.str(),
            "Running database migration 1/2 `2016-01-01-000000_baseline`: OK\n"
            "Running database migration 2/2 `2024-03-21-123023_relative_storage_path`: OK\n");
  EXPECT_THAT(bookkeeping(c), ElementsAre("20160101000000", "20240321123023"));
  const std::string hash = admin_hash(c);
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=65536,t=3,p=1$")) << hash;
  EXPECT_TRUE(wuv_database_core::password::verify_password(hash, "s3cret pass"));

  std::ostringstream again;
  ASSERT_TRUE(run(c, "/srv/store", fixture_options(&again, "other")));
  EXPECT_EQ(again.str(), "");
  EXPECT_TRUE(wuv_database_core::password::verify_password(admin_hash(c), "s3cret pass"));
}

TEST_P(SchemaMigrationsTest, ApplyPendingListsTheVersionsItApplied) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  const auto first = apply_pending(c, "/srv/store", fixture_options(&out));
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_THAT(*first, ElementsAre("20160101000000", "20240321123023"));
  const auto second = apply_pending(c, "/srv/store", fixture_options(&out));
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, ElementsAre());
}

TEST_P(SchemaMigrationsTest, WithoutAPasswordTheAdministratorKeepsTheUnusableHash) {
  std::ostringstream out;
  for (std::optional<std::string> password : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    DatabaseConnection fresh = open_connection();
    ASSERT_TRUE(fresh.execute_raw("DROP TABLE IF EXISTS " + std::string(kBookkeepingTable)));
    for (const auto& [table, column] : kFileTables) ASSERT_TRUE(fresh.execute_raw(fmt::format("DROP TABLE IF EXISTS {}", table)));
    ASSERT_TRUE(fresh.execute_raw("DROP TABLE IF EXISTS users"));
    ASSERT_TRUE(run(fresh, "/srv/store", fixture_options(&out, password)));
    EXPECT_EQ(admin_hash(fresh), "!");
    EXPECT_FALSE(wuv_database_core::password::verify_password(admin_hash(fresh), ""));
  }
}

TEST_P(SchemaMigrationsTest, RealSchemaMigratesOnceWithItsSeeds) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  RunOptions options;
  options.progress = &out;
  options.admin_password = "initial";
  wuv::Result<void> result = run(c, "/srv/store", options);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(out.str(),
            "Running database migration 1/2 `2016-01-01-000000_baseline`: OK\n"
            "Running database migration 2/2 `2024-03-21-123023_relative_storage_path`: OK\n");
  EXPECT_TRUE(wuv_database_core::password::verify_password(admin_hash(c), "initial"));
  EXPECT_EQ(count(c, "users"), 2);
  EXPECT_EQ(count(c, "color_schemes"), 14);

  std::ostringstream again;
  options.progress = &again;
  ASSERT_TRUE(run(c, "/srv/store", options));
  EXPECT_EQ(again.str(), "");
  EXPECT_THAT(bookkeeping(c), ElementsAre("20160101000000", "20240321123023"));
}

TEST_P(SchemaMigrationsTest, StripMakesNamesUnderTheRootRelativeInEveryColumn) {
  DatabaseConnection c = open_connection();
  create_fixture(c);
  insert_names(c, {"C:/data/a/b", "a/b", std::nullopt, "C:/database/x", "C:/data"});
  ASSERT_TRUE(RelativeStoragePathMigration("C:/data").apply(c));
  for (const auto& [table, column] : kFileTables)
    EXPECT_THAT(names(c, table, column), ElementsAre("a/b", "a/b", "NULL", "C:/database/x", "C:/data")) << table;
}

TEST_P(SchemaMigrationsTest, RootsEndingInASeparator) {
  struct Case {
    std::string root;
    PathRewrite rewrite;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"C:/data/", PathRewrite::Strip, "C:/data/a/b", "a/b"},
      {"C:\\data\\", PathRewrite::Strip, "C:\\data\\/a", "a"},
      {"C:\\data\\", PathRewrite::Strip, "C:\\data\\a", "C:\\data\\a"},
      {"C:/data", PathRewrite::Prefix, "a/b", "C:/data/a/b"},
      {"C:/data/", PathRewrite::Prefix, "a/b", "C:/data/a/b"},
      {"C:/data", PathRewrite::Prefix, "C:/data/a/b", "C:/data/C:/data/a/b"},
  };
  DatabaseConnection c = open_connection();
  create_fixture(c);
  insert_names(c, {"placeholder"});
  for (const Case& k : cases) {
    for (const auto& [table, column] : kFileTables)
      ASSERT_TRUE(c.execute(statement(fmt::format("UPDATE {} SET {} = $1", table, column), {SqlValue{k.stored}})));
    RelativeStoragePathMigration m(k.root);
    ASSERT_TRUE(k.rewrite == PathRewrite::Strip ? m.apply(c) : m.revert(c));
    EXPECT_THAT(names(c, "textures", "tex_tile"), ElementsAre(k.expected)) << k.root << " " << k.stored;
    EXPECT_THAT(names(c, "elevation_tiles", "filename"), ElementsAre(k.expected)) << k.root << " " << k.stored;
  }
}

TEST(PathRewriteStatements, RenderPerDialect) {
  const auto sqlite = path_rewrite_statements(PathRewrite::Strip, Dialect::Sqlite, "/srv/store");
  ASSERT_EQ(sqlite.size(), 9u);
  EXPECT_EQ(sqlite[1].sql,
            "UPDATE \"geometry_hulls\" SET \"file_name\" = replace(\"geometry_hulls\".\"file_name\", :in0, :in1) "
            "WHERE (\"geometry_hulls\".\"file_name\" IS NOT NULL)");
  EXPECT_EQ(sv::binds_text(sqlite[1].binds), "[\"/srv/store/\", \"\"]");
  const auto pg = path_rewrite_statements(PathRewrite::Prefix, Dialect::Postgres, "/srv/store/");
  EXPECT_EQ(pg[8].sql,
            "UPDATE \"textures\" SET \"tex_tile\" = (($1 || \"textures\".\"tex_tile\")) "
            "WHERE (\"textures\".\"tex_tile\" IS NOT NULL)");
  EXPECT_EQ(sv::binds_text(pg[8].binds), "[\"/srv/store/\"]");
}

// The statements as the catalogue writes them: visiting order, parentheses, binds.
TEST(PathRewriteStatements, NotationOfBothSteps) {
  struct Case {
    PathRewrite rewrite;
    std::size_t index;
    std::string notation;
  };
  const Case cases[] = {
      {PathRewrite::Strip, 0,
       "UPDATE elevation_tiles SET filename = replace(elevation_tiles.filename, ?, ?) WHERE "
       "(elevation_tiles.filename IS NOT NULL)"},
      {PathRewrite::Strip, 6,
       "UPDATE split_face_tiles SET filename = replace(split_face_tiles.filename, ?, ?) WHERE "
       "(split_face_tiles.filename IS NOT NULL)"},
      {PathRewrite::Strip, 7,
       "UPDATE split_node_tiles SET filename = replace(split_node_tiles.filename, ?, ?) WHERE "
       "(split_node_tiles.filename IS NOT NULL)"},
      {PathRewrite::Strip, 8,
       "UPDATE textures SET tex_tile = replace(textures.tex_tile, ?, ?) WHERE (textures.tex_tile IS NOT NULL)"},
      {PathRewrite::Prefix, 1,
       "UPDATE geometry_hulls SET file_name = ((? || geometry_hulls.file_name)) WHERE "
       "(geometry_hulls.file_name IS NOT NULL)"},
      {PathRewrite::Prefix, 6,
       "UPDATE split_face_tiles SET filename = ((? || split_face_tiles.filename)) WHERE "
       "(split_face_tiles.filename IS NOT NULL)"},
      {PathRewrite::Prefix, 7,
       "UPDATE split_node_tiles SET filename = ((? || split_node_tiles.filename)) WHERE "
       "(split_node_tiles.filename IS NOT NULL)"},
      {PathRewrite::Prefix, 8,
       "UPDATE textures SET tex_tile = ((? || textures.tex_tile)) WHERE (textures.tex_tile IS NOT NULL)"},
  };
  for (const Case& k : cases) {
    const auto statements = path_rewrite_statements(k.rewrite, Dialect::Notation, "D:/store");
    ASSERT_EQ(statements.size(), 9u);
    const Statement& s = statements[k.index];
    EXPECT_EQ(s.sql, k.notation);
    EXPECT_FALSE(s.cacheable) << k.notation;
    if (k.rewrite == PathRewrite::Strip) {
      ASSERT_EQ(s.binds.size(), 2u);
      EXPECT_EQ(s.binds[0].value, SqlValue{std::string("D:/store/")});
      EXPECT_EQ(s.binds[1].value, SqlValue{std::string()});
      EXPECT_TRUE(s.binds[1].keep_empty) << "a null replacement would null every name";
    } else {
      ASSERT_EQ(s.binds.size(), 1u);
      EXPECT_EQ(s.binds[0].value, SqlValue{std::string("D:/store/")});
    }
  }
  const auto tables = path_rewrite_statements(PathRewrite::Prefix, Dialect::Notation, "x");
  std::vector<std::string> visited;
  for (const Statement& s : tables) visited.push_back(s.sql.substr(0, s.sql.find(" SET ")));
  EXPECT_THAT(visited, ElementsAre("UPDATE elevation_tiles", "UPDATE geometry_hulls", "UPDATE geometry_tiles",
                                   "UPDATE node_flag_tiles", "UPDATE property_tiles", "UPDATE region_flag_tiles",
                                   "UPDATE split_face_tiles", "UPDATE split_node_tiles", "UPDATE textures"));
}

TEST(PathRewriteStatements, OracleQuotesUpperCaseNamesAndNumbersFromZero) {
  const auto statements = path_rewrite_statements(PathRewrite::Strip, Dialect::Oracle, "D:/store");
  EXPECT_EQ(statements[8].sql,
            "UPDATE \"TEXTURES\" SET \"TEX_TILE\" = replace(\"TEXTURES\".\"TEX_TILE\", :in0, :in1) WHERE "
            "(\"TEXTURES\".\"TEX_TILE\" IS NOT NULL)");
}

TEST(PathRewritePrefix, SeparatorRulesOfTheTwoSteps) {
  struct Case {
    std::string root;
    PathRewrite rewrite;
    std::string prefix;
  };
  const Case cases[] = {
      {"D:/store", PathRewrite::Strip, "D:/store/"},
      {"D:/store", PathRewrite::Prefix, "D:/store/"},
      {"D:/store/", PathRewrite::Strip, "D:/store/"},
      {"D:/store/", PathRewrite::Prefix, "D:/store/"},
      {"", PathRewrite::Strip, "/"},
      {"", PathRewrite::Prefix, "/"},
      {"D:\\store\\", PathRewrite::Strip, "D:\\store\\/"},
      {"D:\\store\\", PathRewrite::Prefix, "D:\\store\\"},
      {"D:\\store", PathRewrite::Prefix, "D:\\store/"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(path_rewrite_prefix(k.rewrite, k.root), k.prefix) << k.root;
    EXPECT_EQ(path_rewrite_statements(k.rewrite, Dialect::Sqlite, k.root)[0].binds[0].value, SqlValue{k.prefix})
        << k.root;
  }
}

TEST_P(SchemaMigrationsTest, StripAndPrefixOfTheCatalogueExample) {
  struct Case {
    std::string root;
    PathRewrite rewrite;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"D:/store", PathRewrite::Strip, "D:/store/ab/cd", "ab/cd"},
      {"D:/store", PathRewrite::Prefix, "ab/cd", "D:/store/ab/cd"},
      {"D:/store", PathRewrite::Strip, "x/D:/store/y/D:/store/z", "x/y/z"},
      {"C:\\data\\", PathRewrite::Prefix, "a", "C:\\data\\a"},
      {"", PathRewrite::Prefix, "a", "/a"},
  };
  DatabaseConnection c = open_connection();
  create_fixture(c);
  insert_names(c, {"placeholder", std::nullopt});
  for (const Case& k : cases) {
    for (const auto& [table, column] : kFileTables)
      ASSERT_TRUE(c.execute(
          statement(fmt::format("UPDATE {} SET {} = $1 WHERE id = 0", table, column), {SqlValue{k.stored}})));
    RelativeStoragePathMigration m(k.root);
    ASSERT_TRUE(k.rewrite == PathRewrite::Strip ? m.apply(c) : m.revert(c));
    for (const auto& [table, column] : kFileTables)
      EXPECT_THAT(names(c, table, column), ElementsAre(k.expected, "NULL")) << table << " " << k.stored;
  }
}

TEST_P(SchemaMigrationsTest, RollbackOnlyRunPrintsNothing) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  RunOptions options = fixture_options(&out);
  options.rollback_only = true;
  ASSERT_TRUE(run(c, "/srv/store", options));
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(bookkeeping(c), ElementsAre("20160101000000", "20240321123023"));
}

TEST_P(SchemaMigrationsTest, NeverCommittedTransactionNeedsAConnectionWithoutOne) {
  DatabaseConnection c = open_connection();
  auto inside = [](DatabaseConnection& conn) -> wuv::Result<void> {
    return begin_never_committed_transaction(conn);
  };
  EXPECT_THROW((void)c.run_in_transaction(inside), wuv::Panic);
}

TEST_P(SchemaMigrationsTest, NothingDoneInsideTheNeverCommittedTransactionPersists) {
  {
    DatabaseConnection c = open_connection();
    ASSERT_TRUE(c.execute_raw("CREATE TABLE kept_probe (v INTEGER)"));
    ASSERT_TRUE(begin_never_committed_transaction(c));
    EXPECT_EQ(c.depth(), 1u);
    auto insert = [](DatabaseConnection& conn) -> wuv::Result<void> {
      return conn.execute_raw("INSERT INTO kept_probe (v) VALUES (1)");
    };
    ASSERT_TRUE(c.run_in_transaction(insert)); // a savepoint level inside the kept one
    EXPECT_EQ(c.depth(), 1u);
  } // closing the connection rolls the kept transaction back
  DatabaseConnection again = open_connection();
  EXPECT_EQ(count(again, "kept_probe"), 0);
}

WUV_INSTANTIATE_BACKEND_TESTS(SchemaMigrationsTest);

} // namespace
} // namespace wuv_database::migrations
