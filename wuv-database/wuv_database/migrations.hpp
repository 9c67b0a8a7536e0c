// The metadata schema's migrations and the start-up entry that applies them: the dialect's
// embedded SQL migrations, the baseline that builds the whole schema with its seeded rows on
// an empty database, and the rewrite of stored file names relative to the storage root. Runs
// on one connection on a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_database_core/migrations.hpp"

namespace wuv_database::migrations {

inline constexpr std::string_view kLogTarget = "wuv_database::migrations";

using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::migrations::SchemaMigration;
using wuv_database_core::migrations::SqlMigrationEntry;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::Statement;

// Sorts before every other migration, so that it is the first thing an empty database gets.
inline constexpr std::string_view kBaselineName = "2016-01-01-000000_baseline";
inline constexpr std::string_view kRelativeStoragePathName = "2024-03-21-123023_relative_storage_path";

// Where the installation's initial administrator password comes from. Never logged.
inline constexpr const char* kAdminPasswordVariable = "WUV_ADMIN_PASSWORD";

// The SQL migrations written for `dialect` after the baseline, in name order (none yet).
std::vector<SqlMigrationEntry> embedded_migrations(Dialect dialect);

// Statement texts for one dialect.
using StatementSource = std::function<std::vector<std::string>(Dialect)>;

// Runs the schema's DDL, then its seeds, then sets the administrator's password.
class BaselineMigration final : public SchemaMigration {
public:
  // Defaults: wuv_database::schema::create_statements; seed_statements followed by
  // color_schemes::seed_statements.
  struct Sources {
    StatementSource create;
    StatementSource seed;
  };
  explicit BaselineMigration(std::optional<std::string> admin_password, Sources sources = {});
  wuv::Result<void> apply(DatabaseConnection& connection) override;
  // A baseline has nothing before it to go back to: an error, always.
  wuv::Result<void> revert(DatabaseConnection& connection) override;
  std::string name() const override { return std::string(kBaselineName); }

private:
  std::optional<std::string> admin_password_;
  Sources sources_;
};

// With a password, stores its Argon2id hash as user 1's password. Without one (unset or
// empty), leaves the unusable seeded hash and warns that the administrator cannot log in yet.
wuv::Result<void> apply_admin_password(DatabaseConnection& connection,
                                       const std::optional<std::string>& password);

enum class PathRewrite : std::uint8_t {
  Strip,  // "<root>/" removed from every stored name
  Prefix, // "<root>/" put in front of every stored name
};

// The text removed from (Strip) or put in front of (Prefix) every stored name: the root
// followed by "/", unless it already ends in "/" (or, for Prefix only, in a backslash). An empty
// root gives "/".
std::string path_rewrite_prefix(PathRewrite rewrite, const std::filesystem::path& storage_root);

// One UPDATE per file-name column (nine, in a fixed order) for `dialect`, binding the prefix
// (and, for Strip, the empty text as the replacement, kept as an empty text). Never cacheable.
std::vector<Statement> path_rewrite_statements(PathRewrite rewrite, Dialect dialect,
                                               const std::filesystem::path& storage_root);

// Makes the stored tile, hull and texture file names relative to the storage root.
class RelativeStoragePathMigration final : public SchemaMigration {
public:
  explicit RelativeStoragePathMigration(std::filesystem::path storage_root)
      : storage_root_(std::move(storage_root)) {}
  wuv::Result<void> apply(DatabaseConnection& connection) override;
  wuv::Result<void> revert(DatabaseConnection& connection) override;
  std::string name() const override { return std::string(kRelativeStoragePathName); }

private:
  wuv::Result<void> rewrite(DatabaseConnection& connection, PathRewrite how);
  std::filesystem::path storage_root_;
};

struct RunOptions {
  bool rollback_only = false;
  // The initial administrator password, used only when the baseline runs.
  std::optional<std::string> admin_password;
  // Progress lines; standard output when null.
  std::ostream* progress = nullptr;
  // Replaces the baseline's statement sources (tests).
  std::optional<BaselineMigration::Sources> baseline_sources;
};

// Applies every pending migration of the metadata schema on `connection` and returns their
// versions in the order applied (empty when the schema was up to date). The first failing
// migration ends the run with its error; those before it stay applied.
wuv::Result<std::vector<std::string>> apply_pending(DatabaseConnection& connection,
                                                    const std::filesystem::path& storage_root,
                                                    const RunOptions& options);

// Applies every pending migration of the metadata schema on `connection`, reading the initial
// administrator password from WUV_ADMIN_PASSWORD.
wuv::Result<void> run(DatabaseConnection& connection, const std::filesystem::path& storage_root,
                      bool rollback_only);
wuv::Result<void> run(DatabaseConnection& connection, const std::filesystem::path& storage_root,
                      const RunOptions& options);

// The start-up step of rollback-only mode after a successful run: leaves the connection inside
// a transaction that is never committed. An open or broken transaction state is a programming
// error (panic); a database error while beginning is returned.
//
// The pool keeps such a connection when it is built with `kept_depth` 1 (pool.hpp): its
// recycle check then takes depth 1 as the connection's base instead of discarding it as a
// leaked transaction, and every closure's transaction nests as a savepoint inside it.
wuv::Result<void> begin_never_committed_transaction(DatabaseConnection& connection);

} // namespace wuv_database::migrations
