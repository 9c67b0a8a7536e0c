// Internal: the interface a live backend session (SQLite, PostgreSQL) offers to
// DatabaseConnection, and the per-connection state the connection keeps beside it
// (instrumentation, transaction depth, broken and poisoned marks). Used only by the
// connection code and the backends; one thread at a time, like the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::connection {

// Prepared statements a connection keeps, least recently used dropped first.
inline constexpr std::size_t kStatementCacheSize = 64;

struct RunOutcome {
  std::vector<Row> rows; // only when rows were asked for
  std::uint64_t affected = 0;
};

template <class T>
using DbResult = std::expected<T, DbError>;

class BackendConnection {
public:
  virtual ~BackendConnection() = default;

  virtual Backend backend() const noexcept = 0;
  virtual Dialect dialect() const noexcept = 0;

  // Runs one statement (no events: the caller raises them; the backend raises only
  // StatementCached).
  virtual DbResult<RunOutcome> run(const Statement& statement, bool want_rows) = 0;
  virtual DbResult<void> run_raw(std::string_view sql) = 0;

  // The outermost transaction level; nested levels are savepoints sent as statements.
  virtual DbResult<void> begin() = 0;
  virtual DbResult<void> commit() = 0;
  virtual DbResult<void> rollback() = 0;
  // Best-effort rollback of an open transaction and release of any writer lock; no events.
  virtual void abandon() noexcept = 0;
  // False for a temporary or in-memory database, which keeps its own journal mode.
  virtual bool file_backed() const noexcept { return true; }

  void emit(const ConnectionEvent& event) {
    if (instrumentation) instrumentation->handle(event);
  }

  std::unique_ptr<Instrumentation> instrumentation;
  std::uint32_t depth = 0;
  bool broken = false;
  bool poisoned = false;
};

} // namespace wuv_database_core::connection
