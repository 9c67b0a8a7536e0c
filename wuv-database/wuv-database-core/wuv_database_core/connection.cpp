#include "wuv_database_core/connection.hpp"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "wuv_database_core/backend_connection.hpp"
#include "wuv_database_core/postgres_backend.hpp"
#include "wuv_database_core/sqlite_backend.hpp"

namespace wuv_database_core::connection {

namespace {

using sql_value::Bind;
using sql_value::DbErrorKind;

std::shared_mutex factory_mutex;
InstrumentationFactory installed_factory;

std::unique_ptr<Instrumentation> make_instrumentation() {
  std::shared_lock guard(factory_mutex);
  return installed_factory ? installed_factory() : nullptr;
}

wuv::Report db_report(DbErrorKind kind, std::string message) {
  return wuv::Report(DbError{kind, "", std::move(message), std::nullopt});
}

// Runs one statement between its StatementStart and StatementFinish events.
wuv::Result<RunOutcome> run_instrumented(BackendConnection& backend, const Statement& statement,
                                         bool want_rows) {
  backend.emit(event::StatementStart{&statement});
  DbResult<RunOutcome> outcome = backend.run(statement, want_rows);
  backend.emit(event::StatementFinish{&statement, outcome ? nullptr : &outcome.error()});
  if (!outcome) return std::unexpected(wuv::Report(std::move(outcome).error()));
  return std::move(*outcome);
}

wuv::Result<void> set_up_sqlite(DatabaseConnection& c, bool file_backed,
                                const OpenOptions& options) {
  // First, so that the set-up itself waits for a writer that holds the file (switching to
  // write-ahead logging needs a moment of exclusive access).
  WUV_TRY(c.execute_raw(fmt::format("PRAGMA busy_timeout = {}", options.busy_timeout.count())));
  WUV_TRY(c.execute_raw("PRAGMA foreign_keys = ON"));
  // The answer is the journal mode in force; a temporary or in-memory database keeps its own.
  const Row answer = WUV_TRY(c.load_one(Statement{"PRAGMA journal_mode = WAL", {}, false}));
  const std::string mode = WUV_TRY(sql_value::text_at(answer, 0));
  if (mode != "wal" && file_backed)
    return std::unexpected(db_report(
        DbErrorKind::Other,
        fmt::format("The database did not switch to write-ahead logging (journal mode {})", mode)));
  WUV_TRY(c.execute_raw("PRAGMA synchronous = NORMAL"));
  WUV_TRY(c.execute_raw("PRAGMA case_sensitive_like = ON"));
  return {};
}

// libpq parses the URL itself; only the scheme is checked here, so that a stray
// "postgres…" text is reported as a URL fault rather than as a failed connection.
std::optional<EstablishError> check_postgres_url(std::string_view url) {
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return std::nullopt;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos)
    return EstablishError{EstablishErrorKind::InvalidUrl, "Invalid url"};
  return EstablishError{EstablishErrorKind::InvalidUrl,
                        fmt::format("Got a unsupported url scheme: {}", url.substr(0, colon))};
}

} // namespace

void install_instrumentation_factory(InstrumentationFactory factory) {
  std::unique_lock guard(factory_mutex);
  installed_factory = std::move(factory);
}

std::string mask_url(std::string_view url) {
  std::string out(url);
  if (const std::size_t scheme_end = out.find("://"); scheme_end != std::string::npos) {
    const std::size_t start = scheme_end + 3;
    std::size_t end = out.find_first_of("/?#", start);
    if (end == std::string::npos) end = out.size();
    const std::size_t at = std::string_view(out).substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      const std::size_t colon = out.find(':', start);
      if (colon < start + at) out.replace(colon + 1, start + at - colon - 1, "***");
    }
  }
  // Connection parameters in the query may carry the password as well.
  if (std::size_t query = out.find('?'); query != std::string::npos) {
    std::size_t pos = query + 1;
    while (pos <= out.size()) {
      std::size_t next = out.find('&', pos);
      if (next == std::string::npos) next = out.size();
      if (std::string_view(out).substr(pos, next - pos).starts_with("password=")) {
        const std::size_t value = pos + 9;
        out.replace(value, next - value, "***");
        next = value + 3;
      }
      pos = next + 1;
    }
  }
  return out;
}

