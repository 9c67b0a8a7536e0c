// The standard gRPC health service (grpc.health.v1.Health, methods Check and
// Watch) over a table of serving statuses by service name. The table starts
// with the empty name (the server as a whole) SERVING; start-up marks every
// registered service SERVING before the server accepts connections.
//
// Thread-safety: the table may be read and written from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "wuv_grpc/router.hpp"

namespace wuv_grpc {

inline constexpr std::string_view kHealthServiceName = "grpc.health.v1.Health";
inline constexpr std::string_view kHealthUnknownServiceMessage = "service not registered";

// The values of the protocol's ServingStatus.
enum class ServingStatus : std::uint8_t { Unknown = 0, Serving = 1, NotServing = 2, ServiceUnknown = 3 };

class HealthTable {
public:
  HealthTable();

  void set_status(std::string_view service, ServingStatus status);
  void set_serving(std::string_view service) { set_status(service, ServingStatus::Serving); }
  // No value for a name that was never set.
  std::optional<ServingStatus> status(std::string_view service) const;

private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, ServingStatus, std::less<>> statuses_;
};

struct HealthOptions {
  // How often a Watch call looks for a changed status and for a client that
  // went away while nothing was sent.
  std::chrono::milliseconds watch_poll_interval{1000};
};

// The health service for the router. It is never compressed. Check answers the
// name's status, or status 5 "service not registered" for a name outside the
// table; Watch sends the current status, then every change, until the client
// goes away (an unknown name is answered like Check).
ServiceRoute health_service(std::shared_ptr<const HealthTable> table, HealthOptions options = {});

} // namespace wuv_grpc
