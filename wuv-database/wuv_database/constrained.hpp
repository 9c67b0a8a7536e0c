// Start-up registration of the external (constrained-search) databases: every configured URL
// and the metadata database's own URL get a row of `constrained_urls`, whose id the metadata
// tables refer to, and each configured database a pool (the metadata URL shares the metadata
// pool). Rows store a URL without its password; the real URL lives only in the configuration
// and in memory. Called once while the server context is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/context.hpp"
#include "wuv_database/core/constrained_attributes/addresses.hpp"

namespace wuv_database::context {

// The row record and the kind of database belong to the constrained attributes; the
// registration uses them as they are.
using core::constrained_attributes::ConstrainedDatabaseType;
using core::constrained_attributes::ConstrainedUrl;
using core::constrained_attributes::database_type_of_url;

// `configured`: the row's URL was among the URLs of this registration.
struct RegistrationEntry {
  bool configured = false;
  ConstrainedUrl row;
  friend bool operator==(const RegistrationEntry&, const RegistrationEntry&) = default;
};
WUV_TEXT_RECORD(RegistrationEntry, configured, row)

// The form of a URL that is stored and compared with stored rows: its password replaced by
// "***" (in the user part and in a password= parameter).
std::string stored_url(std::string_view url);

// Registers `configured_urls` (in order) and then `main_url` on `connection` (a metadata
// connection): existing rows are reused, missing ones inserted; a row another process
// inserted meanwhile is read back. Returns the rows that existed first (configured or not),
// then the new ones in the order of the URLs that caused them. Blocks; run it on a pooled
// connection in a blocking worker.
wuv::Result<std::vector<RegistrationEntry>> register_constrained_urls(
    DatabaseConnection& connection, const std::vector<std::string>& configured_urls,
    const std::string& main_url);

// Registers the URLs on a connection of `main_pool` and builds one ConstrainedConnection per
// distinct configured URL (and the main URL): the main URL shares `main_pool`; every other
// URL gets a pool of its own (at most 5 connections, no time-outs) that is checked once with
// a round trip. Rows whose URL is no longer configured get no connection. A failure of any
// step is returned and nothing is built.
asio::awaitable<wuv::Result<ConstrainedConnections>> get_constrained_connections(
    std::shared_ptr<ConnectionPool> main_pool, std::string main_url,
    std::vector<std::string> constrained_search_urls);

} // namespace wuv_database::context