std::expected<DatabaseConnection, EstablishError> DatabaseConnection::open(
    std::string_view url, const OpenOptions& options) {
  if (url.starts_with("oracle"))
    return std::unexpected(EstablishError{
        EstablishErrorKind::Refused,
        "Tried to establish an Oracle database connection with a binary build without Oracle "
        "support"});

  std::unique_ptr<Instrumentation> instrumentation = make_instrumentation();
  const std::string masked = mask_url(url);
  auto emit = [&](const ConnectionEvent& e) {
    if (instrumentation) instrumentation->handle(e);
  };
  emit(event::EstablishStart{masked});

  const bool postgres = url.starts_with("postgres");
  std::expected<std::unique_ptr<BackendConnection>, EstablishError> backend =
      [&]() -> std::expected<std::unique_ptr<BackendConnection>, EstablishError> {
    if (postgres) {
      if (auto invalid = check_postgres_url(url)) return std::unexpected(std::move(*invalid));
      auto opened = postgres::open(url);
      if (!opened)
        return std::unexpected(EstablishError{EstablishErrorKind::SetupFailed, opened.error()});
      return std::move(*opened);
    }
    auto opened = sqlite::open(url, options.busy_timeout);
    if (!opened)
      return std::unexpected(EstablishError{EstablishErrorKind::SetupFailed, opened.error()});
    return std::move(*opened);
  }();
  emit(event::EstablishFinish{masked, backend ? std::nullopt
                                              : std::optional<EstablishError>(backend.error())});
  if (!backend) return std::unexpected(std::move(backend).error());

  (*backend)->instrumentation = std::move(instrumentation);
  const bool file_backed = (*backend)->file_backed();
  DatabaseConnection connection(std::move(*backend));
  // A failure here drops `connection`, which closes the session.
  wuv::Result<void> set_up =
      postgres ? connection.execute_raw("SET TIME ZONE 'UTC'") : set_up_sqlite(connection, file_backed, options);
  if (!set_up)
    return std::unexpected(
        EstablishError{EstablishErrorKind::SetupFailed, set_up.error().root_display()});
  return connection;
}

DatabaseConnection::DatabaseConnection(std::unique_ptr<BackendConnection> backend)
    : backend_(std::move(backend)) {}
DatabaseConnection::DatabaseConnection(DatabaseConnection&&) noexcept = default;
DatabaseConnection& DatabaseConnection::operator=(DatabaseConnection&&) noexcept = default;
DatabaseConnection::~DatabaseConnection() = default; // the backend rolls back and closes

Backend DatabaseConnection::backend() const noexcept { return backend_->backend(); }
Dialect DatabaseConnection::dialect() const noexcept { return backend_->dialect(); }

wuv::Result<std::uint64_t> DatabaseConnection::execute(const Statement& statement) {
  RunOutcome outcome = WUV_TRY(run_instrumented(*backend_, statement, false));
  return outcome.affected;
}

wuv::Result<std::vector<Row>> DatabaseConnection::load(const Statement& statement) {
  RunOutcome outcome = WUV_TRY(run_instrumented(*backend_, statement, true));
  return std::move(outcome.rows);
}

wuv::Result<Row> DatabaseConnection::load_one(const Statement& statement) {
  std::vector<Row> rows = WUV_TRY(load(statement));
  if (rows.empty()) return std::unexpected(sql_value::record_not_found());
  return std::move(rows.front());
}

wuv::Result<void> DatabaseConnection::execute_raw(std::string_view sql) {
  const Statement statement{std::string(sql), {}, false};
  backend_->emit(event::StatementStart{&statement});
  DbResult<void> done = backend_->run_raw(sql);
  backend_->emit(event::StatementFinish{&statement, done ? nullptr : &done.error()});
  if (!done) return std::unexpected(wuv::Report(std::move(done).error()));
  return {};
}

std::uint32_t DatabaseConnection::depth() const noexcept { return backend_->depth; }
bool DatabaseConnection::broken() const noexcept { return backend_->broken; }
bool DatabaseConnection::poisoned() const noexcept { return backend_->poisoned; }

