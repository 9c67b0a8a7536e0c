// Trace export set-up from the `telemetry` option, and the "request" span of
// each incoming call, which continues the caller's W3C trace context.
//
// Thread-safety: `setup_otlp` runs once at start-up; `request` and the parsers
// may run on any thread.
#pragma once

#include <iosfwd>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wuv/trace.hpp"
#include "wuv_helper/opentelemetry_helper_export.hpp"

namespace wuv_helper::opentelemetry_helper {

inline constexpr std::string_view kLogTarget = "wuv_helper::opentelemetry_helper";

// Builds the sender of OTLP Export calls for an endpoint such as
// "http://host:4317"; the transport lives above this library, so the server
// passes one in. Must not connect: the collector may be down at start-up.
using OtlpSenderFactory =
    std::function<std::expected<OtlpSender, std::string>(std::string_view endpoint)>;

struct SetupOptions {
  std::ostream* diagnostics = nullptr;   // null: standard error
  OtlpSenderFactory make_otlp_sender;    // needed for the "otlp://" form
  std::optional<BatchConfig> batch;      // none: batch_config_from_env()
};

// The OTLP endpoint for an "otlp://" value: every "otlp://" becomes "http://".
std::string otlp_endpoint(std::string_view telemetry);

// Accepts "http://" followed by a host and an optional port (1..65535) and
// path; the error says what is missing.
std::expected<void, std::string> check_endpoint(std::string_view endpoint);

// The trace-export layer for the `telemetry` value, or null (no export):
// absent -> null, silently; "otlp://..." -> "SETUP OTLP\n" on the diagnostics
// stream and OTLP export with resource `service.name` = `service_name` and
// scope `service_name`; "file://DIR" -> trace files
// "DIR/<lower-case service name>-<unix seconds>.json"; anything else ->
// "Incompatible opentelemetry setup: <value>" (no line break) and null.
// Panics with "Can build exporter: ..." when the OTLP sender cannot be built.
std::unique_ptr<wuv::trace::Layer> setup_otlp(std::optional<std::string_view> telemetry,
                                              std::string_view service_name,
                                              SetupOptions options = {});

// ---------------------------------------------------------------------------
// Trace context of incoming calls

// The remote span context of a `traceparent` value, or none when it is
// invalid: at least 4 "-"-separated parts; version of 2 hex digits, not "ff",
// and exactly 4 parts for version 00; trace id of 32 and span id of 16
// lower-case hex digits, both non-zero; flags of 2 hex digits, at most 02 for
// version 00, of which only the sampled bit is kept. Values that are not
// visible ASCII are refused.
std::optional<SpanContext> parse_traceparent(std::string_view value);

// The W3C `tracestate` list with blanks around members removed, or none when
// it does not parse (bad key or value, missing "=", more than 32 members).
std::optional<std::string> parse_tracestate(std::string_view value);

struct HttpHeader {
  std::string_view name; // matched without regard to case
  std::string_view value;
};

// The head of an incoming HTTP request; its body is not needed.
struct RequestHead {
  std::string_view method;  // "POST"
  std::string_view uri;     // as received
  std::string_view version; // "HTTP/2.0"
  std::span<const HttpHeader> headers;
};

// The caller's span from the "traceparent" and "tracestate" headers, or none.
std::optional<SpanContext> extract_remote_context(std::span<const HttpHeader> headers);

// The path of a request URI without query or fragment, or none when it has no
// path ("*", an authority alone, a scheme and authority alone).
std::optional<std::string_view> uri_path(std::string_view uri);

// The call's "request" span (not yet entered) with the fields `method`, `uri`,
// `version`, `otel.kind` = "Server", `otel.name` = the URI's path (when it has
// one) and `trace_id` = the caller's trace id (32 zeros without a valid
// caller context). When the trace export is on, the caller's span becomes the
// exported span's parent.
wuv::trace::Span request(const RequestHead& head);

} // namespace wuv_helper::opentelemetry_helper
