#include "wuv_database/constrained.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"

namespace wuv_database::context {

namespace {

namespace addresses = core::constrained_attributes;
using wuv_database_core::connection::PoolSettings;

asio::awaitable<wuv::Result<ConstrainedConnections>> build_connections(
    std::shared_ptr<ConnectionPool> main_pool, std::string main_url, std::vector<std::string> configured) {
  // Closures and calls are named locals: g++ 12 destroys temporaries with captures inside a
  // co_await expression twice.
  auto registration = [configured, main_url](DatabaseConnection& c) {
    return register_constrained_urls(c, configured, main_url);
  };
  auto registering = exec_with_connection(main_pool, std::move(registration));
  auto registered = co_await std::move(registering);
  if (!registered) co_return std::unexpected(std::move(registered).error());

  // The real URLs, each once, in registration order; a row matches them by its stored form.
  std::vector<std::string> real;
  configured.push_back(main_url);
  for (std::string& url : configured)
    if (std::find(real.begin(), real.end(), url) == real.end()) real.push_back(std::move(url));
  std::vector<bool> taken(real.size(), false);

  std::vector<ConstrainedConnection> out;
  for (const RegistrationEntry& entry : *registered) {
    if (!entry.configured) continue;
    for (std::size_t i = 0; i < real.size(); ++i) {
      if (taken[i] || stored_url(real[i]) != entry.row.url) continue;
      taken[i] = true;
      if (real[i] == main_url) {
        out.push_back({real[i], entry.row.id, main_pool});
        continue;
      }
      PoolSettings settings;
      settings.max_connections = 5;
      auto pool = wuv_database_core::connection::build_pool(real[i], settings, main_pool->manager().blocking);
      if (!pool) co_return std::unexpected(std::move(pool).error());
      auto probe = [](DatabaseConnection& c) { return c.test_statement(); };
      auto probing = exec_with_connection(*pool, probe);
      auto probed = co_await std::move(probing);
      if (!probed) co_return std::unexpected(std::move(probed).error());
      out.push_back({real[i], entry.row.id, std::move(*pool)});
    }
  }
  co_return std::make_shared<const std::vector<ConstrainedConnection>>(std::move(out));
}

} // namespace

std::string stored_url(std::string_view url) { return wuv_database_core::connection::mask_url(url); }

wuv::Result<std::vector<RegistrationEntry>> register_constrained_urls(
    DatabaseConnection& connection, const std::vector<std::string>& configured_urls,
    const std::string& main_url) {
  const auto span = WUV_INFO_SPAN("wuv_database::context::register_constrained_urls").entered();
  std::vector<RegistrationEntry> entries;
  for (ConstrainedUrl& row : WUV_TRY(addresses::list_constrained_urls(connection)))
    entries.push_back({false, std::move(row)});

  auto register_one = [&](const std::string& real_url) -> wuv::Result<void> {
    const std::string url = stored_url(real_url);
    for (RegistrationEntry& entry : entries) {
      if (entry.row.url == url) {
        entry.configured = true;
        return {};
      }
    }
    wuv::Result<ConstrainedUrl> inserted =
        addresses::insert_constrained_url(connection, url, database_type_of_url(url));
    if (!inserted) {
      if (!addresses::is_unique_violation(inserted.error()))
        return std::unexpected(std::move(inserted).error());
      // Another process registered the URL since the full read: take its row.
      inserted = addresses::get_constrained_url_by_url(connection, url);
      if (!inserted) return std::unexpected(std::move(inserted).error());
    }
    entries.push_back({true, std::move(*inserted)});
    return {};
  };
  for (const std::string& url : configured_urls) WUV_TRY(register_one(url));
  WUV_TRY(register_one(main_url));
  return entries;
}

asio::awaitable<wuv::Result<ConstrainedConnections>> get_constrained_connections(
    std::shared_ptr<ConnectionPool> main_pool, std::string main_url,
    std::vector<std::string> constrained_search_urls) {
  wuv::trace::Span span = WUV_INFO_SPAN("wuv_database::context::get_constrained_connections");
  asio::awaitable<wuv::Result<ConstrainedConnections>> build =
      build_connections(std::move(main_pool), std::move(main_url), std::move(constrained_search_urls));
  co_return co_await wuv::trace::in_span(std::move(span), std::move(build));
}

} // namespace wuv_database::context
