#include "wuv_database_core/migrations.hpp"

#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database_core::migrations {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::BackendTest;

TEST(VersionOf, TakesTheTextBeforeTheFirstUnderscoreWithoutHyphens) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"20160126222300_add_user", "20160126222300"},
      {"2018-10-23-121849_add_node_link_sibling_rank", "20181023121849"},
      {"2026-06-22-112040-0000_add_feature_property_order", "202606221120400000"},
      {"2019-08-20-discrete-colormaps", "20190820discretecolormaps"},
      {"2020-04-03-add-table-voxet_region_names", "20200403addtablevoxet"},
      {"2020-12-10_add_texture_table", "20201210"},
  };
  for (const auto& [name, version] : cases) EXPECT_EQ(version_of(name), version) << name;
}

// Applies nothing to the schema; remembers in which order it was applied.
class RecordingMigration final : public SchemaMigration {
public:
  RecordingMigration(std::string name, std::vector<std::string>* applied)
      : name_(std::move(name)), applied_(applied) {}
  wuv::Result<void> apply(DatabaseConnection&) override {
    applied_->push_back(name_);
    return {};
  }
  wuv::Result<void> revert(DatabaseConnection&) override { return {}; }
  std::string name() const override { return name_; }

private:
  std::string name_;
  std::vector<std::string>* applied_;
};

class ListProvider final : public MigrationProvider {
public:
  ListProvider(std::vector<std::string> names, std::vector<std::string>* applied)
      : names_(std::move(names)), applied_(applied) {}
  wuv::Result<MigrationList> migrations() override {
    MigrationList list;
    for (const auto& n : names_) list.push_back(std::make_unique<RecordingMigration>(n, applied_));
    return list;
  }

private:
  std::vector<std::string> names_;
  std::vector<std::string>* applied_;
};

class FailingProvider final : public MigrationProvider {
public:
  wuv::Result<MigrationList> migrations() override {
    return std::unexpected(wuv::Report::message("the list is gone"));
  }
};

// Seven fixture migrations that each create a table; the fifth is not valid SQL.
const std::vector<SqlMigrationEntry> kSeven = {
    {"CREATE TABLE fx_one (x integer)", "20200101000001_one", "DROP TABLE fx_one"},
    {"CREATE TABLE fx_two (x integer)", "20200101000002_two", "DROP TABLE fx_two"},
    {"CREATE TABLE fx_three (x integer)", "2020-01-01-000003_three", "DROP TABLE fx_three"},
    {"CREATE TABLE fx_four (x integer)", "20200101000004_four", "DROP TABLE fx_four"},
    {"CREATE TABLE fx_five (x integer", "20200101000005_five", "DROP TABLE fx_five"},
    {"CREATE TABLE fx_six (x integer)", "20200101000006_six", "DROP TABLE fx_six"},
    {"CREATE TABLE fx_seven (x integer)", "20200101000007_seven", "DROP TABLE fx_seven"},
};

std::vector<std::unique_ptr<MigrationProvider>> providers_of(std::vector<SqlMigrationEntry> entries) {
  std::vector<std::unique_ptr<MigrationProvider>> p;
  p.push_back(std::make_unique<EmbeddedMigrationTable>(std::move(entries)));
  return p;
}

class MigrationRunnerTest : public BackendTest {
protected:
  std::vector<std::string> bookkeeping(DatabaseConnection& c) {
    auto rows = c.load(statement(fmt::format("SELECT VERSION FROM {} ORDER BY VERSION", kBookkeepingTable)));
    if (!rows) throw std::runtime_error(rows.error().display());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(*sql_value::text_at(r, 0));
    return out;
  }

  bool table_exists(DatabaseConnection& c, const std::string& table) {
    return c.execute_raw("SELECT 1 FROM " + table + " WHERE 1 = 0").has_value();
  }

  std::size_t version_reads() const {
    std::size_t n = 0;
    for (const auto& line : log->lines)
      if (line.starts_with("StatementStart SELECT VERSION")) ++n;
    return n;
  }
};

TEST_P(MigrationRunnerTest, AppliesInVersionOrderNotProviderOrder) {
  DatabaseConnection c = open_connection();
  std::vector<std::string> applied;
  std::vector<std::unique_ptr<MigrationProvider>> providers;
  providers.push_back(std::make_unique<ListProvider>(
      std::vector<std::string>{"20210201110732_y", "2020-12-10_add_texture_table", "2019-08-20-discrete-colormaps2",
                               "2025-10-22-061903-0000_b"},
      &applied));
  providers.push_back(std::make_unique<ListProvider>(
      std::vector<std::string>{"20251014103001_a", "20201124131807_x", "2019-08-20-discrete-colormaps"}, &applied));
  std::ostringstream out;
  ASSERT_TRUE(MigrationRunner(c, std::move(providers), {.progress = &out}).run());
  EXPECT_THAT(applied, ElementsAre("2019-08-20-discrete-colormaps", "2019-08-20-discrete-colormaps2",
                                   "20201124131807_x", "2020-12-10_add_texture_table", "20210201110732_y",
                                   "20251014103001_a", "2025-10-22-061903-0000_b"));
  EXPECT_THAT(bookkeeping(c), ElementsAre("20190820discretecolormaps", "20190820discretecolormaps2", "20201124131807",
                                          "20201210", "20210201110732", "20251014103001", "202510220619030000"));
}

