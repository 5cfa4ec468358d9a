// The thread pool: its workers, their order, failures and the pool's destruction.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image-arrays/queue.hpp"
#include "support/gate.hpp"

namespace {

using accelerated::Future;
using accelerated::Processor;
using testsupport::Gate;
using testsupport::OpenOnRelease;

// A bound on a wait that a fault would make endless: far beyond what a working pool needs on a
// loaded machine, it only turns a hang into a failure.
constexpr std::chrono::seconds HANG_LIMIT(10);

TEST(ThreadPool, SingleWorkerRunsTasksInOrder) {
  auto pool = Processor::createThreadPool(1);
  std::vector<int> order;
  pool->enqueue([&order] { order.push_back(1); });
  Future second = pool->enqueue([&order] { order.push_back(2); });
  second.wait();
  EXPECT_EQ(order, std::vector<int>({1, 2}));
}

// Destruction, under way while the task runs, returns only once the task has finished. The
// pool lets go of the task waiting behind the running one when its destruction starts; the
// running task goes on only then, or once destruction has returned without waiting. A pool that
// kept the waiting task until the running one finished would wait for itself: the test's waits
// are bounded, so that it fails instead of hanging.
TEST(ThreadPool, DestructionWaitsForTheRunningTask) {
  Gate started, destructionUnderway, release;
  std::atomic<bool> longTaskDone{false}, doneWhenDestroyed{false};
  auto pool = Processor::createThreadPool(1);
  pool->enqueue([&] {
    started.open();
    release.waitOpen();
    longTaskDone = true;
  });
  {
    const auto signal = std::make_shared<OpenOnRelease>(destructionUnderway);
    pool->enqueue([signal] {});
  }
  EXPECT_TRUE(started.waitOpenFor(HANG_LIMIT)) << "the worker never ran the first task";
  std::thread destroyer([&, raw = pool.release()] {
    delete raw;
    doneWhenDestroyed = longTaskDone.load();
    destructionUnderway.open();
  });
  EXPECT_TRUE(destructionUnderway.waitOpenFor(HANG_LIMIT))
      << "destruction kept the waiting task while the running one went on";
  // Opened whatever happened above, so that the task, the destruction and the test all end.
  release.open();
  destroyer.join();
  EXPECT_TRUE(doneWhenDestroyed.load());
}

// The waiting tasks are let go of as soon as destruction starts: the running task here finishes
// only once the queue has released the task behind it, which it can do only by dropping it.
TEST(ThreadPool, DestructionDropsTheWaitingTasksBeforeTheRunningOneFinishes) {
  Gate started, waitingReleased;
  std::atomic<bool> releasedWhileRunning{false};
  std::atomic<int> waitingRuns{0};
  auto pool = Processor::createThreadPool(1);
  pool->enqueue([&] {
    started.open();
    releasedWhileRunning = waitingReleased.waitOpenFor(HANG_LIMIT);
  });
  {
    const auto signal = std::make_shared<OpenOnRelease>(waitingReleased);
    pool->enqueue([signal, &waitingRuns] { ++waitingRuns; });
  }
  pool->enqueue([&waitingRuns] { ++waitingRuns; });
  started.waitOpen();
  pool.reset();
  EXPECT_TRUE(releasedWhileRunning.load());
  EXPECT_EQ(waitingRuns.load(), 0);
}

TEST(ThreadPool, ImmediateDestructionReturns) {
  for (int i = 0; i < 20; ++i) Processor::createThreadPool(2);
}

TEST(ThreadPool, ThrowingTaskIsReportedAndTheWorkerGoesOn) {
  auto pool = Processor::createThreadPool(1);
  testing::internal::CaptureStderr();
  Future failed = pool->enqueue([] { throw std::runtime_error("broken frame"); });
  failed.wait();
  bool ran = false;
  pool->enqueue([&ran] { ran = true; }).wait();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(log.find("Quilvane WARN: "), std::string::npos) << log;
  EXPECT_NE(log.find("broken frame"), std::string::npos) << log;
}

TEST(ThreadPool, SeveralWorkersRunEveryTask) {
  auto pool = Processor::createThreadPool(3);
  std::atomic<int> sum{0};
  std::vector<Future> futures;
  for (int i = 1; i <= 50; ++i) futures.push_back(pool->enqueue([&sum, i] { sum += i; }));
  for (auto &f : futures) f.wait();
  EXPECT_EQ(sum.load(), 50 * 51 / 2);
}

}  // namespace
