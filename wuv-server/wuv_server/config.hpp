// The server's configuration file (TOML): the server, storage, database and
// optional environment tables read into plain records, once at start-up, then
// only read. Loading checks every key's type and range and gives the exact
// refusal texts operators see; the database URLs may hold passwords, so every
// text this unit produces (errors, readable texts) shows them masked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"

namespace wuv_server::config {

// Message compression of the gRPC services; an absent setting means zstd.
enum class GrpcCompression : std::uint8_t { Zstd, None };
WUV_TEXT_ENUM(GrpcCompression, Zstd, None)

struct ServerConfig {
  std::optional<std::string> ip;      // an IP literal; absent: loopback
  std::optional<std::uint16_t> port;  // absent: 50051
  std::string cert_path;
  std::string key_path;
  std::optional<std::size_t> threads; // accepted, read by nothing
  std::optional<GrpcCompression> grpc_compression;
  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};
WUV_TEXT_RECORD(ServerConfig, ip, port, cert_path, key_path, threads, grpc_compression)

// The smallest tile size loading accepts: a k-d tile must be able to split in two.
inline constexpr std::int64_t kMinTileSize = 2;

struct StorageConfig {
  std::int64_t tile_size = 0; // at least kMinTileSize after loading
  std::optional<std::size_t> cpu_count;
  std::string data_path;
  // Not a file key (always off after loading): with DatabaseConfig::memory_store on and this
  // off, tiles are kept in memory instead of below data_path.
  bool disk_store = false;
  friend bool operator==(const StorageConfig&, const StorageConfig&) = default;
};
WUV_TEXT_RECORD(StorageConfig, tile_size, cpu_count, data_path, disk_store)

struct DatabaseConfig {
  std::string url; // may carry a password: show only through `mask_passwords`
  std::optional<std::vector<std::string>> constrained_search_urls;
  // Never empty after loading: the configured names, then the built-in ones.
  std::vector<std::string> oracle_system_users;
  std::optional<std::uint32_t> pool_size; // absent: see `pool_size_or_default`
  std::optional<std::chrono::milliseconds> pool_wait_timeout;    // absent: no limit
  std::optional<std::chrono::milliseconds> pool_create_timeout;  // absent: no limit
  std::optional<std::chrono::milliseconds> pool_recycle_timeout; // absent: no limit
  // Not a file key (always off after loading); see StorageConfig::disk_store.
  bool memory_store = false;
  friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};
// The readable text masks the URLs' passwords.
void write_readable(wuv::text::Formatter& f, const DatabaseConfig& config);

struct EnvConfig {
  std::optional<std::string> gdal_data;
  std::optional<std::string> grid_path;
  std::optional<std::string> internal_gdal_path;
  friend bool operator==(const EnvConfig&, const EnvConfig&) = default;
};
WUV_TEXT_RECORD(EnvConfig, gdal_data, grid_path, internal_gdal_path)

struct Config {
  ServerConfig server;
  StorageConfig storage;
  DatabaseConfig database;
  std::optional<EnvConfig> environment;
  friend bool operator==(const Config&, const Config&) = default;
};
WUV_TEXT_RECORD(Config, server, storage, database, environment)

// The schema names always counted as database system users, appended after
// the configured ones.
inline constexpr std::string_view kBuiltInSystemUsers[] = {
    "SYS",  "MDSYS",   "APEX_040200", "CTXSYS",  "SYSTEM",  "XDB",    "WMSYS",
    "ORDDATA", "GSMADMIN_INTERNAL", "ORDSYS", "OLAPSYS", "LBACSYS", "DBSNMP"};

inline constexpr std::uint16_t kDefaultPort = 50051;

enum class ConfigErrorKind : std::uint8_t { Open, Read, Parse, InvalidAddress };

// The error kind of this unit; `message` is the whole display text.
struct ConfigError {
  ConfigErrorKind kind;
  std::string message;
};

// Reads, checks and completes the file at `path` (as written on the command
// line). The file is only read, and closed again before returning.
wuv::Result<Config> load_config(const std::string& path);
// The same for a document already in memory (`load_config` after reading).
wuv::Result<Config> parse_config(std::string_view document);

struct ListenAddress {
  std::string ip; // canonical text of the address
  bool ipv6 = false;
  std::uint16_t port = kDefaultPort;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// `ip` (absent: 127.0.0.1) read as an IPv4 dotted quad or an IPv6 text, no
// name resolution; `port` or 50051.
wuv::Result<ListenAddress> socket_address(const ServerConfig& server);

// `pool_size`, or twice `processors` when absent.
std::uint32_t pool_size_or_default(const DatabaseConfig& database, unsigned processors);

// `url` with the password of its user part and any `password=` query value
// replaced by "***"; other text unchanged. Applied to any text that may quote
// a URL.
std::string mask_passwords(std::string_view text);

} // namespace wuv_server::config

template <>
struct fmt::formatter<wuv_server::config::ConfigError> : fmt::formatter<std::string_view> {
  auto format(const wuv_server::config::ConfigError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};

// "127.0.0.1:50051", "[::1]:50051".
template <>
struct fmt::formatter<wuv_server::config::ListenAddress> : fmt::formatter<std::string_view> {
  auto format(const wuv_server::config::ListenAddress& a, fmt::format_context& ctx) const {
    const std::string text = a.ipv6 ? fmt::format("[{}]:{}", a.ip, a.port) : fmt::format("{}:{}", a.ip, a.port);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
