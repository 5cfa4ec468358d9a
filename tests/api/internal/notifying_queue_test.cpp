#include "api/internal/notifying_queue.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using api::NotifyingQueue;

TEST(NotifyingQueue, NotifiesOncePerTaskAfterQueueingIt) {
  std::vector<bool> queuedWhenNotified;
  std::unique_ptr<NotifyingQueue> queue;
  int runs = 0;
  // Pumping inside the notification shows that the task is already queued then.
  queue =
      std::make_unique<NotifyingQueue>([&] { queuedWhenNotified.push_back(queue->processOne()); });
  queue->enqueue([&runs] { ++runs; }).wait();
  queue->enqueue([&runs] { ++runs; }).wait();
  EXPECT_EQ(queuedWhenNotified, std::vector<bool>({true, true}));
  EXPECT_EQ(runs, 2);
}

TEST(NotifyingQueue, RunsTasksOnlyWhenPumped) {
  int notifications = 0;
  NotifyingQueue queue([&notifications] { ++notifications; });
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) queue.enqueue([&order, i] { order.push_back(i); });
  EXPECT_EQ(notifications, 3);
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(queue.processOne());
  queue.processAll();
  EXPECT_EQ(order, std::vector<int>({0, 1, 2}));
  EXPECT_FALSE(queue.processOne());
}

TEST(NotifyingQueue, DropsTasksNeverPumped) {
  auto capture = std::make_shared<int>(0);
  {
    NotifyingQueue queue([] {});
    queue.enqueue([capture] { ++*capture; });
  }
  EXPECT_EQ(*capture, 0);
  EXPECT_EQ(capture.use_count(), 1);
}

// A task that queues more work while it is being pumped, with a notification that pumps at
// once: the pumping thread pumps again from inside its own pump.
TEST(NotifyingQueue, APumpingThreadMayPumpAgain) {
  std::unique_ptr<NotifyingQueue> queue;
  queue = std::make_unique<NotifyingQueue>([&queue] { queue->processAll(); });
  std::vector<int> order;
  queue->enqueue([&] {
    order.push_back(1);
    queue->enqueue([&order] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
}

TEST(NotifyingQueue, RefusesAnEmptyNotification) {
  EXPECT_THROW(NotifyingQueue(std::function<void()>()), std::invalid_argument);
}

}  // namespace
