#include "wuv_server/config.hpp"

#include "wuv/utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

namespace wuv_server::config {
namespace {

// A refusal while reading the document: the reason, the place when known, and
// the keys leading to the value (for faults without a place).
struct Fault {
  std::string reason;
  std::optional<toml::source_region> where;
  std::vector<std::string> keys;
};

template <class T>
using Read = std::expected<T, Fault>;

std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

// How a string shows in a refusal: quoted, with quotes, backslashes and
// control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What a value is, in the words of a type refusal.
std::string found_text(const toml::node& node) {
  if (const auto* s = node.as_string()) return "string " + quoted(s->get());
  if (const auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* d = node.as_floating_point()) return fmt::format("floating point `{}`", float_text(d->get()));
  if (const auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  return "datetime";
}

std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    default: return "datetime";
  }
}

Fault fault_at(const toml::node& node, std::string reason) {
  return Fault{std::move(reason), node.source(), {}};
}

Fault invalid_type(const toml::node& node, std::string_view expected) {
  return fault_at(node, fmt::format("invalid type: {}, expected {}", found_text(node), expected));
}

Read<std::string> read_text(const toml::node& node, std::string_view expected) {
  if (const auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, expected));
}

Read<std::string> read_string(const toml::node& node) { return read_text(node, "a string"); }
Read<std::string> read_path(const toml::node& node) { return read_text(node, "path string"); }

template <class T>
Read<T> read_integer(const toml::node& node, std::string_view type) {
  const auto* i = node.as_integer();
  if (i == nullptr) return std::unexpected(invalid_type(node, type));
  const std::int64_t value = i->get();
  if (!std::in_range<T>(value)) {
    return std::unexpected(fault_at(node, fmt::format("invalid value: integer `{}`, expected {}", value, type)));
  }
  return static_cast<T>(value);
}

Read<std::size_t> read_usize(const toml::node& node) { return read_integer<std::size_t>(node, "usize"); }
Read<std::uint16_t> read_u16(const toml::node& node) { return read_integer<std::uint16_t>(node, "u16"); }
Read<std::uint32_t> read_u32(const toml::node& node) { return read_integer<std::uint32_t>(node, "u32"); }
Read<std::int64_t> read_i64(const toml::node& node) { return read_integer<std::int64_t>(node, "i64"); }

// A smaller tile size cannot be tiled: 0 gives tiles without extent and no end to the
// splitting, 1 leaves a k-d leaf nothing to split.
Read<std::int64_t> read_tile_size(const toml::node& node) {
  auto value = read_i64(node);
  if (value && *value < kMinTileSize) {
    return std::unexpected(fault_at(
        node, fmt::format("invalid value: integer `{}` for `tile_size`, expected at least {}",
                          *value, kMinTileSize)));
  }
  return value;
}

Read<std::chrono::milliseconds> read_millis(const toml::node& node) {
  // Whole milliseconds as an unsigned 64-bit count; the reader holds at most
  // the signed range, which a millisecond duration also holds.
  auto value = read_integer<std::uint64_t>(node, "u64");
  if (!value) return std::unexpected(std::move(value).error());
  return std::chrono::milliseconds(static_cast<std::int64_t>(*value));
}

