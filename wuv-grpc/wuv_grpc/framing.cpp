#include "wuv_grpc/framing.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <zstd.h>

namespace wuv_grpc {
namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

} // namespace

std::string zstd_compress(std::string_view plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t n =
      ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), ZSTD_CLEVEL_DEFAULT);
  // The output buffer is the bound, so compression cannot run out of room.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::expected<std::string, Status> zstd_decompress(std::string_view compressed, std::size_t limit) {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx)
    return std::unexpected(make_status(
        StatusCode::Internal, "Error decompressing: out of memory, while sending request"));
  std::string out;
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::size_t chunk = ZSTD_DStreamOutSize();
  for (;;) {
    // One byte more than the limit is allowed into the buffer so that an
    // overflow shows as output, not as a stalled stream.
    const std::size_t room = std::min(limit, SIZE_MAX - 1) + 1 - out.size();
    const std::size_t grow = std::min(chunk, room);
    const std::size_t old = out.size();
    out.resize(old + grow);
    ZSTD_outBuffer o{out.data() + old, grow, 0};
    const std::size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
    out.resize(old + o.pos);
    if (ZSTD_isError(r))
      return std::unexpected(make_status(
          StatusCode::Internal,
          fmt::format("Error decompressing: {}, while sending request", ZSTD_getErrorName(r))));
    if (out.size() > limit)
      return std::unexpected(make_status(
          StatusCode::ResourceExhausted,
          fmt::format("Error decompressing: size limit, of {} bytes, exceeded while "
                      "decompressing message",
                      limit)));
    if (r == 0 && in.pos == in.size) return out; // frame complete, input used up
    if (r == 0) {
      // Another frame follows; a message is one zstd stream, keep decoding.
      continue;
    }
    if (in.pos == in.size && o.pos < grow)
      return std::unexpected(make_status(
          StatusCode::Internal,
          "Error decompressing: truncated zstd stream, while sending request"));
  }
}

std::optional<Status> check_frame_length(std::uint64_t length, std::optional<std::size_t> limit) {
  if (length > kMaxFrameLength)
    return make_status(StatusCode::ResourceExhausted,
                       fmt::format("Cannot return body with more than 4GB of data but got {} bytes",
                                   length));
  if (limit && length > *limit)
    return make_status(StatusCode::OutOfRange,
                       fmt::format("Error, encoded message length too large: found {} bytes, the "
                                   "limit is: {} bytes",
                                   length, *limit));
  return std::nullopt;
}

std::expected<std::string, Status> encode_frame(std::string_view payload, Encoding encoding,
                                                std::optional<std::size_t> limit) {
  std::string compressed;
  if (encoding == Encoding::Zstd) {
    compressed = zstd_compress(payload);
    payload = compressed;
  }
  if (auto fault = check_frame_length(payload.size(), limit)) return std::unexpected(*fault);
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  frame.push_back(encoding == Encoding::Zstd ? '\1' : '\0');
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame.append(payload);
  return frame;
}

void FrameDecoder::feed(std::string_view bytes) {
  if (failure_) return;
  // Drop what was handed out before growing, so the buffer holds at most one
  // partial frame plus the new chunk.
  if (offset_ > 0 && (offset_ == buffer_.size() || offset_ >= 65536)) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

std::expected<std::optional<RawFrame>, Status> FrameDecoder::next() {
  if (failure_) return std::unexpected(*failure_);
  if (buffered() < kFrameHeaderSize) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const unsigned flag = p[0];
  if (flag > 1) {
    failure_ = make_status(StatusCode::Internal,
                           fmt::format("protocol error: received message with invalid compression "
                                       "flag: {} (valid flags are 0 and 1), while sending request",
                                       flag));
    return std::unexpected(*failure_);
  }
  if (flag == 1 && encoding_ == Encoding::Identity) {
    failure_ = make_status(StatusCode::Internal,
                           "protocol error: received message with compressed-flag but no "
                           "grpc-encoding was specified");
    return std::unexpected(*failure_);
  }
  const std::uint64_t length = (std::uint64_t{p[1]} << 24) | (std::uint64_t{p[2]} << 16) |
                               (std::uint64_t{p[3]} << 8) | std::uint64_t{p[4]};
  if (length > limit_) {
    failure_ = make_status(StatusCode::OutOfRange,
                           fmt::format("Error, decoded message length too large: found {} bytes, "
                                       "the limit is: {} bytes",
                                       length, limit_));
    return std::unexpected(*failure_);
  }
  if (buffered() - kFrameHeaderSize < length) {
    buffer_.reserve(offset_ + kFrameHeaderSize + static_cast<std::size_t>(length));
    return std::nullopt;
  }
  RawFrame frame;
  frame.compressed = flag == 1;
  frame.payload.assign(buffer_, offset_ + kFrameHeaderSize, static_cast<std::size_t>(length));
  offset_ += kFrameHeaderSize + static_cast<std::size_t>(length);
  return frame;
}

std::optional<Status> FrameDecoder::at_end() const {
  if (failure_) return failure_;
  if (buffered() > 0) return make_status(StatusCode::Internal, "Unexpected EOF decoding stream.");
  return std::nullopt;
}

std::expected<std::string, Status> open_frame(RawFrame frame, Encoding encoding, std::size_t limit) {
  if (!frame.compressed) return std::move(frame.payload);
  if (encoding != Encoding::Zstd)
    return std::unexpected(make_status(StatusCode::Internal,
                                       "protocol error: received message with compressed-flag but "
                                       "no grpc-encoding was specified"));
  return zstd_decompress(frame.payload, limit);
}

} // namespace wuv_grpc
