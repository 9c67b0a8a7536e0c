// The one list of the server's 33 gRPC services, in registration order: each
// service's name (the first segment of its method paths), its stable flag and
// its methods with their call forms and request messages. Registration, the
// health marking, the health check and the authentication all walk this list.
// Also the per-service message compression chosen from the configuration.
// Constant data: safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wuv_server/config.hpp"

namespace wuv_server {

enum class CallForm : std::uint8_t { Unary, ServerStreaming, ClientStreaming };

struct MethodEntry {
  std::string_view name;    // exactly as in the path: "/" + service + "/" + name
  CallForm form;
  std::string_view request; // the request message (every message of a client stream)
};

struct ServiceEntry {
  std::string_view name;
  bool stable; // part of the stable API; names begin "WuvStable"
  std::span<const MethodEntry> methods;
};

// The 33 services in registry order: WuvUserManagement first,
// WuvStableNetworkApi last.
std::span<const ServiceEntry> service_registry() noexcept;

// The service of that exact name, or null.
const ServiceEntry* find_service(std::string_view name) noexcept;
// The method of an exact path "/Service/method", or null.
const MethodEntry* find_method(std::string_view path) noexcept;
// Whether a call path belongs to the stable API: after its leading "/", it
// begins with the name of a stable service.
bool is_stable_path(std::string_view path) noexcept;

// The encodings a service accepts on requests and uses on responses.
struct ServiceCompression {
  bool accept_zstd = false;
  bool send_zstd = false;
  friend bool operator==(const ServiceCompression&, const ServiceCompression&) = default;
};

// zstd both ways unless the setting is `none` (absent counts as zstd). Logs
// the DEBUG event "Set compression" with the setting.
ServiceCompression set_compression(std::optional<config::GrpcCompression> setting);

// What registration gives `service`: `set_compression`, except for
// WuvStableNetworkApi, which is never compressed and logs nothing.
ServiceCompression compression_for(const ServiceEntry& service, std::optional<config::GrpcCompression> setting);

} // namespace wuv_server
