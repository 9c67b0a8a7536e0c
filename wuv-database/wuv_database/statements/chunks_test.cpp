#include "wuv_database/statements/chunks.hpp"

#include <numeric>
#include <string>

#include <gtest/gtest.h>

namespace wuv_database::statements::chunks {
namespace {

struct RangeCase {
  std::size_t count;
  std::size_t max_size;
  std::vector<Chunk> expected;
};

TEST(ChunkRanges, CoverTheListFromTheFront) {
  const std::vector<RangeCase> cases = {
      {0, 900, {}},
      {1, 900, {{0, 1}}},
      {900, 900, {{0, 900}}},
      {901, 900, {{0, 900}, {900, 1}}},
      {1801, 900, {{0, 900}, {900, 900}, {1800, 1}}},
      {3, 0, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(chunk_ranges(k.count, k.max_size), k.expected) << k.count << "/" << k.max_size;
  }
}

TEST(LoadInChunks, AppendsTheRowsOfEveryChunkInOrder) {
  std::vector<int> ids(1801);
  std::iota(ids.begin(), ids.end(), 0);
  std::vector<std::size_t> sizes;
  auto all = load_in_chunks(std::span<const int>(ids), [&](std::span<const int> chunk) {
    sizes.push_back(chunk.size());
    return wuv::Result<std::vector<int>>(std::vector<int>(chunk.begin(), chunk.end()));
  });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, ids);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{900, 900, 1}));
}

TEST(LoadInChunks, EmptyListLoadsNothing) {
  int calls = 0;
  auto all = load_in_chunks(std::span<const int>(), [&](std::span<const int>) {
    ++calls;
    return wuv::Result<std::vector<int>>(std::vector<int>{1});
  });
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  EXPECT_EQ(calls, 0);
}

TEST(LoadInChunks, FailingChunkEndsTheWalkAndDropsEarlierRows) {
  std::vector<int> ids(2000, 7);
  int calls = 0;
  auto all = load_in_chunks(std::span<const int>(ids), [&](std::span<const int> chunk) {
    ++calls;
    if (calls == 2) {
      return wuv::Result<std::vector<int>>(std::unexpected(wuv::Report::message("lost")));
    }
    return wuv::Result<std::vector<int>>(std::vector<int>(chunk.begin(), chunk.end()));
  });
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(), "lost");
  EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace wuv_database::statements::chunks
