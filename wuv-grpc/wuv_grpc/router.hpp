// Exact-path routing of gRPC calls to the methods of registered services. A
// path "/" + service + "/" + method selects that method; any other path under
// a registered service, and any path outside every service, is answered with
// status 12 (the two forms differ only in their header order).
//
// Thread-safety: services are added at start-up, before the first call; from
// then on the router is only read and serves any number of calls at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_grpc/call.hpp"

namespace wuv_grpc {

struct MethodRoute {
  std::string name;   // the method name as written in the path
  CallHandler handler; // runs the call once it has been configured
};

struct ServiceRoute {
  std::string name; // the service name as written in the path, no leading "/"
  CallConfig config; // given to every call of the service before its handler runs
  std::vector<MethodRoute> methods;
};

// The answer to a path under a registered service that names none of its
// methods, and the router's answer to a path outside every service.
inline constexpr std::string_view kGrpcContentType = "application/grpc";
std::vector<Metadata::Entry> unknown_method_answer();
std::vector<Metadata::Entry> unknown_service_answer();

// The part of a request path that selects the method: the path without its
// query.
std::string_view routing_path(std::string_view path) noexcept;

class Router {
public:
  // Refuses a service whose name is already registered, an empty name or one
  // holding "/" or "?", and a method name that is empty, holds "/" or "?", or
  // repeats within the service. Start-up stops on a refusal.
  wuv::Result<void> add_service(ServiceRoute service);

  // Selects the method by the path alone (the HTTP method and the other
  // headers play no part), configures the call with its service's settings
  // and runs the method's handler. Without a match the request is left
  // unread and answered with status 12. The router must outlive the call.
  asio::awaitable<void> dispatch(ServerCall& call) const;

private:
  struct Method {
    std::string path; // "/" + service + "/" + method
    CallHandler handler;
  };
  struct Service {
    std::string prefix; // "/" + service + "/"
    CallConfig config;
    std::vector<Method> methods;
  };

  std::vector<Service> services_;
};

// The router as the server's call handler; each call holds the router alive.
CallHandler make_call_handler(std::shared_ptr<const Router> router);

} // namespace wuv_grpc