wuv::Result<void> DatabaseConnection::test_statement() {
  const Statement probe{backend_->dialect() == Dialect::Postgres ? "SELECT $1" : "SELECT ?1",
                        {Bind{std::int32_t{1}}},
                        true};
  const Row row = WUV_TRY(load_one(probe));
  if (WUV_TRY(sql_value::int_at(row, 0)) != 1)
    return std::unexpected(db_report(DbErrorKind::Other, "The test statement returned another value"));
  return {};
}

namespace {

wuv::Report broken_report() {
  return db_report(DbErrorKind::Broken,
                   "The connection's transaction state is broken after a failed commit");
}

wuv::Report not_in_transaction_report() {
  return db_report(DbErrorKind::NotInTransaction, "No transaction is open on this connection");
}

std::string savepoint_name(std::uint32_t number) {
  return fmt::format("{}{}", kSavepointPrefix, number);
}

} // namespace

// Transaction levels. The outermost level is the backend's own transaction; each nested
// level sets savepoint kSavepointPrefix + (its depth - 1), and its commit sends nothing, so
// nested work becomes durable only with the outermost commit. A failed outermost commit marks
// the connection broken for good: every later begin, commit and rollback fails at once and
// sends nothing. A failed rollback leaves the depth as it was and its failure replaces the
// closure's error (unless it is the broken-state error; see run_in_transaction).
wuv::Result<void> DatabaseConnection::begin_transaction() {
  BackendConnection& b = *backend_;
  if (b.broken) return std::unexpected(broken_report());
  b.emit(event::TransactionBegin{b.depth + 1});
  if (b.depth == 0) {
    if (DbResult<void> begun = b.begin(); !begun)
      return std::unexpected(wuv::Report(std::move(begun).error()));
  } else {
    WUV_TRY(execute(Statement{"SAVEPOINT " + savepoint_name(b.depth), {}, true}));
  }
  ++b.depth;
  return {};
}

wuv::Result<void> DatabaseConnection::commit_transaction() {
  BackendConnection& b = *backend_;
  if (b.broken) return std::unexpected(broken_report());
  if (b.depth == 0) return std::unexpected(not_in_transaction_report());
  b.emit(event::TransactionCommit{b.depth});
  if (b.depth == 1) {
    if (DbResult<void> committed = b.commit(); !committed) {
      b.broken = true;
      return std::unexpected(wuv::Report(std::move(committed).error()));
    }
  }
  // A nested level keeps its savepoint: its work becomes durable with the outermost commit.
  --b.depth;
  return {};
}

wuv::Result<void> DatabaseConnection::rollback_transaction() {
  BackendConnection& b = *backend_;
  if (b.broken) return std::unexpected(broken_report());
  if (b.depth == 0) return std::unexpected(not_in_transaction_report());
  b.emit(event::TransactionRollback{b.depth});
  if (b.depth == 1) {
    if (DbResult<void> rolled_back = b.rollback(); !rolled_back)
      return std::unexpected(wuv::Report(std::move(rolled_back).error()));
  } else {
    WUV_TRY(execute(Statement{"ROLLBACK TO SAVEPOINT " + savepoint_name(b.depth - 1), {}, true}));
  }
  --b.depth;
  return {};
}

void DatabaseConnection::abandon_transaction() noexcept {
  // Every enclosing level passes through here as the exception leaves it: the first one ends
  // the whole transaction, so that no writer lock outlives the failed work.
  BackendConnection& b = *backend_;
  b.poisoned = true;
  if (b.depth > 0) {
    b.abandon();
    b.depth = 0;
  }
}

bool DatabaseConnection::is_broken_error(const wuv::Report& report) noexcept {
  const DbError* e = report.root_as<DbError>();
  return e != nullptr && e->kind == DbErrorKind::Broken;
}

} // namespace wuv_database_core::connection

fmt::format_context::iterator fmt::formatter<wuv_database_core::connection::EstablishError>::format(
    const wuv_database_core::connection::EstablishError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(e.message, ctx);
}
