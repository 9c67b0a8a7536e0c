#include "wuv_database/context.hpp"

#include "wuv/trace.hpp"
#include "wuv/trace_asio.hpp"
#include "wuv_database/error.hpp"

namespace wuv_database::context {

namespace {

using wuv_database_core::connection::Checkout;

std::string_view backend_name(const ConnectionPool* pool) {
  if (pool == nullptr) return "none";
  return pool->manager().url.starts_with("postgres") ? "PostgreSQL" : "SQLite";
}

asio::awaitable<wuv::Result<void>> checkout_and_run(std::shared_ptr<ConnectionPool> pool,
                                                    detail::Work work) {
  wuv::Result<void> result;
  {
    wuv::Result<Checkout> checkout = co_await pool->get();
    if (!checkout) {
      result = std::unexpected(std::move(checkout).error());
    } else {
      auto on_slot = [work = std::move(work)](DatabaseConnection& c) mutable { return work(c); };
      auto ran = co_await wuv_database_core::connection::run_on_slot(checkout->connection(),
                                                                     std::move(on_slot));
      if (ran) {
        result = std::move(*ran);
      } else {
        result = std::unexpected(
            error::report(error::PoolError{interact_error_message(std::move(ran).error())}));
      }
    }
    // The checkout ends here: the connection is back in the pool before anything is logged.
  }
  if (!result) WUV_ERROR("").field("error", result.error().display());
  co_return result;
}

} // namespace

void write_readable(wuv::text::Formatter& f, const Context& context) {
  wuv::text::RecordText record(f, "Context");
  record.field("backend", backend_name(context.pool.get()));
  record.finish();
}

std::string interact_error_message(SlotFailure failure) {
  return wuv_database_core::connection::slot_failure_message(failure);
}

namespace detail {

asio::awaitable<wuv::Result<void>> exec_erased(std::shared_ptr<ConnectionPool> pool, Work work) {
  wuv::trace::Span span = WUV_INFO_SPAN("exec_with_connection");
  asio::awaitable<wuv::Result<void>> run = checkout_and_run(std::move(pool), std::move(work));
  co_return co_await wuv::trace::in_span(std::move(span), std::move(run));
}

} // namespace detail

wuv::Result<std::reference_wrapper<const ConstrainedConnection>> find_constrained_connection_by_id(
    const std::vector<ConstrainedConnection>& connections, std::int32_t id) {
  const auto span = WUV_INFO_SPAN("find_constrained_connection_by_id").field("id", id).entered();
  for (const ConstrainedConnection& c : connections)
    if (c.id == id) return std::cref(c);
  wuv::Report report = error::report(error::MissingConstrainedDatabase{id});
  WUV_ERROR("").field("error", report.display());
  return std::unexpected(std::move(report));
}

wuv::Result<std::reference_wrapper<const ConstrainedConnection>> find_constrained_connection_by_url(
    const std::vector<ConstrainedConnection>& connections, const std::string& url) {
  const auto span = WUV_INFO_SPAN("find_constrained_connection_by_url").entered();
  for (const ConstrainedConnection& c : connections)
    if (c.url == url) return std::cref(c);
  return std::unexpected(error::report(error::MissingConstrainedDatabaseConnection{url}));
}

} // namespace wuv_database::context
