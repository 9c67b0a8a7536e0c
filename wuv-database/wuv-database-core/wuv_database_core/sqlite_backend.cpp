#include "wuv_database_core/sqlite_backend.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

namespace wuv_database_core::connection::sqlite {

namespace {

using sql_value::Bind;
using sql_value::DbErrorKind;
using sql_value::SqlValue;

DbErrorKind kind_of_code(int code) {
  switch (code) {
  case SQLITE_CONSTRAINT_UNIQUE:
  case SQLITE_CONSTRAINT_PRIMARYKEY:
    return DbErrorKind::UniqueViolation;
  case SQLITE_CONSTRAINT_FOREIGNKEY:
    return DbErrorKind::ForeignKeyViolation;
  case SQLITE_CONSTRAINT_CHECK:
    return DbErrorKind::CheckViolation;
  case SQLITE_CONSTRAINT_NOTNULL:
    return DbErrorKind::NotNullViolation;
  case SQLITE_TOOBIG:
    return DbErrorKind::ValueTooLong;
  case SQLITE_BUSY:
  case SQLITE_BUSY_SNAPSHOT:
  case SQLITE_LOCKED:
    return DbErrorKind::Busy;
  default:
    return DbErrorKind::Other;
  }
}

DbError error_of(sqlite3* db, int code) {
  return DbError{kind_of_code(code), std::to_string(code), sqlite3_errmsg(db), std::nullopt};
}

DbError own_error(DbErrorKind kind, std::string message) {
  return DbError{kind, "", std::move(message), std::nullopt};
}

// The writer lock of one database file. Waiters are served in arrival order, and the lock may
// be released on another thread than the one that took it (a connection that still holds it
// can be closed by whoever drops it).
class WriterLock {
public:
  bool acquire_for(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const bool got = changed_.wait_for(guard, timeout, [&] { return !held_ && waiting_.front() == ticket; });
    std::erase(waiting_, ticket);
    if (got) held_ = true;
    else changed_.notify_all(); // the next waiter may now be first
    return got;
  }

  void release() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  bool held_ = false;
};

// One writer per database file in this process: a FIFO wait in place of the busy handler's
// polling. Keyed by the file's canonical path; temporary and in-memory databases are private
// to their connection and get a lock of their own.
std::shared_ptr<WriterLock> writer_lock_for(const std::string& file) {
  if (file.empty()) return std::make_shared<WriterLock>();
  std::error_code ec;
  std::string path = std::filesystem::weakly_canonical(file, ec).string();
  if (ec) path = file;
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<WriterLock>> registry;
  std::lock_guard guard(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<WriterLock>& slot = registry[path];
  if (auto lock = slot.lock()) return lock;
  auto lock = std::make_shared<WriterLock>();
  slot = lock;
  return lock;
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

class SqliteConnection final : public BackendConnection {
public:
  SqliteConnection(sqlite3* db, std::chrono::milliseconds busy_timeout)
      : db_(db), busy_timeout_(busy_timeout) {
    const char* file = sqlite3_db_filename(db_, "main");
    file_backed_ = file != nullptr && *file != '\0';
    writer_lock_ = writer_lock_for(file_backed_ ? file : "");
  }

  ~SqliteConnection() override {
    abandon();
    cache_.clear();
    lru_.clear();
    sqlite3_close_v2(db_);
  }

  Backend backend() const noexcept override { return Backend::Sqlite; }
  Dialect dialect() const noexcept override { return Dialect::Sqlite; }
  bool file_backed() const noexcept override { return file_backed_; }

  DbResult<RunOutcome> run(const Statement& statement, bool want_rows) override {
    // Refused before binding: SQLite would store a NaN as NULL.
    for (const Bind& b : statement.binds) {
      if (const auto* d = std::get_if<double>(&b.value); d != nullptr && std::isnan(*d))
        return std::unexpected(own_error(DbErrorKind::Other, "A NaN value cannot be stored"));
      if (const auto* f = std::get_if<float>(&b.value); f != nullptr && std::isnan(*f))
        return std::unexpected(own_error(DbErrorKind::Other, "A NaN value cannot be stored"));
    }
    StmtPtr owned;
    sqlite3_stmt* stmt = nullptr;
    if (statement.cacheable) {
      stmt = WUV_TRY(cached(statement.sql));
    } else {
      owned = WUV_TRY(prepare(statement.sql, false));
      stmt = owned.get();
    }
    // Leave a cached statement reset and unbound whatever happens below.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    WUV_TRY(bind_all(stmt, statement.binds));

    RunOutcome outcome;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
      if (want_rows) outcome.rows.push_back(read_row(stmt));
    }
    outcome.affected = sqlite3_stmt_readonly(stmt) ? 0 : sqlite3_changes64(db_);
    return outcome;
  }

  DbResult<void> run_raw(std::string_view sql) override {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
    return {};
  }

  DbResult<void> begin() override {
    if (!writer_lock_->acquire_for(busy_timeout_))
      return std::unexpected(own_error(DbErrorKind::Busy,
                                       "Timed out waiting for the database's writer lock"));
    holds_writer_lock_ = true;
    if (auto r = run_raw("BEGIN IMMEDIATE"); !r) {
      release_writer_lock();
      return r;
    }
    return {};
  }

  DbResult<void> commit() override {
    auto r = run_raw("COMMIT");
    // A failed COMMIT may leave the transaction open; the lock goes with the transaction.
    if (sqlite3_get_autocommit(db_) != 0) release_writer_lock();
    return r;
  }

  DbResult<void> rollback() override {
    // Some failures (a full disk, an interrupted I/O) end the transaction on their own.
    if (sqlite3_get_autocommit(db_) != 0) {
      release_writer_lock();
      return {};
    }
    auto r = run_raw("ROLLBACK");
    if (sqlite3_get_autocommit(db_) != 0) release_writer_lock();
    return r;
  }

  void abandon() noexcept override {
    if (sqlite3_get_autocommit(db_) == 0)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    release_writer_lock();
  }

private:
  void release_writer_lock() noexcept {
    if (holds_writer_lock_) {
      holds_writer_lock_ = false;
      writer_lock_->release();
    }
  }

  DbResult<StmtPtr> prepare(const std::string& sql, bool persistent) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                           persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
    }
    if (stmt == nullptr) return std::unexpected(own_error(DbErrorKind::Other, "Empty statement"));
    return StmtPtr(stmt);
  }

