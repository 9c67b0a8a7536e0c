// The gRPC message codec: the 5-byte frame (compressed flag, big-endian
// length, payload), per-message zstd, and an incremental decoder that is fed
// body bytes as they arrive. Pure functions and values, no I/O; faults come
// back as the Status the call must end with, with the texts clients expect.
//
// Thread safety: plain values; one decoder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wuv_grpc/call.hpp"

namespace wuv_grpc {

// How the messages of one direction of a call are compressed.
enum class Encoding : std::uint8_t { Identity, Zstd };

inline constexpr std::size_t kFrameHeaderSize = 5;
// The length field has four bytes: a message of this size or more cannot be
// framed at all.
inline constexpr std::uint64_t kMaxFrameLength = 0xFFFF'FFFFull;

// Compresses one message as a single zstd frame at the default level.
std::string zstd_compress(std::string_view plain);
// Decompresses one zstd message without trusting its declared content size:
// output beyond `limit` bytes fails with 8 ResourceExhausted, any other fault
// with 13 Internal.
std::expected<std::string, Status> zstd_decompress(std::string_view compressed, std::size_t limit);

// Frames one reply message: compressed (flag 1) when `encoding` is zstd.
// `limit` is the service's reply limit (absent: none); a frame payload above
// it fails with 11, one that the length field cannot hold with 8.
std::expected<std::string, Status> encode_frame(std::string_view payload, Encoding encoding,
                                                std::optional<std::size_t> limit);
// The same check for a payload size alone, so that callers can test sizes
// they cannot allocate.
std::optional<Status> check_frame_length(std::uint64_t length, std::optional<std::size_t> limit);

// One frame as it arrived, its payload not yet decompressed.
struct RawFrame {
  bool compressed = false;
  std::string payload;
};

// Splits a request body into frames. Feed it bytes in chunks of any size;
// `next` gives a frame, nothing while a frame is incomplete, or the fault
// that ends the stream (after which the decoder stays failed).
class FrameDecoder {
public:
  FrameDecoder(Encoding encoding, std::size_t limit) : encoding_(encoding), limit_(limit) {}

  void feed(std::string_view bytes);
  std::expected<std::optional<RawFrame>, Status> next();
  // The fault of a body that ended now: a partial frame is "Unexpected EOF".
  std::optional<Status> at_end() const;

  std::size_t buffered() const noexcept { return buffer_.size() - offset_; }
  Encoding encoding() const noexcept { return encoding_; }
  std::size_t limit() const noexcept { return limit_; }

private:
  Encoding encoding_;
  std::size_t limit_;
  std::string buffer_;
  std::size_t offset_ = 0; // bytes of buffer_ already handed out
  std::optional<Status> failure_;
};

// The message carried by `frame`, decompressed when it is flagged so.
std::expected<std::string, Status> open_frame(RawFrame frame, Encoding encoding, std::size_t limit);

} // namespace wuv_grpc
