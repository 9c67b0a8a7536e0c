#include "wuv_grpc/headers.hpp"

#include "wuv/utf8.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace wuv_grpc {
namespace {

constexpr std::string_view kB64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}


// A value that is not UTF-8 is shown as the list of its bytes.
std::string printable_encoding_name(std::string_view value) {
  if (wuv::utf8::is_valid(value)) return std::string(value);
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}", static_cast<unsigned>(static_cast<unsigned char>(value[i])));
  }
  out += "]";
  return out;
}

} // namespace

Encoding negotiate_reply_encoding(const Metadata& request_headers, bool send_zstd) {
  if (!send_zstd) return Encoding::Identity;
  const auto value = request_headers.get("grpc-accept-encoding");
  if (!value) return Encoding::Identity;
  for (char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return Encoding::Identity;
  std::string_view rest = *value;
  for (;;) {
    const auto comma = rest.find(',');
    if (trim(rest.substr(0, comma)) == "zstd") return Encoding::Zstd;
    if (comma == std::string_view::npos) return Encoding::Identity;
    rest.remove_prefix(comma + 1);
  }
}

std::expected<Encoding, Status> negotiate_request_encoding(const Metadata& request_headers,
                                                           bool accept_zstd) {
  const auto value = request_headers.get("grpc-encoding");
  if (!value || *value == "identity") return Encoding::Identity;
  if (*value == "zstd" && accept_zstd) return Encoding::Zstd;
  Status status;
  status.code = StatusCode::Unimplemented;
  status.message = fmt::format("Content is compressed with `{}` which isn't supported",
                               printable_encoding_name(*value));
  status.metadata.add("grpc-accept-encoding", accept_zstd ? "zstd,identity" : "identity");
  return std::unexpected(std::move(status));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e || c == '%') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t v = at(i) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 == 0 && !text.empty()) {
    if (text.back() == '=') text.remove_suffix(1);
    if (text.back() == '=') text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = kB64.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits of the last character must be zero in canonical base64;
  // they are ignored here, as readers commonly do.
  return out;
}

bool is_binary_field(std::string_view name) noexcept { return name.ends_with("-bin"); }

std::string wire_value(std::string_view name, std::string_view value) {
  return is_binary_field(name) ? base64_encode(value) : std::string(value);
}

std::string received_value(std::string_view name, std::string_view value) {
  if (!is_binary_field(name)) return std::string(value);
  if (auto decoded = base64_decode(value)) return *std::move(decoded);
  return std::string(value);
}

std::vector<Metadata::Entry> status_fields(const Status& status) {
  std::vector<Metadata::Entry> fields;
  fields.emplace_back("grpc-status", fmt::format("{}", static_cast<unsigned>(status.code)));
  if (!status.message.empty()) fields.emplace_back("grpc-message", percent_encode(status.message));
  if (!status.details.empty())
    fields.emplace_back("grpc-status-details-bin", base64_encode(status.details));
  for (const auto& [name, value] : status.metadata) fields.emplace_back(name, wire_value(name, value));
  return fields;
}

Status status_from_fields(const Metadata& fields) {
  Status status;
  const auto code = fields.get("grpc-status");
  unsigned value = 0;
  bool valid = code && !code->empty() && code->size() <= 3;
  if (valid)
    for (char c : *code) {
      if (c < '0' || c > '9') valid = false;
      else value = value * 10 + static_cast<unsigned>(c - '0');
    }
  if (!valid) {
    status.code = StatusCode::Internal;
    status.message = code ? fmt::format("invalid grpc-status: {}", *code) : "missing grpc-status";
    return status;
  }
  status.code = value <= 16 ? static_cast<StatusCode>(value) : StatusCode::Unknown;
  if (auto m = fields.get("grpc-message")) status.message = percent_decode(*m);
  // The details arrive already decoded (received_value of a "-bin" field).
  if (auto d = fields.get("grpc-status-details-bin")) status.details = std::string(*d);
  for (const auto& [name, v] : fields)
    if (name != "grpc-status" && name != "grpc-message" && name != "grpc-status-details-bin")
      status.metadata.add(name, v);
  return status;
}

bool is_reserved_response_field(std::string_view name) noexcept {
  return name == "te" || name == "content-type" || name == "grpc-message" ||
         name == "grpc-message-type" || name == "grpc-status" ||
         (!name.empty() && name.front() == ':');
}

} // namespace wuv_grpc
