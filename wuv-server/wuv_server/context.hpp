// The server's start-up of its shared state: installs the connection instrumentation, builds
// the blocking pool and the metadata connection pool from the configuration, brings the schema
// up to date on the pool's first connection before anything else uses the database, and builds
// the storage context every storage operation copies. Called once by the serving path before
// the listener opens; the result is only read afterwards.
#pragma once

#include <memory>

#include "wuv/blocking.hpp"
#include "wuv/report.hpp"
#include "wuv_database/context.hpp"
#include "wuv_storage/context.hpp"
#include "wuv_server/config.hpp"

namespace wuv_server::context {

inline constexpr std::string_view kLogTarget = "wuv_server::context";

struct DatabaseStart {
  std::shared_ptr<wuv::blocking::BlockingPool> blocking;
  std::shared_ptr<const wuv_database::context::Context> database;
  wuv_storage::Context storage; // shares `database`
};

// What the storage context is built from: storage.data_path and tile_size, the database URLs
// and the two store flags that no configuration file sets.
wuv_storage::ContextSettings storage_settings(const config::Config& config);

// The pool settings of the metadata database: `pool_size` (else twice the processors) and
// the three time-outs, absent meaning no limit.
wuv_database_core::connection::PoolSettings metadata_pool_settings(
    const config::DatabaseConfig& database, unsigned processors);

// Builds the pool and runs the migrations with the storage directory as the tile root; on
// success writes "Finished executing migrations. Database is now up to date." to standard
// output, then registers the constrained-search databases and opens their pools, and last
// builds the storage context (creating the storage directory). Blocks the caller until that
// is done; uses its own runtime for it.
wuv::Result<DatabaseStart> start_database(const config::Config& config);

} // namespace wuv_server::context