Read<std::vector<std::string>> read_string_list(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    auto text = read_string(element);
    if (!text) return std::unexpected(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

Read<GrpcCompression> compression_variant(const toml::node& where, std::string_view name) {
  if (name == "zstd") return GrpcCompression::Zstd;
  if (name == "none") return GrpcCompression::None;
  return std::unexpected(fault_at(where, fmt::format("unknown variant `{}`, expected `zstd` or `none`", name)));
}

// "zstd" or "none"; also the one-key table form `{ zstd = {} }`.
Read<GrpcCompression> read_compression(const toml::node& node) {
  if (const auto* s = node.as_string()) return compression_variant(node, s->get());
  const auto* table = node.as_table();
  if (table == nullptr) return std::unexpected(fault_at(node, "wanted string or table"));
  if (table->empty()) return std::unexpected(fault_at(node, "wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1) return std::unexpected(fault_at(node, "wanted exactly 1 element, more than 1 element"));
  for (const auto& [key, value] : *table) { // exactly one entry
    auto variant = compression_variant(node, key.str());
    if (!variant) return variant;
    if (const auto* inner = value.as_table()) {
      if (!inner->empty()) return std::unexpected(fault_at(value, "expected empty table"));
    } else if (const auto* inner_array = value.as_array()) {
      if (!inner_array->empty()) return std::unexpected(fault_at(value, "expected empty array"));
    } else {
      return std::unexpected(fault_at(value, fmt::format("expected table, found {}", type_name(value))));
    }
    return variant;
  }
  return std::unexpected(fault_at(node, "wanted exactly 1 element, found 0 elements"));
}

// Stores what a reader gives into `field`, wrapping it as the field wants.
template <class Field, class Reader>
Read<void> store(const toml::node& node, Field& field, Reader reader) {
  auto value = reader(node);
  if (!value) return std::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

template <class R>
struct FieldSpec {
  std::string_view key;
  bool required;      // in the table form
  bool may_end_array; // may be left off the end of the array form
  Read<void> (*read)(const toml::node&, R&);
};

// A table's entries in the order they stand in the document, so that the
// first fault an operator sees is the first one in the file.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return entries;
}

template <class R>
Read<void> read_field(const FieldSpec<R>& spec, const toml::node& value, R& record) {
  auto done = spec.read(value, record);
  if (!done) done.error().keys.insert(done.error().keys.begin(), std::string(spec.key));
  return done;
}

// A record from a table (unknown keys skipped, required keys checked in
// declared order) or from an array of its values in declared order.
template <class R>
Read<R> read_record(const toml::node& node, std::string_view record_name, std::span<const FieldSpec<R>> fields) {
  R record{};
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : in_document_order(*table)) {
      for (const auto& spec : fields) {
        if (spec.key != key) continue;
        auto done = read_field(spec, *value, record);
        if (!done) return std::unexpected(std::move(done).error());
      }
    }
    for (const auto& spec : fields) {
      if (spec.required && !table->contains(spec.key)) {
        return std::unexpected(fault_at(node, fmt::format("missing field `{}`", spec.key)));
      }
    }
    return record;
  }
  if (const auto* array = node.as_array()) {
    const std::size_t given = array->size();
    if (given > fields.size()) {
      return std::unexpected(
          fault_at(node, fmt::format("invalid length {}, expected fewer elements in sequence", given)));
    }
    for (std::size_t i = 0; i < given; ++i) {
      auto done = read_field(fields[i], *array->get(i), record);
      if (!done) return std::unexpected(std::move(done).error());
    }
    for (std::size_t i = given; i < fields.size(); ++i) {
      if (!fields[i].may_end_array) {
        return std::unexpected(fault_at(
            node, fmt::format("invalid length {}, expected struct {} with {} elements", i, record_name, fields.size())));
      }
    }
    return record;
  }
  return std::unexpected(invalid_type(node, fmt::format("struct {}", record_name)));
}

constexpr std::array<FieldSpec<ServerConfig>, 6> kServerFields{{
    {"ip", false, false, [](const toml::node& n, ServerConfig& r) { return store(n, r.ip, read_string); }},
    {"port", false, false,
     [](const toml::node& n, ServerConfig& r) { return store(n, r.port, read_u16); }},
    {"cert_path", true, false, [](const toml::node& n, ServerConfig& r) { return store(n, r.cert_path, read_path); }},
    {"key_path", true, false, [](const toml::node& n, ServerConfig& r) { return store(n, r.key_path, read_path); }},
    {"threads", false, false, [](const toml::node& n, ServerConfig& r) { return store(n, r.threads, read_usize); }},
    {"grpc_compression", false, true,
     [](const toml::node& n, ServerConfig& r) { return store(n, r.grpc_compression, read_compression); }},
}};

constexpr std::array<FieldSpec<StorageConfig>, 3> kStorageFields{{
    {"tile_size", true, false, [](const toml::node& n, StorageConfig& r) { return store(n, r.tile_size, read_tile_size); }},
    {"cpu_count", false, false, [](const toml::node& n, StorageConfig& r) { return store(n, r.cpu_count, read_usize); }},
    {"data_path", true, false, [](const toml::node& n, StorageConfig& r) { return store(n, r.data_path, read_string); }},
}};

constexpr std::array<FieldSpec<DatabaseConfig>, 7> kDatabaseFields{{
    {"url", true, false, [](const toml::node& n, DatabaseConfig& r) { return store(n, r.url, read_string); }},
    {"constrained_search_urls", false, false,
     [](const toml::node& n, DatabaseConfig& r) { return store(n, r.constrained_search_urls, read_string_list); }},
    {"oracle_system_users", false, false,
     [](const toml::node& n, DatabaseConfig& r) { return store(n, r.oracle_system_users, read_string_list); }},
    {"pool_size", false, true, [](const toml::node& n, DatabaseConfig& r) { return store(n, r.pool_size, read_u32); }},
    {"pool_wait_timeout", false, false,
     [](const toml::node& n, DatabaseConfig& r) { return store(n, r.pool_wait_timeout, read_millis); }},
    {"pool_create_timeout", false, false,
     [](const toml::node& n, DatabaseConfig& r) { return store(n, r.pool_create_timeout, read_millis); }},
    {"pool_recycle_timeout", false, false,
     [](const toml::node& n, DatabaseConfig& r) { return store(n, r.pool_recycle_timeout, read_millis); }},
}};

constexpr std::array<FieldSpec<EnvConfig>, 3> kEnvFields{{
    {"gdal_data", false, false, [](const toml::node& n, EnvConfig& r) { return store(n, r.gdal_data, read_string); }},
    {"grid_path", false, false, [](const toml::node& n, EnvConfig& r) { return store(n, r.grid_path, read_string); }},
    {"internal_gdal_path", false, false,
     [](const toml::node& n, EnvConfig& r) { return store(n, r.internal_gdal_path, read_string); }},
}};

template <class R, std::size_t N>
Read<void> read_table(const toml::node& node, std::string_view record_name, const std::array<FieldSpec<R>, N>& fields,
                      R& out) {
  auto record = read_record<R>(node, record_name, std::span<const FieldSpec<R>>(fields));
  if (!record) return std::unexpected(std::move(record).error());
  out = std::move(*record);
  return {};
}

Read<Config> read_config(const toml::table& root) {
  Config config;
  for (const auto& [key, value] : in_document_order(root)) {
    Read<void> done;
    if (key == "server") {
      done = read_table(*value, "ServerConfig", kServerFields, config.server);
    } else if (key == "storage") {
      done = read_table(*value, "StorageConfig", kStorageFields, config.storage);
    } else if (key == "database") {
      done = read_table(*value, "DatabaseConfig", kDatabaseFields, config.database);
    } else if (key == "environment") {
      config.environment.emplace();
      done = read_table(*value, "EnvConfig", kEnvFields, *config.environment);
    }
    if (!done) {
      done.error().keys.insert(done.error().keys.begin(), std::string(key));
      return std::unexpected(std::move(done).error());
    }
  }
  for (std::string_view required : {"database", "server", "storage"}) {
    if (!root.contains(required)) return std::unexpected(fault_at(root, fmt::format("missing field `{}`", required)));
  }
  return config;
}

// Line `number` (1-based) of `document`, without its line end.
std::string_view line_of(std::string_view document, std::size_t number) {
  for (std::size_t current = 1; current < number; ++current) {
    const std::size_t end = document.find('\n');
    if (end == std::string_view::npos) return {};
    document.remove_prefix(end + 1);
  }
  std::string_view line = document.substr(0, document.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The reader's message: the place, the source line with a marker under the
// faulty span, then the reason; without a place, the reason and the keys.
std::string describe(const Fault& fault, std::string_view document) {
  if (!fault.where || fault.where->begin.line == 0) {
    std::string text = fault.reason;
    if (!fault.keys.empty()) text += fmt::format("\nin `{}`", fmt::join(fault.keys, "."));
    return text;
  }
  const auto& begin = fault.where->begin;
  const auto& end = fault.where->end;
  const std::string_view content = line_of(document, begin.line);
  const std::size_t column = begin.column == 0 ? 1 : begin.column;
  std::size_t width = 1;
  if (end.line == begin.line && end.column > begin.column) width = end.column - begin.column;
  const std::size_t room = content.size() >= column ? content.size() - (column - 1) : 0;
  width = std::max<std::size_t>(1, std::min(width, room));
  const std::string line_number = fmt::format("{}", begin.line);
  const std::string gutter(line_number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}", begin.line, column, gutter,
                     line_number, content, gutter, std::string(column, ' '), std::string(width, '^'), fault.reason);
}

// The syntax error of the TOML reader as a fault; a key given twice is named
// as such.
Fault syntax_fault(const toml::parse_error& error) {
  std::string reason(error.description());
  if (const std::size_t at = reason.find("cannot redefine existing"); at != std::string::npos) {
    const std::size_t open = reason.find('\'', at);
    const std::size_t close = reason.rfind('\'');
    if (open != std::string::npos && close > open) {
      reason = fmt::format("duplicate key `{}`", reason.substr(open + 1, close - open - 1));
    } else {
      reason = "duplicate key";
    }
  }
  return Fault{std::move(reason), error.source(), {}};
}


wuv::Report config_error(ConfigErrorKind kind, std::string message) {
  return wuv::Report(ConfigError{kind, mask_passwords(message)});
}

// Closes the descriptor on every path out of `load_config`.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Masks the password of a "scheme://user:password@host" authority from
// `pos` (just after "://"); returns the end of the authority.
std::size_t mask_authority(std::string_view text, std::size_t pos, std::string& out) {
  std::size_t end = text.find_first_of("/?#\"' \t\r\n", pos);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view authority = text.substr(pos, end - pos);
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    out += authority;
  } else {
    out += authority.substr(0, colon + 1);
    out += "***";
    out += authority.substr(at);
  }
  return end;
}

} // namespace

std::string mask_passwords(std::string_view text) {
  std::string urls_masked;
  urls_masked.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) {
      urls_masked += text.substr(pos);
      break;
    }
    urls_masked += text.substr(pos, scheme_end + 3 - pos);
    pos = mask_authority(text, scheme_end + 3, urls_masked);
  }
  // Connection parameters may also carry the password: `?password=...`.
  static constexpr std::string_view kKey = "password=";
  std::string out;
  out.reserve(urls_masked.size());
  std::string_view rest = urls_masked;
  for (;;) {
    const std::size_t key = rest.find(kKey);
    if (key == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, key + kKey.size());
    rest.remove_prefix(key + kKey.size());
    std::size_t end = rest.find_first_of("&#\"' \t\r\n");
    if (end == std::string_view::npos) end = rest.size();
    if (end > 0) out += "***";
    rest.remove_prefix(end);
  }
  return out;
}