  DbResult<sqlite3_stmt*> cached(const std::string& sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.position);
      return it->second.stmt.get();
    }
    StmtPtr stmt = WUV_TRY(prepare(sql, true));
    if (cache_.size() >= kStatementCacheSize) {
      cache_.erase(lru_.back());
      lru_.pop_back();
    }
    lru_.push_front(sql);
    sqlite3_stmt* raw = stmt.get();
    cache_.emplace(sql, Cached{std::move(stmt), lru_.begin()});
    emit(event::StatementCached{lru_.front()});
    return raw;
  }

  DbResult<void> bind_all(sqlite3_stmt* stmt, const std::vector<Bind>& binds) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<std::size_t>(count) != binds.size())
      return std::unexpected(own_error(
          DbErrorKind::Other, fmt::format("The statement has {} placeholders but {} values",
                                          count, binds.size())));
    for (std::size_t i = 0; i < binds.size(); ++i) {
      // Named placeholders ":inN" may appear in any order; "?" takes its position.
      int index = sqlite3_bind_parameter_index(stmt, fmt::format(":in{}", i).c_str());
      if (index == 0) index = static_cast<int>(i) + 1;
      const int rc = bind_one(stmt, index, binds[i]);
      if (rc == -1)
        return std::unexpected(own_error(
            DbErrorKind::Other, "A timestamp outside the years 0 to 9999 cannot be stored"));
      if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    }
    return {};
  }

  static int bind_one(sqlite3_stmt* stmt, int index, const Bind& bind) {
    return std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, sql_value::Null>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<V, bool>) {
            return sqlite3_bind_int64(stmt, index, v ? 1 : 0);
          } else if constexpr (std::is_integral_v<V>) {
            return sqlite3_bind_int64(stmt, index, v);
          } else if constexpr (std::is_floating_point_v<V>) {
            return sqlite3_bind_double(stmt, index, static_cast<double>(v));
          } else if constexpr (std::is_same_v<V, std::string>) {
            if (v.empty() && !bind.keep_empty) return sqlite3_bind_null(stmt, index);
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          } else if constexpr (std::is_same_v<V, sql_value::Bytes>) {
            // A null data pointer would bind NULL; an empty blob stays a blob.
            if (v.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
            return sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT);
          } else {
            const auto text = sql_value::timestamp_text(v);
            if (!text) return -1;
            return sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        bind.value);
  }

  static Row read_row(sqlite3_stmt* stmt) {
    Row row;
    const int n = sqlite3_column_count(stmt);
    row.values.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
        break;
      case SQLITE_FLOAT:
        row.values.emplace_back(sqlite3_column_double(stmt, c));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        row.values.emplace_back(std::string(p != nullptr ? p : "", static_cast<std::size_t>(size)));
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, c));
        const int size = sqlite3_column_bytes(stmt, c);
        row.values.emplace_back(p != nullptr ? sql_value::Bytes(p, p + size) : sql_value::Bytes{});
        break;
      }
      default:
        row.values.emplace_back(sql_value::Null{});
        break;
      }
    }
    return row;
  }

  struct Cached {
    StmtPtr stmt;
    std::list<std::string>::iterator position;
  };

  sqlite3* db_;
  std::chrono::milliseconds busy_timeout_;
  std::shared_ptr<WriterLock> writer_lock_;
  bool holds_writer_lock_ = false;
  bool file_backed_ = false;
  std::list<std::string> lru_; // most recently used first
  std::unordered_map<std::string, Cached> cache_;
};

} // namespace

std::string path_of_url(std::string_view url) {
  if (url.starts_with("sqlite://")) return std::string(url.substr(9));
  if (url.starts_with("sqlite:")) return std::string(url.substr(7));
  return std::string(url);
}

std::expected<std::unique_ptr<BackendConnection>, std::string> open(
    std::string_view url, std::chrono::milliseconds busy_timeout) {
  const std::string path = path_of_url(url);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
      nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(fmt::format("Could not open the SQLite database: {}", message));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::make_unique<SqliteConnection>(db, busy_timeout);
}

} // namespace wuv_database_core::connection::sqlite
