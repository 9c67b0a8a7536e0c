#include "wuv_geometry/s_grids/node_flag_chunks.hpp"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"

namespace wuv_geometry::s_grids::node_flags {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}

// Every piece until the iterator is exhausted, plus two more calls that must stay empty.
std::vector<Bytes> drain(NodeFlagChunks& chunks) {
  std::vector<Bytes> out;
  while (auto chunk = chunks.next()) out.emplace_back(chunk->begin(), chunk->end());
  EXPECT_FALSE(chunks.next().has_value());
  EXPECT_FALSE(chunks.next().has_value());
  return out;
}

TEST(NodeFlagChunks, CutsTheBufferIntoPiecesOfTheChunkSize) {
  struct Case {
    const char* name;
    std::size_t buffer_length;
    std::uint64_t chunk_size;
    std::vector<Bytes> chunks;
  };
  const Case cases[] = {
      {"remainder last", 10, 4, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}},
      {"whole pieces", 8, 4, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {"empty buffer", 0, 4, {}},
      {"chunk larger than buffer", 3, 16, {{0, 1, 2}}},
      {"one byte each", 3, 1, {{0}, {1}, {2}}},
      {"longer than inline", 6, 5, {{0, 1, 2, 3, 4}, {5}}},
      {"largest chunk size", 2, UINT64_MAX, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<BufferedNodeFlags> flags =
        BufferedNodeFlags{4, FlagBuffer(iota_bytes(c.buffer_length))};
    auto chunks = chunked_iter(flags, c.chunk_size);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->count(), c.chunks.size());
    EXPECT_EQ(drain(*chunks), c.chunks);
    EXPECT_EQ(chunks->index(), c.chunks.size());
  }
}

TEST(NodeFlagChunks, SmallPiecesStayInline) {
  const std::optional<BufferedNodeFlags> flags = BufferedNodeFlags{4, FlagBuffer(iota_bytes(9))};
  auto chunks = chunked_iter(flags, 4);
  ASSERT_TRUE(chunks.has_value());
  for (int n = 0; n < 3; ++n) {
    const auto chunk = chunks->next();
    ASSERT_TRUE(chunk.has_value());
    // An inline small_vector's data lies inside the object itself.
    const auto* object = reinterpret_cast<const std::uint8_t*>(&*chunk);
    EXPECT_TRUE(chunk->data() >= object && chunk->data() < object + sizeof(*chunk));
  }
}

TEST(NodeFlagChunks, KeepsSeeingTheBufferAsItWas) {
  std::optional<BufferedNodeFlags> flags = BufferedNodeFlags{4, FlagBuffer(iota_bytes(8))};
  auto chunks = chunked_iter(flags, 4);
  ASSERT_TRUE(chunks.has_value());
  // A write after the iterator was made copies the shared buffer first.
  ASSERT_TRUE(push_node_flag(flags, Bytes{9, 9, 9, 9}).has_value());
  EXPECT_EQ(flags->flag_data->size(), 12U);
  EXPECT_EQ(drain(*chunks), (std::vector<Bytes>{{0, 1, 2, 3}, {4, 5, 6, 7}}));
}

TEST(NodeFlagChunks, AbsentFlagsGiveNoIterator) {
  EXPECT_FALSE(chunked_iter(std::nullopt, 4).has_value());
}

TEST(NodeFlagChunks, ChunkSizeZeroIsRefusedBeforeDividing) {
  const std::optional<BufferedNodeFlags> flags = BufferedNodeFlags{4, FlagBuffer(iota_bytes(8))};
  const auto r = wuv::catch_panic([&] { return chunked_iter(flags, 0).has_value(); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "node flag chunk size must not be 0");
}

} // namespace
} // namespace wuv_geometry::s_grids::node_flags
