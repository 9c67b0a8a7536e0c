#include "wuv_geometry/s_grids/node_flag_chunks.hpp"

#include <algorithm>
#include <utility>

#include "wuv/report.hpp"

namespace wuv_geometry::s_grids::node_flags {

namespace {
std::uint64_t checked_chunk_size(std::uint64_t chunk_size) {
  if (chunk_size == 0) wuv::panic("node flag chunk size must not be 0");
  return chunk_size;
}
} // namespace

NodeFlagChunks::NodeFlagChunks(FlagBuffer buffer, std::uint64_t chunk_size)
    : buffer_(std::move(buffer)), chunk_size_(checked_chunk_size(chunk_size)) {
  const std::uint64_t len = buffer_->size();
  // Rounds up without len + chunk_size - 1, which could wrap.
  count_ = len / chunk_size_ + (len % chunk_size_ != 0 ? 1 : 0);
}

std::optional<NodeFlagChunk> NodeFlagChunks::next() {
  if (index_ == count_) return std::nullopt;
  // index_ < count_ keeps start inside the buffer and the product from wrapping.
  const std::uint64_t start = index_ * chunk_size_;
  ++index_;
  const std::vector<std::uint8_t>& bytes = *buffer_;
  const std::uint64_t len = std::min<std::uint64_t>(chunk_size_, bytes.size() - start);
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
  // Built in place: moving a small vector into the optional trips a false
  // out-of-bounds warning of g++ 12 on the inline buffer.
  std::optional<NodeFlagChunk> chunk(std::in_place, first, first + static_cast<std::ptrdiff_t>(len));
  return chunk;
}

std::optional<NodeFlagChunks> chunked_iter(const std::optional<BufferedNodeFlags>& flags,
                                           std::uint64_t chunk_size) {
  if (!flags) return std::nullopt;
  return NodeFlagChunks(flags->flag_data, chunk_size);
}

} // namespace wuv_geometry::s_grids::node_flags
