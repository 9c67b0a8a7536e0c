#include "wuv_database/statements/chunks.hpp"

namespace wuv_database::statements::chunks {

std::vector<Chunk> chunk_ranges(std::size_t count, std::size_t max_size) {
  const std::size_t size = std::max<std::size_t>(max_size, 1);
  std::vector<Chunk> out;
  out.reserve(count / size + 1);
  for (std::size_t offset = 0; offset < count; offset += std::min(size, count - offset)) {
    out.push_back({offset, std::min(size, count - offset)});
  }
  return out;
}

} // namespace wuv_database::statements::chunks
