// Brings a database schema up to date: applies, in version order and one transaction each,
// every known migration that the schema's bookkeeping table does not list yet, and records it
// there. Backend-independent; the migrations themselves come from providers. A runner uses its
// connection exclusively on the calling (blocking) thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::migrations {

using connection::DatabaseConnection;

// The bookkeeping table: columns VERSION (primary key) and RUN_ON (defaults to now). Its name
// never changes once a database holds it.
inline constexpr std::string_view kBookkeepingTable = "wuv_schema_migrations";

// The part of `name` before its first underscore (all of it without one), hyphens removed.
// Versions compare as plain text (character codes, a prefix first).
std::string version_of(std::string_view name);

class SchemaMigration {
public:
  virtual ~SchemaMigration() = default;
  virtual wuv::Result<void> apply(DatabaseConnection& connection) = 0;
  // Never called by the runner.
  virtual wuv::Result<void> revert(DatabaseConnection& connection) = 0;
  virtual bool runs_in_transaction() const { return true; }
  virtual std::string name() const = 0;
  std::string version() const { return version_of(name()); }
};

using MigrationList = std::vector<std::unique_ptr<SchemaMigration>>;

class MigrationProvider {
public:
  virtual ~MigrationProvider() = default;
  // The provider's migrations in its own order.
  virtual wuv::Result<MigrationList> migrations() = 0;
};

// One SQL text up and one down, each sent as it is (never split). A failing apply reports
// "Failed to run <name> with: <database error>". The texts are views: of text built into the
// program, or of strings that outlive every list the provider hands out.
struct SqlMigrationEntry {
  std::string_view up;
  std::string_view name;
  std::string_view down;
  bool run_in_transaction = true;
};

class SqlMigration final : public SchemaMigration {
public:
  explicit SqlMigration(SqlMigrationEntry entry) : entry_(entry) {}
  wuv::Result<void> apply(DatabaseConnection& connection) override;
  wuv::Result<void> revert(DatabaseConnection& connection) override;
  bool runs_in_transaction() const override { return entry_.run_in_transaction; }
  std::string name() const override { return std::string(entry_.name); }

private:
  SqlMigrationEntry entry_;
};

// A table of SQL migrations built into the program, yielded in table order.
class EmbeddedMigrationTable final : public MigrationProvider {
public:
  explicit EmbeddedMigrationTable(std::vector<SqlMigrationEntry> entries)
      : entries_(std::move(entries)) {}
  wuv::Result<MigrationList> migrations() override;

private:
  std::vector<SqlMigrationEntry> entries_;
};

// Creates the bookkeeping table when missing (rows of an existing one stay), then reads every
// recorded version, highest first.
wuv::Result<std::vector<std::string>> applied_versions(DatabaseConnection& connection);

// Known migrations (providers in order; the first provider error ends it) minus the applied
// ones, ascending by version. Two migrations sharing a version are a programming error.
wuv::Result<MigrationList> pending_migrations(DatabaseConnection& connection,
                                              const std::vector<std::unique_ptr<MigrationProvider>>& providers);

// What the steps of one run share: the connection every migration runs on, where progress
// lines go and whether they are written, the number of pending migrations (the denominator of
// the progress lines) and the number of steps started so far.
struct StepState {
  DatabaseConnection& connection;
  std::ostream& out;
  bool progress = true;
  std::uint64_t total = 0;
  std::uint64_t counter = 0;
};

// Applies one migration and records its version: counts the step, writes
// "Running database migration <counter>/<total> `<name>`:" (flushed, no line end) when progress
// is on, runs the migration (inside a transaction when it asks for one: the work's error wins
// over a failed rollback only when the transaction state is broken; a failed commit is the
// result), then ends the line with " OK" or " Err". Returns the migration's version.
wuv::Result<std::string> run_step(StepState& state, SchemaMigration& migration);

struct RunnerOptions {
  // No counting pass and no progress output.
  bool rollback_only = false;
  // Where progress lines go; standard output when null.
  std::ostream* progress = nullptr;
};

class MigrationRunner {
public:
  MigrationRunner(DatabaseConnection& connection,
                  std::vector<std::unique_ptr<MigrationProvider>> providers,
                  RunnerOptions options = {});

  // Applies every pending migration, stopping at the first failure (whose error it returns).
  // On PostgreSQL the whole run holds a session advisory lock, so that two processes starting
  // together apply each migration once.
  wuv::Result<void> run();

  std::uint64_t total() const noexcept { return state_.total; }
  std::uint64_t started() const noexcept { return state_.counter; }
  // The versions this runner applied, in the order applied (also those before a failure).
  const std::vector<std::string>& applied() const noexcept { return applied_; }

private:
  wuv::Result<void> run_locked();

  std::vector<std::unique_ptr<MigrationProvider>> providers_;
  // total: pending when the run began (0 in rollback-only mode); counter: migrations begun.
  StepState state_;
  std::vector<std::string> applied_;
};

} // namespace wuv_database_core::migrations
