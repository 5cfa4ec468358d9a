/*
 * Pins down how util::ObjectPool hands out, reuses and creates items. NumberedPool numbers the
 * items as they are made, so a value read through a handle tells which item it is and the counter
 * tells how many exist. The tests hold handles in vectors to keep items busy and drop them to free
 * items. They cover the order of reuse, growth in steps, and the different behaviour of acquire,
 * tryAcquire and acquireOrMakeUnpooled once the size limit is reached.
 */
#include "util/allocator.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Items are numbered in creation order, which is their index in the pool.
class NumberedPool {
 public:
  // The factory captures this, so the object has to stay in place for as long as the pool may call
  // it.
  NumberedPool(std::size_t growBy, std::size_t maxSize)
      : pool(growBy, maxSize, [this] { return std::make_unique<int>(made++); }) {}

  // Declared before the pool so that the counter is initialized before the factory can run.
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
  // The five held items are 1, 2, 3, 4 and 0, so the pool grows by another five and hands out the
  // first new one, item 5.
  const auto sixth = numbered.pool.acquire();
  EXPECT_EQ(numbered.made, 10);
  EXPECT_EQ(*sixth, 5);
}

TEST(ObjectPool, CopiedItemStaysBusyUntilEveryCopyIsGone) {
  NumberedPool numbered(2, 0);
  auto item = numbered.pool.acquire();  // index 1
  auto copy = item;
  item.reset();
  // The temporary handle is gone at the end of the statement, so item 0 is free again for the next
  // call.
  EXPECT_EQ(*numbered.pool.acquire(), 0);
  EXPECT_EQ(*numbered.pool.acquire(), 0);  // index 1 is still held through the copy
  copy.reset();
  EXPECT_EQ(*numbered.pool.acquire(), 1);
  EXPECT_EQ(numbered.made, 2);
}

TEST(ObjectPool, ZeroMaxSizeMeansNoLimit) {
  NumberedPool numbered(5, 0);
  std::vector<std::shared_ptr<int>> held;
  // Thirty growth steps of 5, with no item made beyond those needed.
  for (int i = 0; i < 150; ++i) held.push_back(numbered.pool.acquire());
  EXPECT_EQ(numbered.made, 150);
}

TEST(ObjectPool, TryAcquireReportsTheLimitWithoutMakingItems) {
  NumberedPool numbered(5, 10);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 10; ++i) held.push_back(numbered.pool.tryAcquire());
  EXPECT_EQ(numbered.pool.tryAcquire(), nullptr);
  EXPECT_EQ(numbered.made, 10);
  // Read before the reset, because the handle is null afterwards.
  const int released = *held[3];
  held[3].reset();
  EXPECT_EQ(*numbered.pool.tryAcquire(), released);
}

// Below the limit the same items as acquire() in the same order; at the limit items the pool
// does not keep, with one warning for the pool, until a pooled item is free again.
TEST(ObjectPool, AcquireOrMakeUnpooledMakesItemsOutsideAFullPool) {
  NumberedPool unpooling(5, 10), fatal(5, 10);
  std::vector<std::shared_ptr<int>> held, heldFromFatal;
  for (int i = 0; i < 10; ++i) {
    held.push_back(unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them"));
    heldFromFatal.push_back(fatal.pool.acquire());
    EXPECT_EQ(*held.back(), *heldFromFatal.back()) << i;
  }
  EXPECT_EQ(unpooling.made, 10);

  // Both calls that exceed the limit fall inside this capture, yet a single message is expected.
  testing::internal::CaptureStderr();
  std::shared_ptr<int> unpooled =
      unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them");
  const std::weak_ptr<int> watched = unpooled;
  EXPECT_EQ(*unpooled, 10);
  EXPECT_EQ(*unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them"), 11);
  EXPECT_EQ(unpooling.pool.size(), 10u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: the 10 pooled numbers are all held: the test keeps them; further ones "
            "are made unpooled\n");
  // The weak pointer expires with the last outside handle, which shows that the pool kept no
  // reference to the unpooled item.
  unpooled.reset();
  EXPECT_TRUE(watched.expired());

  const int released = *held[3];
  held[3].reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(*unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them"), released);
  // Taken again and kept this time, so the pool is full once more and the next call makes item 12.
  held[3] = unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them");
  EXPECT_EQ(*held[3], released);
  EXPECT_EQ(*unpooling.pool.acquireOrMakeUnpooled("numbers", "the test keeps them"), 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Ten pooled items plus the unpooled 10, 11 and 12.
  EXPECT_EQ(unpooling.made, 13);
  EXPECT_EQ(unpooling.pool.size(), 10u);
}

TEST(ObjectPoolDeathTest, GrowingPastTheLimitIsFatal) {
  NumberedPool numbered(5, 100);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 100; ++i) held.push_back(numbered.pool.acquire());
  // The statement runs in a child process, so the pool of this process stays at 100 items.
  EXPECT_DEATH(numbered.pool.acquire(), "^Quilvane ERROR: src/util/allocator:38\n");
}

TEST(ObjectPoolDeathTest, EmptyFactoryIsFatal) {
  // Construction alone ends the process, before an item is requested.
  EXPECT_DEATH(util::ObjectPool<int>(5, 100, nullptr), "^Quilvane ERROR: src/util/allocator:52\n");
}

}  // namespace
