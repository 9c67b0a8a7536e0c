// The header side of gRPC: which encodings a call uses, how a status is
// written into header fields and read back, and the text forms of field
// values (percent-encoded grpc-message, base64 of "-bin" fields).
//
// Thread safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv_grpc/call.hpp"
#include "wuv_grpc/framing.hpp"

namespace wuv_grpc {

// The reply encoding: zstd when sending zstd is allowed and the request's
// "grpc-accept-encoding" (tab or printable ASCII only) lists it.
Encoding negotiate_reply_encoding(const Metadata& request_headers, bool send_zstd);
// The request encoding from "grpc-encoding": absent or "identity" is plain,
// "zstd" needs `accept_zstd`; anything else is the 12 Unimplemented status to
// answer with, carrying "grpc-accept-encoding".
std::expected<Encoding, Status> negotiate_request_encoding(const Metadata& request_headers,
                                                           bool accept_zstd);

// "grpc-message" text: bytes outside 0x20..0x7e and '%' become %XX.
std::string percent_encode(std::string_view text);
// Lenient: a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Standard alphabet, no padding.
std::string base64_encode(std::string_view bytes);
// Padded or unpadded standard alphabet; no value for anything else.
std::optional<std::string> base64_decode(std::string_view text);

bool is_binary_field(std::string_view name) noexcept;

// The fields that end a call with `status`, in their order: grpc-status,
// grpc-message when not empty, grpc-status-details-bin when there are
// details, then the status metadata. Values are wire text (encoded).
std::vector<Metadata::Entry> status_fields(const Status& status);
// Reads a status from trailer (or trailers-only header) fields; decodes the
// message and the details. No grpc-status: 13 "missing grpc-status".
Status status_from_fields(const Metadata& fields);

// A field value as written on the wire: base64 for "-bin" names.
std::string wire_value(std::string_view name, std::string_view value);
// A field value as received: "-bin" values decoded (kept as they are when
// they are not base64).
std::string received_value(std::string_view name, std::string_view value);

// Response header fields the handler may not set: the transport writes them.
bool is_reserved_response_field(std::string_view name) noexcept;

} // namespace wuv_grpc
