// Round trips of exec_with_connection per second with 16 concurrent callers, each running
// one small select on its pooled connection: on a SQLite file, and on PostgreSQL when
// WUV_TEST_POSTGRES_URL names a database.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "wuv/blocking.hpp"
#include "wuv_database/context.hpp"
#include "wuv_database_core/pool.hpp"

namespace {

using wuv_database_core::connection::ConnectionPool;
using wuv_database_core::connection::DatabaseConnection;
using wuv_database_core::sql_value::Statement;

constexpr int kCallers = 16;

asio::awaitable<void> caller(std::shared_ptr<ConnectionPool> pool, int calls,
                             std::shared_ptr<std::atomic<int>> failures) {
  for (int i = 0; i < calls; ++i) {
    auto work = [](DatabaseConnection& c) -> wuv::Result<std::int64_t> {
      auto row = c.load_one(Statement{"SELECT 1", {}, true});
      if (!row) return std::unexpected(std::move(row).error());
      return 1;
    };
    wuv::Result<std::int64_t> done =
        co_await wuv_database::context::exec_with_connection(pool, std::move(work));
    if (!done) failures->fetch_add(1);
  }
}

void run_round_trips(benchmark::State& state, const std::string& url) {
  auto blocking = std::make_shared<wuv::blocking::BlockingPool>();
  wuv_database_core::connection::PoolSettings settings;
  settings.max_connections = kCallers;
  auto pool = wuv_database_core::connection::build_pool(url, settings, blocking);
  if (!pool) {
    state.SkipWithError(pool.error().display().c_str());
    return;
  }
  constexpr int kCallsPerCaller = 50;
  auto failures = std::make_shared<std::atomic<int>>(0);
  for (auto _ : state) {
    asio::io_context io;
    for (int i = 0; i < kCallers; ++i) {
      std::shared_ptr<ConnectionPool> shared = *pool;
      asio::co_spawn(io, caller(std::move(shared), kCallsPerCaller, failures), asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
  }
  if (failures->load() != 0) state.SkipWithError("some round trips failed");
  state.SetItemsProcessed(state.iterations() * kCallers * kCallsPerCaller);
}

void BM_ExecWithConnectionSqlite(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "wuv_bench_exec.sqlite";
  run_round_trips(state, "sqlite://" + path.string());
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(path.string() + suffix, ignored);
}
BENCHMARK(BM_ExecWithConnectionSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecWithConnectionPostgres(benchmark::State& state) {
  const char* url = std::getenv("WUV_TEST_POSTGRES_URL");
  if (url == nullptr || *url == '\0') {
    state.SkipWithError("WUV_TEST_POSTGRES_URL is not set");
    return;
  }
  run_round_trips(state, url);
}
BENCHMARK(BM_ExecWithConnectionPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
