// Test fixture: a fresh database per test (SQLite temp file, or a PostgreSQL schema of its
// own when WUV_TEST_POSTGRES_URL is set) brought to the current schema with its seeded rows.
// Instantiate suites with WUV_INSTANTIATE_BACKEND_TESTS(Suite).
#pragma once

#include <sstream>
#include <stdexcept>

#include "wuv_database/migrations.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::testing {

class MigratedBackendTest : public wuv_database_core::testing::BackendTest {
protected:
  // A connection to the test's database, migrated on first use (progress lines swallowed).
  wuv_database_core::connection::DatabaseConnection migrated_connection() {
    auto c = open_connection();
    if (!migrated_) {
      std::ostringstream progress;
      migrations::RunOptions options;
      options.progress = &progress;
      options.admin_password = "initial";
      if (auto done = migrations::run(c, "/srv/store", options); !done)
        throw std::runtime_error("migration failed: " + done.error().display());
      migrated_ = true;
    }
    return c;
  }

private:
  bool migrated_ = false;
};

} // namespace wuv_database::testing
