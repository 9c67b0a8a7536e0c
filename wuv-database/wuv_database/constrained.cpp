#include "wuv_database/constrained.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/constrained_urls.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::context {

namespace constrained_attributes {
// Readers of stored codes report under the module that owns the codes.
inline constexpr std::string_view kLogTarget = "wuv_database::core::constrained_attributes";

void log_unknown_database_type(std::int64_t value) {
  WUV_ERROR("Invalid constrained database type").field("value", value);
}
} // namespace constrained_attributes

namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using wuv_database_core::connection::PoolSettings;

const sql::TableDef& urls_table() { return schema::table_def("constrained_urls"); }

wuv::Result<ConstrainedUrl> decode_row(const sv::Row& row) {
  const std::int64_t id = WUV_TRY(sv::int_at(row, 0));
  std::string url = WUV_TRY(sv::text_at(row, 1));
  const std::int64_t type = WUV_TRY(sv::int_at(row, 2));
  if (type < 1 || type > 3) {
    constrained_attributes::log_unknown_database_type(type);
    return std::unexpected(
        wuv::Report::message(fmt::format("Invalid constrained database type {}", type)));
  }
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(wuv::Report::message(fmt::format("The constrained URL id {} is out of range", id)));
  return ConstrainedUrl{static_cast<std::int32_t>(id), std::move(url),
                        static_cast<ConstrainedDatabaseType>(type)};
}

wuv::Result<std::vector<ConstrainedUrl>> read_all(DatabaseConnection& c) {
  const auto statement =
      WUV_TRY(sql::render(statements::constrained_urls::all_constrained_urls(), c.dialect()));
  const std::vector<sv::Row> rows = WUV_TRY(c.load(statement));
  std::vector<ConstrainedUrl> out;
  out.reserve(rows.size());
  for (const sv::Row& row : rows) out.push_back(WUV_TRY(decode_row(row)));
  return out;
}

wuv::Result<ConstrainedUrl> read_one(DatabaseConnection& c, const std::string& url) {
  const auto statement = WUV_TRY(
      sql::render(statements::constrained_urls::constrained_url_by_text(url), c.dialect()));
  return decode_row(WUV_TRY(c.load_one(statement)));
}

// The insert runs in a level of its own: on PostgreSQL a failed statement spoils the
// transaction around it, and the read after a lost race must still run.
wuv::Result<ConstrainedUrl> insert_row(DatabaseConnection& c, const std::string& url,
                                       ConstrainedDatabaseType type) {
  const auto query = sql::insert_into(urls_table())
                         .required("url", sv::Bind{url})
                         .required("database_type", sv::Bind{static_cast<std::int16_t>(type)})
                         .returning_row();
  const auto statement = WUV_TRY(sql::render(query, c.dialect()));
  const sv::Row row = WUV_TRY(c.run_in_transaction([&](DatabaseConnection& level) { return level.load_one(statement); }));
  return decode_row(row);
}

bool is_unique_violation(const wuv::Report& report) {
  const auto* error = report.root_as<sv::DbError>();
  return error != nullptr && error->kind == sv::DbErrorKind::UniqueViolation;
}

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

ConstrainedDatabaseType database_type_of_url(std::string_view url) {
  if (url.starts_with("postgres")) return ConstrainedDatabaseType::Postgresql;
  if (url.starts_with("oracle") || url.starts_with("oci")) return ConstrainedDatabaseType::Oracle;
  return ConstrainedDatabaseType::Sqlite;
}

std::string stored_url(std::string_view url) { return wuv_database_core::connection::mask_url(url); }

wuv::Result<std::vector<RegistrationEntry>> register_constrained_urls(
    DatabaseConnection& connection, const std::vector<std::string>& configured_urls,
    const std::string& main_url) {
  std::vector<RegistrationEntry> entries;
  for (ConstrainedUrl& row : WUV_TRY(read_all(connection))) entries.push_back({false, std::move(row)});

  auto register_one = [&](const std::string& real_url) -> wuv::Result<void> {
    const std::string url = stored_url(real_url);
    for (RegistrationEntry& entry : entries) {
      if (entry.row.url == url) {
        entry.configured = true;
        return {};
      }
    }
    wuv::Result<ConstrainedUrl> inserted = insert_row(connection, url, database_type_of_url(url));
    if (!inserted) {
      if (!is_unique_violation(inserted.error())) return std::unexpected(std::move(inserted).error());
      // Another process registered the URL since the full read: take its row.
      inserted = read_one(connection, url);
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
  wuv::trace::Span span = WUV_INFO_SPAN("get_constrained_connections");
  asio::awaitable<wuv::Result<ConstrainedConnections>> build =
      build_connections(std::move(main_pool), std::move(main_url), std::move(constrained_search_urls));
  co_return co_await wuv::trace::in_span(std::move(span), std::move(build));
}

} // namespace wuv_database::context