void write_readable(wuv::text::Formatter& f, const DatabaseConfig& config) {
  std::optional<std::vector<std::string>> constrained;
  if (config.constrained_search_urls) {
    constrained.emplace();
    for (const auto& url : *config.constrained_search_urls) constrained->push_back(mask_passwords(url));
  }
  wuv::text::RecordText record(f, "DatabaseConfig");
  record.field("url", mask_passwords(config.url))
      .field("constrained_search_urls", constrained)
      .field("oracle_system_users", config.oracle_system_users)
      .field("pool_size", config.pool_size)
      .field("pool_wait_timeout_ms", config.pool_wait_timeout ? std::optional(config.pool_wait_timeout->count()) : std::nullopt)
      .field("pool_create_timeout_ms",
             config.pool_create_timeout ? std::optional(config.pool_create_timeout->count()) : std::nullopt)
      .field("pool_recycle_timeout_ms",
             config.pool_recycle_timeout ? std::optional(config.pool_recycle_timeout->count()) : std::nullopt)
      .field("memory_store", config.memory_store);
  record.finish();
}

wuv::Result<Config> parse_config(std::string_view document) {
  Read<Config> config = [&]() -> Read<Config> {
    try {
      const toml::table root = toml::parse(document);
      return read_config(root);
    } catch (const toml::parse_error& error) {
      return std::unexpected(syntax_fault(error));
    }
  }();
  if (!config) {
    return std::unexpected(config_error(
        ConfigErrorKind::Parse,
        fmt::format("Error parsing the config file. Failed with: {}", describe(config.error(), document))));
  }
  std::vector<std::string>& users = config->database.oracle_system_users;
  users.insert(users.end(), std::begin(kBuiltInSystemUsers), std::end(kBuiltInSystemUsers));
  return std::move(*config);
}

