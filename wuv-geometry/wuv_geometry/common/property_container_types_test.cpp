#include "wuv_geometry/common/property_container_types.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace wuv_geometry::common::property_container_types;
namespace props = wuv_geometry::properties;

struct Tiling {
  std::size_t tiles;
  std::size_t per_tile;
};

struct Calls {
  int count = 0;
  int capacity = 0;
};

TEST(ContainersForTiles, OneEmptyStorePerTileWithRoomReserved) {
  Calls calls;
  auto holders = containers_for_tiles<props::Float32Store>(
      Tiling{3, 100},
      [&calls](const Tiling& t) { ++calls.capacity; return t.per_tile; },
      [&calls](const Tiling& t) { ++calls.count; return t.tiles; });
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.capacity, 3);
  for (const auto& h : holders) {
    EXPECT_TRUE(h.is_unique());
    EXPECT_EQ(h->len(), 0u);
    EXPECT_GE(h->values.capacity(), 100u);
    // 100 missing bits fit in two words.
    EXPECT_GE(h->missing.word_capacity(), 2u);
  }
  EXPECT_FALSE(same_store(holders[0], holders[1]));

  auto lists = containers_for_tiles<props::VecFloat64Store>(
      Tiling{1, 7}, [](const Tiling& t) { return t.per_tile; },
      [](const Tiling& t) { return t.tiles; });
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_GE(lists[0]->items.capacity(), 7u);
}

TEST(ContainersForTiles, NoTilesNeverAsksForACapacity) {
  Calls calls;
  auto holders = containers_for_tiles<props::IntegerStore>(
      Tiling{0, 5}, [&calls](const Tiling&) { ++calls.capacity; return std::size_t{5}; },
      [&calls](const Tiling& t) { ++calls.count; return t.tiles; });
  EXPECT_TRUE(holders.empty());
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.capacity, 0);
}

} // namespace
