#include "wuv_database/migrations.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "wuv/trace.hpp"
#include "wuv_database/schema/color_schemes.hpp"
#include "wuv_database/schema/ddl.hpp"
#include "wuv_database/schema/seeds.hpp"
#include "wuv_database_core/password.hpp"
#include "wuv_database_core/sql/dialect.hpp"

namespace wuv_database::migrations {
namespace {

namespace core = wuv_database_core::migrations;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::Bytes;

struct FileNameColumn {
  std::string_view table;
  std::string_view column;
};

// Both directions rewrite the columns in this order.
constexpr std::array<FileNameColumn, 9> kFileNameColumns = {{
    {"elevation_tiles", "filename"},
    {"geometry_hulls", "file_name"},
    {"geometry_tiles", "filename"},
    {"node_flag_tiles", "filename"},
    {"property_tiles", "filename"},
    {"region_flag_tiles", "filename"},
    {"split_face_tiles", "filename"},
    {"split_node_tiles", "filename"},
    {"textures", "tex_tile"},
}};

// The placeholder of the bind at `index` (from 0).
std::string placeholder(Dialect dialect, std::size_t index) {
  return dialect == Dialect::Postgres ? fmt::format("${}", index + 1) : fmt::format(":in{}", index);
}

Bind text_bind(std::string text) {
  // REPLACE needs the empty text itself: a null replacement would null every name.
  return Bind{std::move(text), false, true};
}

class OneMigrationProvider final : public core::MigrationProvider {
public:
  explicit OneMigrationProvider(std::function<std::unique_ptr<SchemaMigration>()> make)
      : make_(std::move(make)) {}
  wuv::Result<core::MigrationList> migrations() override {
    core::MigrationList list;
    list.push_back(make_());
    return list;
  }

private:
  std::function<std::unique_ptr<SchemaMigration>()> make_;
};

} // namespace

std::vector<SqlMigrationEntry> embedded_migrations(Dialect) { return {}; }

BaselineMigration::BaselineMigration(std::optional<std::string> admin_password, Sources sources)
    : admin_password_(std::move(admin_password)), sources_(std::move(sources)) {
  if (!sources_.create)
    sources_.create = [](Dialect d) { return schema::create_statements(d); };
  if (!sources_.seed)
    sources_.seed = [](Dialect d) {
      std::vector<std::string> statements = schema::seed_statements(d);
      for (std::string& s : schema::color_schemes::seed_statements(d)) statements.push_back(std::move(s));
      return statements;
    };
}

wuv::Result<void> BaselineMigration::apply(DatabaseConnection& connection) {
  for (const std::string& sql : sources_.create(connection.dialect())) WUV_TRY(connection.execute_raw(sql));
  for (const std::string& sql : sources_.seed(connection.dialect())) WUV_TRY(connection.execute_raw(sql));
  return apply_admin_password(connection, admin_password_);
}

wuv::Result<void> BaselineMigration::revert(DatabaseConnection&) {
  return std::unexpected(wuv::Report::message("The baseline migration cannot be reverted"));
}

wuv::Result<void> apply_admin_password(DatabaseConnection& connection, const std::optional<std::string>& password) {
  if (!password || password->empty()) {
    WUV_WARN("No initial administrator password is set ({}): the administrator cannot log in until the "
             "maintenance password reset runs",
             kAdminPasswordVariable);
    return {};
  }
  const std::string hash = WUV_TRY(wuv_database_core::password::hash_password(*password));
  const Dialect dialect = connection.dialect();
  WUV_TRY(connection.execute(Statement{
      fmt::format("UPDATE \"users\" SET \"password\" = {} WHERE (\"users\".\"id\" = {})", placeholder(dialect, 0),
                  placeholder(dialect, 1)),
      {Bind{Bytes(hash.begin(), hash.end()), true}, Bind{std::int32_t{1}}},
      false}));
  return {};
}

std::string path_rewrite_prefix(PathRewrite rewrite, const std::filesystem::path& storage_root) {
  std::string prefix = storage_root.string();
  // Putting names back keeps a root that ends in a backslash as it is; stripping does not
  // count the backslash as a separator, so that only names written below "<root>/" lose it.
  const bool ends_in_separator =
      prefix.ends_with('/') || (rewrite == PathRewrite::Prefix && prefix.ends_with('\\'));
  if (!ends_in_separator) prefix += '/';
  return prefix;
}

std::vector<Statement> path_rewrite_statements(PathRewrite rewrite, Dialect dialect,
                                               const std::filesystem::path& storage_root) {
  namespace sql = wuv_database_core::sql;
  const std::string prefix = path_rewrite_prefix(rewrite, storage_root);
  // The names are fixed lower-case words, which every dialect can write.
  auto name = [dialect](std::string_view n) {
    std::string out;
    if (!sql::write_identifier(out, n, dialect)) wuv::panic("A file-name column cannot be written");
    return out;
  };
  auto bind = [dialect](std::uint32_t index) {
    std::string out;
    sql::write_placeholder(out, index, dialect);
    return out;
  };
  std::vector<Statement> statements;
  statements.reserve(kFileNameColumns.size());
  for (const auto& [table, column] : kFileNameColumns) {
    const std::string target = name(column);
    const std::string qualified = name(table) + "." + target;
    if (rewrite == PathRewrite::Strip) {
      statements.push_back(Statement{
          fmt::format("UPDATE {} SET {} = replace({}, {}, {}) WHERE ({} IS NOT NULL)", name(table), target,
                      qualified, bind(0), bind(1), qualified),
          {text_bind(prefix), text_bind("")},
          false});
    } else {
      statements.push_back(Statement{fmt::format("UPDATE {} SET {} = (({} || {})) WHERE ({} IS NOT NULL)",
                                                 name(table), target, bind(0), qualified, qualified),
                                     {text_bind(prefix)},
                                     false});
    }
  }
  return statements;
}

wuv::Result<void> RelativeStoragePathMigration::apply(DatabaseConnection& connection) {
  return rewrite(connection, PathRewrite::Strip);
}

wuv::Result<void> RelativeStoragePathMigration::revert(DatabaseConnection& connection) {
  return rewrite(connection, PathRewrite::Prefix);
}

wuv::Result<void> RelativeStoragePathMigration::rewrite(DatabaseConnection& connection, PathRewrite how) {
  for (const Statement& s : path_rewrite_statements(how, connection.dialect(), storage_root_))
    WUV_TRY(connection.execute(s));
  return {};
}

wuv::Result<void> run(DatabaseConnection& connection, const std::filesystem::path& storage_root,
                      bool rollback_only) {
  RunOptions options;
  options.rollback_only = rollback_only;
  if (const char* password = std::getenv(kAdminPasswordVariable); password != nullptr)
    options.admin_password = password;
  return run(connection, storage_root, options);
}

wuv::Result<void> run(DatabaseConnection& connection, const std::filesystem::path& storage_root,
                      const RunOptions& options) {
  WUV_TRY(apply_pending(connection, storage_root, options));
  return {};
}

wuv::Result<std::vector<std::string>> apply_pending(DatabaseConnection& connection,
                                                    const std::filesystem::path& storage_root,
                                                    const RunOptions& options) {
  const auto span = WUV_INFO_SPAN("run").entered();
  std::vector<std::unique_ptr<core::MigrationProvider>> providers;
  providers.push_back(std::make_unique<core::EmbeddedMigrationTable>(embedded_migrations(connection.dialect())));
  providers.push_back(std::make_unique<OneMigrationProvider>(
      [password = options.admin_password, sources = options.baseline_sources.value_or(BaselineMigration::Sources{})] {
        return std::make_unique<BaselineMigration>(password, sources);
      }));
  providers.push_back(std::make_unique<OneMigrationProvider>(
      [storage_root] { return std::make_unique<RelativeStoragePathMigration>(storage_root); }));
  core::MigrationRunner runner(connection, std::move(providers),
                               {.rollback_only = options.rollback_only, .progress = options.progress});
  WUV_TRY(runner.run());
  return runner.applied();
}

wuv::Result<void> begin_never_committed_transaction(DatabaseConnection& connection) {
  if (connection.depth() != 0 || connection.broken())
    wuv::panic("The never-committed transaction must begin on a connection without an open transaction");
  return connection.begin_kept_transaction();
}

} // namespace wuv_database::migrations
