#include "wuv_helper/opentelemetry_helper.hpp"

#include <algorithm>
#include <iostream>

#include "wuv/report.hpp"

namespace wuv_helper::opentelemetry_helper {

namespace {

constexpr std::string_view kOtlpScheme = "otlp://";
constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kHttpScheme = "http://";

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_lower_alpha(char c) noexcept { return c >= 'a' && c <= 'z'; }

// Visible ASCII and horizontal tab: what an HTTP header value may hold as text.
bool is_visible_text(std::string_view value) noexcept {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

int hex_digit(char c, bool allow_upper) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (allow_upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes exactly `out.size()` bytes of hex digits.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out, bool allow_upper) noexcept {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i], allow_upper);
    const int low = hex_digit(text[2 * i + 1], allow_upper);
    if (high < 0 || low < 0) return false;
    out[i] = std::uint8_t(high * 16 + low);
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_key_char(char c) noexcept {
  return is_lower_alpha(c) || is_digit(c) || c == '_' || c == '-' || c == '*' || c == '/';
}

bool is_tracestate_key(std::string_view key) noexcept {
  const auto rest_ok = [](std::string_view s) { return std::ranges::all_of(s, is_key_char); };
  const std::size_t at = key.find('@');
  if (at == std::string_view::npos) {
    return !key.empty() && key.size() <= 256 && is_lower_alpha(key.front()) && rest_ok(key.substr(1));
  }
  const std::string_view tenant = key.substr(0, at);
  const std::string_view system = key.substr(at + 1);
  return !tenant.empty() && tenant.size() <= 241 && (is_lower_alpha(tenant.front()) || is_digit(tenant.front())) &&
         rest_ok(tenant.substr(1)) && !system.empty() && system.size() <= 14 &&
         is_lower_alpha(system.front()) && rest_ok(system.substr(1));
}

bool is_tracestate_value(std::string_view value) noexcept {
  const auto non_blank = [](char c) { return c >= 0x21 && c <= 0x7e && c != ',' && c != '='; };
  return !value.empty() && value.size() <= 256 && non_blank(value.back()) &&
         std::ranges::all_of(value, [&](char c) { return c == ' ' || non_blank(c); });
}

std::optional<std::string_view> header_value(std::span<const HttpHeader> headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (equals_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

std::string otlp_endpoint(std::string_view telemetry) {
  std::string out;
  out.reserve(telemetry.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = telemetry.find(kOtlpScheme, at);
    if (found == std::string_view::npos) {
      out += telemetry.substr(at);
      return out;
    }
    out += telemetry.substr(at, found - at);
    out += kHttpScheme;
    at = found + kOtlpScheme.size();
  }
}

std::expected<void, std::string> check_endpoint(std::string_view endpoint) {
  if (!endpoint.starts_with(kHttpScheme)) {
    return std::unexpected(std::string("the endpoint does not begin with \"http://\""));
  }
  const std::string_view rest = endpoint.substr(kHttpScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("unterminated IPv6 address"));
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(std::string("text after the IPv6 address"));
      port = after.substr(1);
      if (port.empty()) return std::unexpected(std::string("empty port"));
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return std::unexpected(std::string("empty port"));
  }
  if (host.empty() || host == "[]") return std::unexpected(std::string("empty host"));
  if (std::ranges::any_of(host, [](char c) { return c <= ' ' || c == '@' || c == 0x7f; })) {
    return std::unexpected(std::string("invalid host"));
  }
  if (!port.empty()) {
    if (port.size() > 5 || !std::ranges::all_of(port, is_digit)) {
      return std::unexpected(std::string("invalid port"));
    }
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::unexpected(std::string("port out of range"));
  }
  return {};
}

std::unique_ptr<wuv::trace::Layer> setup_otlp(std::optional<std::string_view> telemetry,
                                              std::string_view service_name, SetupOptions options) {
  if (!telemetry) return nullptr;
  std::ostream& diagnostics = options.diagnostics != nullptr ? *options.diagnostics : std::cerr;
  const std::string_view value = *telemetry;
  const std::string_view form = value.substr(0, kOtlpScheme.size());
  const bool is_otlp = form == kOtlpScheme;
  if (!is_otlp && form != kFileScheme) {
    diagnostics << "Incompatible opentelemetry setup: " << value << std::flush;
    return nullptr;
  }
  const BatchConfig batch = options.batch ? *options.batch : batch_config_from_env();

  SpanExporter exporter;
  if (is_otlp) {
    diagnostics << "SETUP OTLP\n" << std::flush;
    const std::string endpoint = otlp_endpoint(value);
    auto sender = [&]() -> std::expected<OtlpSender, std::string> {
      if (auto checked = check_endpoint(endpoint); !checked) {
        return std::unexpected(fmt::format("invalid endpoint \"{}\": {}", endpoint, checked.error()));
      }
      if (!options.make_otlp_sender) return std::unexpected(std::string("no OTLP transport available"));
      return options.make_otlp_sender(endpoint);
    }();
    if (!sender) wuv::panic(fmt::format("Can build exporter: {}", sender.error()));
    std::vector<Attribute> resource{
        {"service.name", std::string(service_name)},
        {"telemetry.sdk.language", std::string("cpp")},
    };
    exporter = make_otlp_exporter(*std::move(sender), std::move(resource), std::string(service_name));
  } else {
    std::string prefix(service_name);
    std::ranges::transform(prefix, prefix.begin(), ascii_lower);
    exporter = make_file_exporter(std::string(value.substr(kFileScheme.size())), std::move(prefix),
                                  std::string(service_name));
  }
  return make_export_layer(std::make_unique<BatchSpanProcessor>(std::move(exporter), batch));
}

// ---------------------------------------------------------------------------
// Trace context

std::optional<SpanContext> parse_traceparent(std::string_view value) {
  if (!is_visible_text(value)) return std::nullopt;
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    const std::size_t dash = value.find('-', at);
    const std::string_view part = value.substr(at, dash == std::string_view::npos ? dash : dash - at);
    if (count < parts.size()) parts[count] = part;
    ++count;
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (count < 4) return std::nullopt;

  std::array<std::uint8_t, 1> version{};
  if (!decode_hex(parts[0], version, /*allow_upper=*/true) || version[0] == 0xff) return std::nullopt;
  if (version[0] == 0 && count != 4) return std::nullopt;

  SpanContext context;
  if (!decode_hex(parts[1], context.trace_id, /*allow_upper=*/false) || is_zero(context.trace_id)) {
    return std::nullopt;
  }
  if (!decode_hex(parts[2], context.span_id, /*allow_upper=*/false) || is_zero(context.span_id)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 1> flags{};
  if (!decode_hex(parts[3], flags, /*allow_upper=*/true)) return std::nullopt;
  if (version[0] == 0 && flags[0] > 2) return std::nullopt;
  context.sampled = (flags[0] & 1) != 0;
  return context;
}

std::optional<std::string> parse_tracestate(std::string_view value) {
  if (!is_visible_text(value)) return std::nullopt;
  std::string out;
  std::vector<std::string_view> keys;
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t comma = std::min(value.find(',', at), value.size());
    const std::string_view member = trim_blanks(value.substr(at, comma - at));
    at = comma + 1;
    if (member.empty()) continue;
    const std::size_t equals = member.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = member.substr(0, equals);
    const std::string_view member_value = member.substr(equals + 1);
    if (!is_tracestate_key(key) || !is_tracestate_value(member_value)) return std::nullopt;
    if (std::ranges::find(keys, key) != keys.end() || keys.size() == 32) return std::nullopt;
    keys.push_back(key);
    if (!out.empty()) out += ',';
    out += member;
  }
  return out;
}

std::optional<SpanContext> extract_remote_context(std::span<const HttpHeader> headers) {
  const auto parent = header_value(headers, "traceparent");
  if (!parent) return std::nullopt;
  auto context = parse_traceparent(*parent);
  if (!context) return std::nullopt;
  if (const auto state = header_value(headers, "tracestate")) {
    context->trace_state = parse_tracestate(*state).value_or(std::string());
  }
  return context;
}

std::optional<std::string_view> uri_path(std::string_view uri) {
  std::string_view rest = uri;
  if (!rest.starts_with('/')) {
    const std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt; // "*" or an authority alone
    rest.remove_prefix(scheme_end + 3);
    const std::size_t path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') return std::nullopt;
    rest.remove_prefix(path_start);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

wuv::trace::Span request(const RequestHead& head) {
  const auto remote = extract_remote_context(head.headers);
  const std::string trace_id = remote ? to_hex(remote->trace_id) : std::string(32, '0');
  const auto path = uri_path(head.uri);
  wuv::trace::Span span =
      path ? WUV_INFO_SPAN("request")
                 .field("method", head.method)
                 .field("uri", head.uri)
                 .field("version", head.version)
                 .field("otel.kind", "Server")
                 .field("otel.name", *path)
                 .field("trace_id", trace_id)
           : WUV_INFO_SPAN("request")
                 .field("method", head.method)
                 .field("uri", head.uri)
                 .field("version", head.version)
                 .field("otel.kind", "Server")
                 .field("trace_id", trace_id);
  // Start times are recorded exactly while an export layer is mounted; without
  // one the parent would never be read.
  const wuv::trace::SpanData* data = span.data();
  if (remote && data != nullptr && data->start_unix_ns != 0) set_remote_parent(*data, *remote);
  return span;
}

} // namespace wuv_helper::opentelemetry_helper
