// The server side of one gRPC call, as the layers above the transport see it:
// the request head, the request message stream, the response head, response
// messages and the final status. The transport (server.hpp) implements
// `ServerCall` over an HTTP/2 stream; the router, the request layer and the
// method adapters only use this interface, so that they can be tested with an
// in-memory call.
//
// Thread safety: one call is driven by one coroutine at a time (its handler);
// every awaitable completes on the call's own executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace wuv_grpc {

// The gRPC status codes.
enum class StatusCode : std::uint8_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Ok", "Cancelled", ..., "Unauthenticated"; "Unknown" for other numbers.
std::string_view status_code_name(StatusCode code) noexcept;

// Header or trailer fields in arrival order; names are lower case, a name may
// repeat. Values of names ending in "-bin" are raw bytes here; the transport
// writes them as base64 and reads either padded or unpadded base64.
class Metadata {
public:
  using Entry = std::pair<std::string, std::string>;

  // Appends a field; `name` is lower-cased.
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of `name`, if any (`name` in lower case).
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

private:
  std::vector<Entry> entries_;
};

// The outcome of a call. `details` are the raw bytes of
// "grpc-status-details-bin" (empty: none); `metadata` are extra fields sent
// with the status, for instance "grpc-accept-encoding" when an encoding is
// refused.
struct Status {
  StatusCode code = StatusCode::Ok;
  std::string message;
  std::string details;
  Metadata metadata;

  bool ok() const noexcept { return code == StatusCode::Ok; }
};

// A status with only a code and a message.
inline Status make_status(StatusCode code, std::string message) {
  Status status;
  status.code = code;
  status.message = std::move(message);
  return status;
}

struct RequestHead {
  std::string method;    // ":method"
  std::string path;      // ":path" as received, query included
  std::string authority; // ":authority"
  std::string scheme;    // ":scheme"
  Metadata headers;      // every regular header field
};

// Type-keyed values that earlier layers attach to a call (the authenticated
// user, the request span).
class Extensions {
public:
  template <class T>
  void insert(T value) {
    values_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  const T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The settings a service gives each of its calls, fixed before the call reads
// anything.
struct CallConfig {
  bool accept_zstd = false; // requests may arrive zstd-compressed
  bool send_zstd = false;   // responses may be zstd-compressed when the client accepts it
  std::optional<std::size_t> max_request_message_size;  // absent: 4 MiB
  std::optional<std::size_t> max_response_message_size; // absent: no limit
};

inline constexpr std::size_t kDefaultMaxRequestMessageSize = 4 * 1024 * 1024;

class ServerCall {
public:
  virtual ~ServerCall() = default;

  virtual const RequestHead& head() const = 0;
  virtual Extensions& extensions() = 0;

  // Sets the encodings and limits; call before the first read or write.
  virtual void configure(const CallConfig& config) = 0;

  // The next request message (its decompressed payload), or no value at the
  // end of the request stream. A framing, size or encoding fault comes back as
  // the status the call must end with. Reading is what opens the client's
  // flow-control window again: an upload that is not read stalls its sender.
  virtual asio::awaitable<std::expected<std::optional<std::string>, Status>> read_message() = 0;
  // The request's trailer fields; complete once read_message gave no value.
  virtual const Metadata& request_trailers() const = 0;

  // Response header fields, editable until the first message or the status is
  // sent. The transport adds ":status", "content-type" and "grpc-encoding".
  virtual Metadata& response_headers() = 0;
  // Sends one response message, framed and compressed as negotiated. Suspends
  // while the client does not take data (back-pressure). False when the call
  // is gone (reset by the client, connection closed); the handler then stops.
  virtual asio::awaitable<bool> write_message(std::string payload) = 0;
  // Ends the call with `status`: in trailers after the messages sent, or as a
  // trailers-only response when none was sent.
  virtual asio::awaitable<void> finish(Status status) = 0;
  // Ends the call with HTTP status 200 and exactly `fields` as the header
  // block (in this order) and END_STREAM; used for answers whose header order
  // is fixed. The request body is left unread.
  virtual asio::awaitable<void> finish_with_headers(std::vector<Metadata::Entry> fields) = 0;

  // True once the client reset the stream or the connection closed.
  virtual bool cancelled() const = 0;
};

// What the server runs for every accepted request: the request layer, then
// the router, then the method's adapter. A handler that throws ends only its
// own call, with status INTERNAL.
using CallHandler = std::function<asio::awaitable<void>(ServerCall&)>;

} // namespace wuv_grpc