wuv::Result<Config> load_config(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(config_error(
        ConfigErrorKind::Open, fmt::format("Error opening config file {}. Failed with: {}", path, os_error_text(errno))));
  }
  FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(config_error(
        ConfigErrorKind::Open, fmt::format("Error opening config file {}. Failed with: {}", path, os_error_text(EISDIR))));
  }
  std::string document;
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(config_error(
          ConfigErrorKind::Read, fmt::format("Error reading config file contents. Failed with: {}", os_error_text(errno))));
    }
    document.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (!wuv::utf8::is_valid(document)) {
    return std::unexpected(config_error(
        ConfigErrorKind::Read, "Error reading config file contents. Failed with: stream did not contain valid UTF-8"));
  }
  return parse_config(document);
}

wuv::Result<ListenAddress> socket_address(const ServerConfig& server) {
  ListenAddress address;
  address.port = server.port.value_or(kDefaultPort);
  if (!server.ip) {
    address.ip = "127.0.0.1";
    return address;
  }
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (::inet_pton(AF_INET, server.ip->c_str(), bytes.data()) == 1) {
    address.ip = ::inet_ntop(AF_INET, bytes.data(), text.data(), text.size());
  } else if (::inet_pton(AF_INET6, server.ip->c_str(), bytes.data()) == 1) {
    address.ip = ::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size());
    address.ipv6 = true;
  } else {
    return std::unexpected(config_error(ConfigErrorKind::InvalidAddress, "invalid IP address syntax"));
  }
  return address;
}

std::uint32_t pool_size_or_default(const DatabaseConfig& database, unsigned processors) {
  if (database.pool_size) return *database.pool_size;
  const std::uint64_t twice = std::uint64_t{processors} * 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(twice, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace wuv_server::config
