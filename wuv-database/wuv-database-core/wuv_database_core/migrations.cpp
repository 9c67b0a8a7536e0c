#include "wuv_database_core/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <ostream>

namespace wuv_database_core::migrations {
namespace {

using sql_value::Bind;
using sql_value::Dialect;
using sql_value::Statement;

// Any fixed number: every process of this system that migrates a PostgreSQL database takes it.
constexpr std::int64_t kAdvisoryLockKey = 0x7775765f6d6967; // "wuv_mig"

std::string create_table_sql(Dialect dialect) {
  // Text order of the key must be byte order on both backends (PostgreSQL: collation "C").
  if (dialect == Dialect::Postgres)
    return fmt::format("CREATE TABLE IF NOT EXISTS {} (VERSION VARCHAR(50) COLLATE \"C\" NOT NULL "
                       "PRIMARY KEY, RUN_ON TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT now())",
                       kBookkeepingTable);
  return fmt::format("CREATE TABLE IF NOT EXISTS {} (VERSION VARCHAR(50) NOT NULL PRIMARY KEY, "
                     "RUN_ON TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')))",
                     kBookkeepingTable);
}

Statement insert_version_statement(Dialect dialect, const std::string& version) {
  const std::string_view placeholder = dialect == Dialect::Postgres ? "$1" : ":in0";
  return Statement{fmt::format("INSERT INTO {} (VERSION) VALUES ({})", kBookkeepingTable, placeholder),
                   {Bind{version}},
                   true};
}

wuv::Result<void> record_version(DatabaseConnection& connection, const std::string& version) {
  WUV_TRY(connection.execute(insert_version_statement(connection.dialect(), version)));
  return {};
}

wuv::Result<void> apply_and_record(DatabaseConnection& connection, SchemaMigration& migration) {
  WUV_TRY(migration.apply(connection));
  return record_version(connection, migration.version());
}

} // namespace

std::string version_of(std::string_view name) {
  const std::string_view head = name.substr(0, name.find('_'));
  std::string version;
  version.reserve(head.size());
  for (char c : head)
    if (c != '-') version += c;
  return version;
}

wuv::Result<void> SqlMigration::apply(DatabaseConnection& connection) {
  if (wuv::Result<void> done = connection.execute_raw(entry_.up); !done)
    return std::unexpected(std::move(done).error().context(
        fmt::format("Failed to run {} with: {}", entry_.name, done.error().display())));
  return {};
}

wuv::Result<void> SqlMigration::revert(DatabaseConnection& connection) {
  if (wuv::Result<void> done = connection.execute_raw(entry_.down); !done)
    return std::unexpected(std::move(done).error().context(
        fmt::format("Failed to run {} with: {}", entry_.name, done.error().display())));
  return {};
}

wuv::Result<MigrationList> EmbeddedMigrationTable::migrations() {
  MigrationList list;
  list.reserve(entries_.size());
  for (const SqlMigrationEntry& entry : entries_) list.push_back(std::make_unique<SqlMigration>(entry));
  return list;
}

wuv::Result<std::vector<std::string>> applied_versions(DatabaseConnection& connection) {
  WUV_TRY(connection.execute_raw(create_table_sql(connection.dialect())));
  const std::vector<sql_value::Row> rows = WUV_TRY(connection.load(
      Statement{fmt::format("SELECT VERSION FROM {} ORDER BY VERSION DESC", kBookkeepingTable), {}, true}));
  std::vector<std::string> versions;
  versions.reserve(rows.size());
  for (const sql_value::Row& row : rows) versions.push_back(WUV_TRY(sql_value::text_at(row, 0)));
  return versions;
}

wuv::Result<MigrationList> pending_migrations(DatabaseConnection& connection,
                                              const std::vector<std::unique_ptr<MigrationProvider>>& providers) {
  std::vector<std::string> applied = WUV_TRY(applied_versions(connection));
  std::sort(applied.begin(), applied.end());

  MigrationList known;
  for (const std::unique_ptr<MigrationProvider>& provider : providers) {
    MigrationList list = WUV_TRY(provider->migrations());
    for (std::unique_ptr<SchemaMigration>& m : list) known.push_back(std::move(m));
  }

  std::vector<std::pair<std::string, std::unique_ptr<SchemaMigration>>> keyed;
  keyed.reserve(known.size());
  for (std::unique_ptr<SchemaMigration>& m : known) {
    std::string version = m->version();
    if (!std::binary_search(applied.begin(), applied.end(), version))
      keyed.emplace_back(std::move(version), std::move(m));
  }
  // std::string orders by unsigned character code with a prefix first: the versions' order.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < keyed.size(); ++i)
    if (keyed[i - 1].first == keyed[i].first)
      wuv::panic(fmt::format("Two migrations share the version {}", keyed[i].first));

  MigrationList pending;
  pending.reserve(keyed.size());
  for (auto& [version, m] : keyed) pending.push_back(std::move(m));
  return pending;
}

wuv::Result<std::string> run_step(StepState& state, SchemaMigration& migration) {
  ++state.counter;
  if (state.progress) {
    state.out << fmt::format("Running database migration {}/{} `{}`:", state.counter, state.total,
                             migration.name());
    state.out.flush(); // a failed flush only loses progress text
  }
  wuv::Result<void> done =
      migration.runs_in_transaction()
          // The connection's transaction keeps the work's error unless the rollback fails for
          // another reason than a broken transaction state; a failed commit is the result.
          ? state.connection.run_in_transaction(
                [&migration](DatabaseConnection& c) { return apply_and_record(c, migration); })
          : apply_and_record(state.connection, migration);
  if (state.progress) state.out << (done ? " OK\n" : " Err\n");
  if (!done) return std::unexpected(std::move(done).error());
  return migration.version();
}

MigrationRunner::MigrationRunner(DatabaseConnection& connection,
                                 std::vector<std::unique_ptr<MigrationProvider>> providers,
                                 RunnerOptions options)
    : providers_(std::move(providers)),
      state_{connection, options.progress != nullptr ? *options.progress : std::cout,
             !options.rollback_only} {}

wuv::Result<void> MigrationRunner::run() {
  DatabaseConnection& connection = state_.connection;
  if (connection.dialect() != Dialect::Postgres) return run_locked();
  // A session lock: it outlives the per-migration transactions, and closing the session
  // releases it should this process die mid-run.
  WUV_TRY(connection.load(Statement{fmt::format("SELECT pg_advisory_lock({})", kAdvisoryLockKey), {}, true}));
  wuv::Result<void> result = run_locked();
  wuv::Result<std::vector<sql_value::Row>> unlocked = connection.load(
      Statement{fmt::format("SELECT pg_advisory_unlock({})", kAdvisoryLockKey), {}, true});
  if (result && !unlocked) return std::unexpected(std::move(unlocked).error());
  return result;
}

wuv::Result<void> MigrationRunner::run_locked() {
  if (state_.progress) {
    wuv::Result<MigrationList> counted = pending_migrations(state_.connection, providers_);
    if (!counted) {
      wuv::Report report = std::move(counted).error();
      std::string text = fmt::format("Failed to get pending migration count: {}", report.display());
      return std::unexpected(std::move(report).context(std::move(text)));
    }
    state_.total = counted->size();
  }

  MigrationList pending = WUV_TRY(pending_migrations(state_.connection, providers_));
  for (const std::unique_ptr<SchemaMigration>& migration : pending) {
    wuv::Result<std::string> version = run_step(state_, *migration);
    if (!version) return std::unexpected(std::move(version).error());
    applied_.push_back(std::move(*version));
  }
  return {};
}

} // namespace wuv_database_core::migrations
