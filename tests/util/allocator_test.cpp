#include "util/allocator.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Items are numbered in creation order, which is their index in the pool.
class NumberedPool {
 public:
  NumberedPool(std::size_t growBy, std::size_t maxSize)
      : pool(growBy, maxSize, [this] { return std::make_unique<int>(made++); }) {}

  int made = 0;
  util::ObjectPool<int> pool;
};

TEST(ObjectPool, HandsOutItemsRoundRobinStartingAtTheSecond) {
  NumberedPool numbered(5, 100);
  const auto first = numbered.pool.acquire();
  EXPECT_EQ(numbered.made, 5);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*numbered.pool.acquire(), 2);  // dropped at once
  EXPECT_EQ(*numbered.pool.acquire(), 3);  // the cursor moved on past the free item 2
}

TEST(ObjectPool, GrowsWhenEveryItemIsHeld) {
  NumberedPool numbered(5, 100);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 5; ++i) held.push_back(numbered.pool.acquire());
  const auto sixth = numbered.pool.acquire();
  EXPECT_EQ(numbered.made, 10);
  EXPECT_EQ(*sixth, 5);
}

TEST(ObjectPool, CopiedItemStaysBusyUntilEveryCopyIsGone) {
  NumberedPool numbered(2, 0);
  auto item = numbered.pool.acquire();  // index 1
  auto copy = item;
  item.reset();
  EXPECT_EQ(*numbered.pool.acquire(), 0);
  EXPECT_EQ(*numbered.pool.acquire(), 0);  // index 1 is still held through the copy
  copy.reset();
  EXPECT_EQ(*numbered.pool.acquire(), 1);
  EXPECT_EQ(numbered.made, 2);
}

TEST(ObjectPool, ZeroMaxSizeMeansNoLimit) {
  NumberedPool numbered(5, 0);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 150; ++i) held.push_back(numbered.pool.acquire());
  EXPECT_EQ(numbered.made, 150);
}

TEST(ObjectPool, TryAcquireReportsTheLimitWithoutMakingItems) {
  NumberedPool numbered(5, 10);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 10; ++i) held.push_back(numbered.pool.tryAcquire());
  EXPECT_EQ(numbered.pool.tryAcquire(), nullptr);
  EXPECT_EQ(numbered.made, 10);
  const int released = *held[3];
  held[3].reset();
  EXPECT_EQ(*numbered.pool.tryAcquire(), released);
}

TEST(ObjectPoolDeathTest, GrowingPastTheLimitIsFatal) {
  NumberedPool numbered(5, 100);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 100; ++i) held.push_back(numbered.pool.acquire());
  EXPECT_DEATH(numbered.pool.acquire(), "^Quilvane ERROR: src/util/allocator:38\n");
}

TEST(ObjectPoolDeathTest, EmptyFactoryIsFatal) {
  EXPECT_DEATH(util::ObjectPool<int>(5, 100, nullptr), "^Quilvane ERROR: src/util/allocator:52\n");
}

}  // namespace
