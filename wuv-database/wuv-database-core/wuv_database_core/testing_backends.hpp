// Test support: a GoogleTest fixture parameterised over the backends (a temp-file SQLite
// database, and PostgreSQL in a schema of its own when WUV_TEST_POSTGRES_URL is set) and an
// instrumentation that records every connection event as a line of text. Tests only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database_core/connection.hpp"

namespace wuv_database_core::testing {

using connection::ConnectionEvent;
using connection::DatabaseConnection;

enum class TestBackend { Sqlite, Postgres };

inline std::string test_backend_name(const ::testing::TestParamInfo<TestBackend>& info) {
  return info.param == TestBackend::Sqlite ? "Sqlite" : "Postgres";
}

// "StatementStart SELECT 1", "TransactionBegin 2", "StatementFinish SELECT 1 -> UniqueViolation".
inline std::string event_line(const ConnectionEvent& event) {
  namespace ev = connection::event;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::EstablishStart>) {
          return "EstablishStart " + e.url;
        } else if constexpr (std::is_same_v<E, ev::EstablishFinish>) {
          return "EstablishFinish " + e.url + (e.error ? " -> " + e.error->message : "");
        } else if constexpr (std::is_same_v<E, ev::StatementStart>) {
          return "StatementStart " + e.statement->sql;
        } else if constexpr (std::is_same_v<E, ev::StatementCached>) {
          return "StatementCached " + std::string(e.sql);
        } else if constexpr (std::is_same_v<E, ev::StatementFinish>) {
          return "StatementFinish " + e.statement->sql +
                 (e.error ? fmt::format(" -> {}", wuv::dbg(e.error->kind)) : "");
        } else if constexpr (std::is_same_v<E, ev::TransactionBegin>) {
          return fmt::format("TransactionBegin {}", e.depth);
        } else if constexpr (std::is_same_v<E, ev::TransactionCommit>) {
          return fmt::format("TransactionCommit {}", e.depth);
        } else {
          return fmt::format("TransactionRollback {}", e.depth);
        }
      },
      event);
}

// Connections on several threads may share one log; read it once they are done.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  int instrumentations = 0;
  // Lines without the cache events, whose presence depends on earlier statements.
  std::vector<std::string> without_cached() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (!l.starts_with("StatementCached")) out.push_back(l);
    return out;
  }
};

class RecordingInstrumentation final : public connection::Instrumentation {
public:
  explicit RecordingInstrumentation(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  void handle(const ConnectionEvent& event) override {
    std::string line = event_line(event);
    std::lock_guard guard(log_->mutex);
    log_->lines.push_back(std::move(line));
  }

private:
  std::shared_ptr<EventLog> log_;
};

inline std::string random_suffix() {
  std::random_device device;
  return fmt::format("{:08x}{:08x}", device(), device());
}

class BackendTest : public ::testing::TestWithParam<TestBackend> {
protected:
  void SetUp() override {
    log = std::make_shared<EventLog>();
    connection::install_instrumentation_factory([log = log] {
      std::lock_guard guard(log->mutex);
      ++log->instrumentations;
      return std::make_unique<RecordingInstrumentation>(log);
    });
    if (GetParam() == TestBackend::Postgres) {
      const char* base = std::getenv("WUV_TEST_POSTGRES_URL");
      if (base == nullptr || *base == '\0') GTEST_SKIP() << "WUV_TEST_POSTGRES_URL is not set";
      base_url = base;
      schema = "t_" + random_suffix();
      auto admin = DatabaseConnection::open(base_url);
      ASSERT_TRUE(admin) << admin.error().message;
      ASSERT_TRUE(admin->execute_raw("CREATE SCHEMA " + schema));
      // Every connection of the test works in the test's own schema.
      url = base_url + (base_url.find('?') == std::string::npos ? "?" : "&") +
            "options=-c%20search_path%3D" + schema;
    } else {
      path = (std::filesystem::temp_directory_path() / ("wuv_db_" + random_suffix() + ".sqlite"))
                 .string();
      url = "sqlite://" + path;
    }
    log->lines.clear();
    log->instrumentations = 0;
  }

  void TearDown() override {
    connection::install_instrumentation_factory({});
    if (!schema.empty()) {
      if (auto admin = DatabaseConnection::open(base_url))
        (void)admin->execute_raw("DROP SCHEMA " + schema + " CASCADE");
    }
    if (!path.empty()) {
      std::error_code ignored;
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix, ignored);
    }
  }

  bool postgres() const { return GetParam() == TestBackend::Postgres; }

  DatabaseConnection open_connection(const connection::OpenOptions& options = {}) {
    auto c = DatabaseConnection::open(url, options);
    if (!c) throw std::runtime_error("open failed: " + c.error().message);
    return std::move(*c);
  }

  // SQL written with "$1"-style placeholders, adapted to the backend ("?1" for SQLite).
  sql_value::Statement statement(std::string sql, std::vector<sql_value::SqlValue> values = {},
                                 bool cacheable = true) const {
    if (!postgres()) {
      for (std::size_t i = 0; i < sql.size(); ++i)
        if (sql[i] == '$') sql[i] = '?';
    }
    sql_value::Statement s{std::move(sql), {}, cacheable};
    for (auto& v : values) s.binds.push_back(sql_value::Bind{std::move(v)});
    return s;
  }

  // The DDL of a generated 64-bit key column named id.
  std::string id_column() const {
    return postgres() ? "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
                      : "id INTEGER PRIMARY KEY";
  }

  std::int64_t count(DatabaseConnection& c, const std::string& table) {
    auto row = c.load_one(statement("SELECT COUNT(*) FROM " + table));
    if (!row) throw std::runtime_error(row.error().display());
    return *sql_value::int_at(*row, 0);
  }

  std::shared_ptr<EventLog> log;
  std::string url;
  std::string base_url;
  std::string schema;
  std::string path;
};

#define WUV_INSTANTIATE_BACKEND_TESTS(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                   \
                           ::testing::Values(::wuv_database_core::testing::TestBackend::Sqlite, \
                                             ::wuv_database_core::testing::TestBackend::Postgres), \
                           ::wuv_database_core::testing::test_backend_name)

} // namespace wuv_database_core::testing
