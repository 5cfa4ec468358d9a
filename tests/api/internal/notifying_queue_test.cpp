#include "api/internal/notifying_queue.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/gate.hpp"

namespace {

using api::NotifyingQueue;
using testsupport::Gate;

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

// One thread runs a task that another thread queued: the other thread's pump still returns
// only after that task has finished.
TEST(NotifyingQueue, PumpReturnsOnlyAfterTasksAnotherPumpTook) {
  NotifyingQueue queue([] {});
  Gate started, release;
  std::atomic<bool> finished{false};
  queue.enqueue([&] {
    started.open();
    release.waitOpen();
    finished = true;
  });
  std::thread drawing([&queue] { queue.processAll(); });
  started.waitOpen();
  std::atomic<bool> finishedWhenReturned{false};
  std::thread frameInput([&] {
    queue.processAll();
    finishedWhenReturned = finished.load();
  });
  release.open();
  frameInput.join();
  drawing.join();
  EXPECT_TRUE(finishedWhenReturned.load());
}

TEST(NotifyingQueue, RefusesAnEmptyNotification) {
  EXPECT_THROW(NotifyingQueue(std::function<void()>()), std::invalid_argument);
}

}  // namespace
