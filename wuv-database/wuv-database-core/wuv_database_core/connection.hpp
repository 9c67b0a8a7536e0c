// One connection to the metadata database (or an external one), whatever its backend:
// opening from a URL, running rendered statements and raw SQL, the events it hands to its
// instrumentation, and nested transactions (the outermost level a real transaction, inner
// levels savepoints). A connection is used by one thread at a time; the pool hands it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database_core::connection {

inline constexpr std::string_view kLogTarget = "wuv_database_core::connection";

using sql_value::DbError;
using sql_value::Dialect;
using sql_value::Row;
using sql_value::Statement;

enum class Backend : std::uint8_t { Postgres, Sqlite, Oracle };
WUV_TEXT_ENUM(Backend, Postgres, Sqlite, Oracle)

// ---- Opening ----------------------------------------------------------------------------

enum class EstablishErrorKind : std::uint8_t { Refused, InvalidUrl, SetupFailed };
WUV_TEXT_ENUM(EstablishErrorKind, Refused, InvalidUrl, SetupFailed)

// Why opening failed. Its text is the message; no message repeats the URL's password.
struct EstablishError {
  EstablishErrorKind kind = EstablishErrorKind::SetupFailed;
  std::string message;
};
WUV_TEXT_RECORD(EstablishError, kind, message)

// ---- Events and instrumentation -------------------------------------------------------

namespace event {
struct EstablishStart {
  std::string url; // password masked
};
struct EstablishFinish {
  std::string url; // password masked
  std::optional<EstablishError> error;
};
struct StatementStart {
  const Statement* statement;
};
struct StatementCached {
  std::string_view sql;
};
struct StatementFinish {
  const Statement* statement;
  const DbError* error; // null on success
};
struct TransactionBegin {
  std::uint32_t depth;
};
struct TransactionCommit {
  std::uint32_t depth;
};
struct TransactionRollback {
  std::uint32_t depth;
};
} // namespace event

using ConnectionEvent =
    std::variant<event::EstablishStart, event::EstablishFinish, event::StatementStart,
                 event::StatementCached, event::StatementFinish, event::TransactionBegin,
                 event::TransactionCommit, event::TransactionRollback>;

// Receives every event of one connection, in order, on the thread using the connection.
class Instrumentation {
public:
  virtual ~Instrumentation() = default;
  virtual void handle(const ConnectionEvent& event) = 0;
};

using InstrumentationFactory = std::function<std::unique_ptr<Instrumentation>()>;

// The process-wide factory every opening asks for its connection's instrumentation. Empty
// until installed; connections opened before that have none.
void install_instrumentation_factory(InstrumentationFactory factory);

// ---- The connection -------------------------------------------------------------------

// The URL with any password replaced by "***": the only form of a URL that may be logged or
// shown.
std::string mask_url(std::string_view url);

// Options of a backend that the URL does not carry.
struct OpenOptions {
  std::chrono::milliseconds busy_timeout{5000}; // SQLite: how long a writer waits for the lock
};

class BackendConnection; // one live backend session (SQLite or PostgreSQL), internal

class DatabaseConnection {
public:
  // Routes by the URL's start (case-sensitive): "postgres" → PostgreSQL (libpq),
  // "oracle" → Refused (not part of this build), anything else → SQLite ("sqlite://PATH",
  // "sqlite:PATH", a "file:" URI or a plain path). Blocks; call on a blocking worker.
  static std::expected<DatabaseConnection, EstablishError> open(std::string_view url,
                                                                 const OpenOptions& options = {});

  DatabaseConnection(DatabaseConnection&&) noexcept;
  DatabaseConnection& operator=(DatabaseConnection&&) noexcept;
  ~DatabaseConnection(); // closes the session; an open transaction is rolled back

  Backend backend() const noexcept;
  Dialect dialect() const noexcept;

  // Runs a statement for its affected-row count / its rows. Each raises StatementStart and
  // StatementFinish. Failures are reports whose root is a DbError.
  wuv::Result<std::uint64_t> execute(const Statement& statement);
  wuv::Result<std::vector<Row>> load(const Statement& statement);
  // The first row, or a DbError of kind NotFound.
  wuv::Result<Row> load_one(const Statement& statement);
  // Runs SQL text unchanged (one or more statements, no binds), raising the statement events.
  wuv::Result<void> execute_raw(std::string_view sql);

  // Runs `work(*this)`, which returns a wuv::Result<T>, as one transaction level: commit on a
  // value, rollback on an error. Nested calls become savepoints. See the .cpp for the broken
  // state and the rollback-failure rule. An exception (a panic) leaving `work` rolls the
  // whole transaction back at once, marks the connection poisoned and is rethrown.
  template <class F>
  std::invoke_result_t<F, DatabaseConnection&> run_in_transaction(F&& work) {
    using R = std::invoke_result_t<F, DatabaseConnection&>;
    if (wuv::Result<void> begun = begin_transaction(); !begun)
      return R(std::unexpect, std::move(begun).error());
    R result = [&]() -> R {
      try {
        return std::invoke(std::forward<F>(work), *this);
      } catch (...) {
        abandon_transaction();
        throw;
      }
    }();
    if (result) {
      if (wuv::Result<void> committed = commit_transaction(); !committed)
        return R(std::unexpect, std::move(committed).error());
      return result;
    }
    if (wuv::Result<void> rolled_back = rollback_transaction();
        !rolled_back && !is_broken_error(rolled_back.error()))
      return R(std::unexpect, std::move(rolled_back).error());
    return result;
  }

  std::uint32_t depth() const noexcept;
  bool broken() const noexcept;
  // A panic left a transaction level: the connection must not be handed out again.
  bool poisoned() const noexcept;

  // The pool's recycle test: a round trip that selects one bound value.
  wuv::Result<void> test_statement();

  // Opens the outermost transaction level and leaves it open for the life of the connection
  // (rollback-only mode): later transaction levels nest inside it as savepoints and nothing
  // is ever committed. REQUIRES: no open transaction.
  wuv::Result<void> begin_kept_transaction() { return begin_transaction(); }

private:
  explicit DatabaseConnection(std::unique_ptr<BackendConnection> backend);
  wuv::Result<void> begin_transaction();
  wuv::Result<void> commit_transaction();
  wuv::Result<void> rollback_transaction();
  void abandon_transaction() noexcept;
  static bool is_broken_error(const wuv::Report& report) noexcept;

  std::unique_ptr<BackendConnection> backend_;
};

// The prefix of savepoint names; the level opened at depth n + 1 uses savepoint n.
inline constexpr std::string_view kSavepointPrefix = "wuv_savepoint_";

} // namespace wuv_database_core::connection

// A report whose root is an EstablishError displays its message.
template <>
struct fmt::formatter<wuv_database_core::connection::EstablishError>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const wuv_database_core::connection::EstablishError& e,
                                       fmt::format_context& ctx) const;
};
