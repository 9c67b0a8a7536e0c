// Cuts an s-grid's node-flag bytes into consecutive pieces of a fixed byte count, as the
// s-grid tiler stores them one piece per tile. The iterator shares the byte buffer (a later
// change to the s-grid's flags copies it first), so it may outlive the s-grid and be moved to
// another thread; one iterator is not for concurrent use.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "wuv_geometry/s_grids/node_flags.hpp"

namespace wuv_geometry::s_grids::node_flags {

// A few nodes' flags stay inline; longer pieces take one allocation of exactly their length.
using NodeFlagChunk = boost::container::small_vector<std::uint8_t, 4>;

class NodeFlagChunks {
public:
  // REQUIRES: chunk_size > 0 (wuv::panic otherwise, before anything divides by it).
  NodeFlagChunks(FlagBuffer buffer, std::uint64_t chunk_size);

  // The next piece: chunk_size bytes, the last one possibly fewer; nothing after the last.
  std::optional<NodeFlagChunk> next();

  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t index() const noexcept { return index_; }

private:
  FlagBuffer buffer_;        // held for the iterator's lifetime
  std::uint64_t chunk_size_; // never 0
  std::uint64_t index_ = 0;  // pieces handed out so far
  std::uint64_t count_;      // ceil(buffer length / chunk_size)
};

// Nothing for an s-grid without node flags; else the pieces of its flag bytes, from the first.
// A chunk size of 0 is a programming error (wuv::panic).
std::optional<NodeFlagChunks> chunked_iter(const std::optional<BufferedNodeFlags>& flags,
                                           std::uint64_t chunk_size);

} // namespace wuv_geometry::s_grids::node_flags