TEST_P(MigrationRunnerTest, EmptySchemaGetsEverythingAndASecondRunNothing) {
  std::vector<SqlMigrationEntry> three(kSeven.begin(), kSeven.begin() + 3);
  {
    DatabaseConnection c = open_connection();
    std::ostringstream out;
    MigrationRunner runner(c, providers_of(three), {.progress = &out});
    ASSERT_TRUE(runner.run());
    EXPECT_EQ(out.str(),
              "Running database migration 1/3 `20200101000001_one`: OK\n"
              "Running database migration 2/3 `20200101000002_two`: OK\n"
              "Running database migration 3/3 `2020-01-01-000003_three`: OK\n");
    EXPECT_EQ(version_reads(), 2u);
    EXPECT_THAT(bookkeeping(c), ElementsAre("20200101000001", "20200101000002", "20200101000003"));
    EXPECT_TRUE(table_exists(c, "fx_three"));
  }
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  MigrationRunner again(c, providers_of(three), {.progress = &out});
  ASSERT_TRUE(again.run());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(again.total(), 0u);
  EXPECT_EQ(bookkeeping(c).size(), 3u);
}

TEST_P(MigrationRunnerTest, IgnoresBookkeepingRowsOfUnknownMigrations) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(applied_versions(c)); // creates the table
  ASSERT_TRUE(c.execute_raw(fmt::format("INSERT INTO {} (VERSION) VALUES ('20990101000000')", kBookkeepingTable)));
  std::ostringstream out;
  MigrationRunner runner(c, providers_of({kSeven[0]}), {.progress = &out});
  ASSERT_TRUE(runner.run());
  EXPECT_EQ(out.str(), "Running database migration 1/1 `20200101000001_one`: OK\n");
  EXPECT_THAT(bookkeeping(c), ElementsAre("20200101000001", "20990101000000"));
}

TEST_P(MigrationRunnerTest, StopsAtTheFirstFailureAndResumesThereNextTime) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  MigrationRunner runner(c, providers_of(kSeven), {.progress = &out});
  wuv::Result<void> result = runner.run();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().display(), StartsWith("Failed to run 20200101000005_five with: "));
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("Running database migration 1/7 `20200101000001_one`: OK",
                                 "Running database migration 2/7 `20200101000002_two`: OK",
                                 "Running database migration 3/7 `2020-01-01-000003_three`: OK",
                                 "Running database migration 4/7 `20200101000004_four`: OK",
                                 "Running database migration 5/7 `20200101000005_five`: Err"));
  EXPECT_EQ(bookkeeping(c).size(), 4u);
  EXPECT_FALSE(table_exists(c, "fx_six"));

  std::ostringstream next_out;
  MigrationRunner next(c, providers_of(kSeven), {.progress = &next_out});
  EXPECT_FALSE(next.run());
  EXPECT_EQ(next.total(), 3u);
  EXPECT_EQ(next_out.str(), "Running database migration 1/3 `20200101000005_five`: Err\n");
}

TEST_P(MigrationRunnerTest, RecordingFailureRollsTheMigrationBack) {
  DatabaseConnection c = open_connection();
  // Records its own version, so that the runner's insert collides.
  const std::string up = fmt::format("INSERT INTO {} (VERSION) VALUES ('20200101000009')", kBookkeepingTable);
  std::ostringstream out;
  wuv::Result<void> result =
      MigrationRunner(c, providers_of({{up, "20200101000009_self", ""}}), {.progress = &out}).run();
  ASSERT_FALSE(result);
  const auto* e = result.error().root_as<sql_value::DbError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, sql_value::DbErrorKind::UniqueViolation);
  EXPECT_EQ(out.str(), "Running database migration 1/1 `20200101000009_self`: Err\n");
  EXPECT_THAT(bookkeeping(c), ElementsAre());
}

