#include "wuv_server/context.hpp"

#include <cstdio>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "wuv_database/constrained.hpp"
#include "wuv_database/migrations.hpp"
#include "wuv_database_core/connection_instrumentation.hpp"
#include "wuv_database_core/pool.hpp"

namespace wuv_server::context {
namespace {

using wuv_database_core::connection::DatabaseConnection;

using wuv_database::context::ConstrainedConnections;

// Migrations first, then the registration of the constrained-search databases, which reads
// and writes the migrated schema.
asio::awaitable<wuv::Result<ConstrainedConnections>> migrate_and_connect(
    std::shared_ptr<wuv_database_core::connection::ConnectionPool> pool, std::string storage_root,
    std::string main_url, std::vector<std::string> constrained_urls) {
  auto work = [root = std::move(storage_root)](DatabaseConnection& c) -> wuv::Result<void> {
    return wuv_database::migrations::run(c, root, false);
  };
  wuv::Result<void> migrated =
      co_await wuv_database::context::exec_with_connection(pool, std::move(work));
  if (!migrated) co_return std::unexpected(std::move(migrated).error());
  fmt::print("Finished executing migrations. Database is now up to date.\n");
  std::fflush(stdout);
  wuv::Result<ConstrainedConnections> connected =
      co_await wuv_database::context::get_constrained_connections(
          std::move(pool), std::move(main_url), std::move(constrained_urls));
  co_return connected;
}

} // namespace

wuv_database_core::connection::PoolSettings metadata_pool_settings(
    const config::DatabaseConfig& database, unsigned processors) {
  wuv_database_core::connection::PoolSettings settings;
  settings.max_connections = config::pool_size_or_default(database, processors);
  if (database.pool_wait_timeout) settings.wait_timeout = *database.pool_wait_timeout;
  if (database.pool_create_timeout) settings.create_timeout = *database.pool_create_timeout;
  if (database.pool_recycle_timeout) settings.recycle_timeout = *database.pool_recycle_timeout;
  return settings;
}

wuv_storage::ContextSettings storage_settings(const config::Config& config) {
  wuv_storage::ContextSettings settings;
  settings.data_path = config.storage.data_path;
  settings.tile_size = config.storage.tile_size;
  settings.database_url = config.database.url;
  settings.constrained_search_urls =
      config.database.constrained_search_urls.value_or(std::vector<std::string>{});
  settings.memory_store = config.database.memory_store;
  settings.disk_store = config.storage.disk_store;
  return settings;
}

wuv::Result<DatabaseStart> start_database(const config::Config& config) {
  wuv_database_core::connection_instrumentation::install_connection_instrumentation();
  auto blocking = std::make_shared<wuv::blocking::BlockingPool>();
  auto pool = WUV_TRY(wuv_database_core::connection::build_pool(
      config.database.url,
      metadata_pool_settings(config.database, std::thread::hardware_concurrency()), blocking));

  asio::io_context io;
  std::string root = config.storage.data_path;
  std::string url = config.database.url;
  std::vector<std::string> constrained = config.database.constrained_search_urls.value_or(
      std::vector<std::string>{});
  std::future<wuv::Result<ConstrainedConnections>> started = asio::co_spawn(
      io, migrate_and_connect(pool, std::move(root), std::move(url), std::move(constrained)),
      asio::use_future);
  io.run();
  ConstrainedConnections connections = WUV_TRY(started.get());
  auto database = std::make_shared<const wuv_database::context::Context>(
      wuv_database::context::Context{std::move(pool), std::move(connections)});
  wuv_storage::Context storage =
      WUV_TRY(wuv_storage::build_context(storage_settings(config), database));
  return DatabaseStart{std::move(blocking), std::move(database), std::move(storage)};
}

} // namespace wuv_server::context
