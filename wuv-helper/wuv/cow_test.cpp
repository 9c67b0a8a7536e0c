#include "wuv/cow.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Buffer = wuv::Cow<std::vector<int>>;

TEST(Cow, SoleOwnerWritesInPlace) {
  Buffer a(std::vector<int>{1, 2, 3});
  const auto* store = &a.get();
  a.make_mut().push_back(4);
  a.make_mut()[0] = 9;
  EXPECT_EQ(&a.get(), store);
  EXPECT_EQ(*a, (std::vector<int>{9, 2, 3, 4}));
}

TEST(Cow, WriteThroughSharedHolderCopiesOnceAndLeavesTheOtherUnchanged) {
  Buffer a(std::vector<int>{1, 2, 3});
  Buffer b = a;
  EXPECT_TRUE(same_store(a, b));
  EXPECT_FALSE(a.is_unique());

  b.make_mut().push_back(4);
  EXPECT_FALSE(same_store(a, b));
  EXPECT_EQ(*a, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*b, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(a.is_unique());
  EXPECT_TRUE(b.is_unique());

  // Now sole owner again: the next write stays in place.
  const auto* store = &b.get();
  b.make_mut().push_back(5);
  EXPECT_EQ(&b.get(), store);
}

TEST(Cow, ReaderKeepsSnapshotWhileOwnerWrites) {
  Buffer owner(std::vector<int>{1});
  const Buffer reader = owner; // e.g. an iterator holding the buffer
  owner.make_mut()[0] = 2;
  EXPECT_EQ(reader->at(0), 1);
  EXPECT_EQ(owner->at(0), 2);
}

TEST(Cow, AssignmentAndMoveKeepCountsRight) {
  Buffer a(std::vector<int>{1});
  Buffer b(std::vector<int>{2});
  b = a;
  EXPECT_TRUE(same_store(a, b));
  Buffer c = std::move(b);
  EXPECT_TRUE(same_store(a, c));
  b = c; // a moved-from holder can be assigned again
  c = std::move(a);
  EXPECT_EQ(c->at(0), 1);
  EXPECT_FALSE(c.is_unique()); // still shared with b
  b = Buffer();
  EXPECT_TRUE(c.is_unique());
}

TEST(Cow, ThreadsWritingThroughCopiesOfOneStoreEachGetTheirOwn) {
  const Buffer shared(std::vector<int>(1000, 0));
  std::vector<std::thread> threads;
  std::vector<long> sums(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        Buffer mine = shared;
        for (auto& v : mine.make_mut()) v = t + 1;
        long sum = 0;
        for (int v : *mine) sum += v;
        sums[t] = sum;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(sums[t], 1000L * (t + 1));
  for (int v : *shared) ASSERT_EQ(v, 0);
  EXPECT_TRUE(shared.is_unique());
}

} // namespace