TEST_P(MigrationRunnerTest, ProviderFailureEndsTheCountWithNothingApplied) {
  DatabaseConnection c = open_connection();
  std::vector<std::string> applied;
  std::vector<std::unique_ptr<MigrationProvider>> providers;
  providers.push_back(std::make_unique<ListProvider>(std::vector<std::string>{"20200101000001_a"}, &applied));
  providers.push_back(std::make_unique<FailingProvider>());
  std::ostringstream out;
  wuv::Result<void> result = MigrationRunner(c, std::move(providers), {.progress = &out}).run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Failed to get pending migration count: the list is gone");
  EXPECT_THAT(applied, ElementsAre());
  EXPECT_EQ(out.str(), "");
}

TEST_P(MigrationRunnerTest, RollbackOnlyModeAppliesSilentlyAfterOneRead) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  MigrationRunner runner(c, providers_of({kSeven[0], kSeven[1]}), {.rollback_only = true, .progress = &out});
  ASSERT_TRUE(runner.run());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(runner.total(), 0u);
  EXPECT_EQ(version_reads(), 1u);
  EXPECT_THAT(bookkeeping(c), ElementsAre("20200101000001", "20200101000002"));
}

TEST_P(MigrationRunnerTest, AStepCountsPrintsAndReturnsTheVersion) {
  DatabaseConnection c = open_connection();
  ASSERT_TRUE(applied_versions(c));
  SqlMigration in_transaction({"CREATE TABLE fx_a (x integer)", "2020-01-01-000001_a", ""});
  SqlMigration outside({"CREATE TABLE fx_b (x integer)", "20200101000002_b", "", false});
  for (const bool progress : {true, false}) {
    SCOPED_TRACE(progress);
    std::ostringstream out;
    StepState state{c, out, progress, 2, 0};
    log->lines.clear();
    EXPECT_EQ(run_step(state, in_transaction), "20200101000001");
    EXPECT_THAT(log->without_cached(),
                ElementsAre("TransactionBegin 1", "StatementStart CREATE TABLE fx_a (x integer)",
                            "StatementFinish CREATE TABLE fx_a (x integer)", StartsWith("StatementStart INSERT"),
                            StartsWith("StatementFinish INSERT"), "TransactionCommit 1"));
    log->lines.clear();
    EXPECT_EQ(run_step(state, outside), "20200101000002");
    for (const std::string& line : log->lines) EXPECT_THAT(line, StartsWith("Statement"));
    EXPECT_EQ(state.counter, 2u);
    EXPECT_EQ(out.str(), progress ? "Running database migration 1/2 `2020-01-01-000001_a`: OK\n"
                                    "Running database migration 2/2 `20200101000002_b`: OK\n"
                                  : "");
    ASSERT_TRUE(c.execute_raw("DROP TABLE fx_a; DROP TABLE fx_b"));
    ASSERT_TRUE(c.execute_raw(fmt::format("DELETE FROM {}", kBookkeepingTable)));
  }
}

TEST_P(MigrationRunnerTest, TheRunnerListsTheVersionsItApplied) {
  DatabaseConnection c = open_connection();
  std::ostringstream out;
  MigrationRunner runner(c, providers_of(kSeven), {.progress = &out});
  ASSERT_FALSE(runner.run());
  EXPECT_THAT(runner.applied(),
              ElementsAre("20200101000001", "20200101000002", "20200101000003", "20200101000004"));
  EXPECT_EQ(runner.started(), 5u);
  MigrationRunner none(c, providers_of({kSeven[0]}), {.progress = &out});
  ASSERT_TRUE(none.run());
  EXPECT_THAT(none.applied(), ElementsAre());
}

TEST_P(MigrationRunnerTest, TwoProcessesStartingTogetherApplyEachMigrationOnce) {
  // SQLite serialises each migration's transaction only: the slower runner would fail on the
  // duplicate version. PostgreSQL runs hold a lock for their whole duration.
  if (!postgres()) GTEST_SKIP() << "only PostgreSQL runs hold a lock across migrations";
  connection::install_instrumentation_factory({}); // the event log is for one thread
  std::vector<SqlMigrationEntry> three(kSeven.begin(), kSeven.begin() + 3);
  std::ostringstream out[2];
  wuv::Result<void> results[2];
  {
    std::vector<std::jthread> starts;
    for (int i = 0; i < 2; ++i)
      starts.emplace_back([&, i] {
        DatabaseConnection c = open_connection();
        results[i] = MigrationRunner(c, providers_of(three), {.progress = &out[i]}).run();
      });
  }
  ASSERT_TRUE(results[0]) << results[0].error().display();
  ASSERT_TRUE(results[1]) << results[1].error().display();
  EXPECT_EQ(out[0].str().empty() + out[1].str().empty(), 1) << out[0].str() << out[1].str();
  DatabaseConnection c = open_connection();
  EXPECT_EQ(bookkeeping(c).size(), 3u);
}

WUV_INSTANTIATE_BACKEND_TESTS(MigrationRunnerTest);

} // namespace
} // namespace wuv_database_core::migrations
