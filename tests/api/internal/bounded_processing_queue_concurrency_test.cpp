/*
 * Checks on which thread BoundedProcessingQueue runs its jobs, how far a caller may get ahead of
 * them, and what happens to failures and to jobs left at destruction. A queue of size 0 runs each
 * job inside enqueue; a larger one hands jobs to a single named worker thread. The tests hold the
 * worker inside a job with gates and counters instead of sleeping, so the order of events is
 * forced and does not depend on timing.
 */
#include "api/internal/bounded_processing_queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/gate.hpp"
#include "support/thread_names.hpp"

namespace {

using testsupport::currentThreadName;
using testsupport::Gate;
using testsupport::OpenOnRelease;
using testsupport::threadsNamed;
using util::BoundedProcessingQueue;

const char kWorkerName[] = "vioProcQueue";

// A counter that threads can wait on.
class Counter {
 public:
  void increment() {
    std::lock_guard<std::mutex> lock(mutex);
    ++value;
    changed.notify_all();
  }
  int get() {
    std::lock_guard<std::mutex> lock(mutex);
    return value;
  }
  void waitFor(int target) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so a target already reached returns at once, and a
    // spurious wake-up goes back to waiting.
    changed.wait(lock, [&] { return value >= target; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int value = 0;
};

TEST(BoundedProcessingQueue, WithoutARingJobsRunInsideTheCall) {
  BoundedProcessingQueue queue(0);
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
  // The wait flag makes no difference here: the job has run when enqueue returns, and its
  // exception reaches the caller even with wait false.
  for (bool wait : {false, true}) {
    std::thread::id ranOn;
    queue.enqueue([&ranOn] { ranOn = std::this_thread::get_id(); }, wait);
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "wait " << wait;
    EXPECT_THROW(queue.enqueue([] { throw std::runtime_error("job"); }, wait), std::runtime_error);
  }
  EXPECT_THROW(queue.enqueue(std::function<void()>(), false), std::bad_function_call);
}

TEST(BoundedProcessingQueue, WorkerThreadIsNamedVioProcQueue) {
  {
    BoundedProcessingQueue queue(2);
    std::string name;
    std::thread::id ranOn;
    // Waiting is what makes it sound to read name and ranOn below: the worker has written both
    // before enqueue returns.
    queue.enqueue(
        [&] {
          name = currentThreadName();
          ranOn = std::this_thread::get_id();
        },
        true);
    EXPECT_EQ(name, kWorkerName);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(threadsNamed(kWorkerName), 1);
  }
  // The destructor has ended the worker by the time the scope closes.
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
}

TEST(BoundedProcessingQueue, WaitingEnqueueReturnsAfterItsJobAndRethrowsItsFailure) {
  BoundedProcessingQueue queue(3);
  bool ran = false;
  // The first real job takes a ring slot that was never used.
  queue.enqueue([&ran] { ran = true; }, true);
  EXPECT_TRUE(ran);

  try {
    queue.enqueue([] { throw std::invalid_argument("bad parameter text"); }, true);
    FAIL() << "the job's exception did not reach the caller";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "bad parameter text");
  }

  // A failing job that nobody waits for does not stop the worker.
  queue.enqueue([] { throw std::runtime_error("not waited for"); }, false);
  ran = false;
  // This job sits behind the failing one, so its running shows that the worker survived.
  queue.enqueue([&ran] { ran = true; }, true);
  EXPECT_TRUE(ran);
  EXPECT_THROW(queue.enqueue(std::function<void()>(), true), std::bad_function_call);
}

class BoundedProcessingQueueBackPressure : public ::testing::TestWithParam<int> {};

// The worker is held in the first job while a producer keeps enqueueing: the producer may get
// at most `size` jobs outstanding, and jobs run one at a time in enqueue order.
TEST_P(BoundedProcessingQueueBackPressure, CallerNeverRunsMoreThanTheRingAhead) {
  const int size = GetParam();
  // 5 jobs for a ring of 1 and 11 for a ring of 3, well beyond what may be outstanding, so the
  // producer has to block.
  const int jobs = 3 * size + 2;
  BoundedProcessingQueue queue(size);
  Gate release;
  Counter returned;
  std::atomic<int> completed{0};
  std::atomic<int> returnedWhileFirstJobRan{-1};
  std::atomic<bool> running{false};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> outOfOrder{false};
  int maxOutstanding = 0;

  std::thread producer([&] {
    for (int i = 0; i < jobs; ++i) {
      queue.enqueue(
          [&, i] {
            // exchange returns the old value: true means that another job is still between here
            // and the reset below.
            if (running.exchange(true)) overlapped = true;
            if (i == 0) {
              release.waitOpen();
              // Counts the enqueue calls that returned while job 0 was unfinished. More than size
              // would mean the producer was let too far ahead.
              returnedWhileFirstJobRan = returned.get();
            }
            // Job i must find exactly the i jobs before it completed.
            if (completed.load() != i) outOfOrder = true;
            running = false;
            ++completed;
          },
          false);
      returned.increment();
      // The count of completed jobs goes up inside the job, before the queue can see it as done,
      // so a correct queue never shows a difference above size.
      maxOutstanding = std::max(maxOutstanding, returned.get() - completed.load());
    }
  });
  // The gate opens after size calls have returned, so that many jobs must be accepted while the
  // first is held; a queue taking fewer would hang here.
  returned.waitFor(size);
  release.open();
  producer.join();
  // An empty job used as a barrier: it runs behind the others, so the counts read below are final.
  queue.enqueue([] {}, true);

  EXPECT_EQ(completed.load(), jobs);
  EXPECT_LE(returnedWhileFirstJobRan.load(), size);
  EXPECT_LE(maxOutstanding, size);
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(outOfOrder.load());
}

INSTANTIATE_TEST_SUITE_P(RingSizes, BoundedProcessingQueueBackPressure, ::testing::Values(1, 3));

// Destruction lets the running job finish and drops the jobs that have not started. The running
// job waits until the queue has let go of the job behind it, which it can only have dropped.
TEST(BoundedProcessingQueue, DestructionFinishesTheRunningJobAndDropsTheRest) {
  // Held by pointer so that the test picks the moment of destruction. The four slots take the
  // running job and the three behind it without blocking.
  auto queue = std::make_unique<BoundedProcessingQueue>(4);
  Gate started, pendingReleased;
  std::atomic<bool> firstFinished{false};
  std::atomic<bool> releasedWhileRunning{false};
  std::atomic<int> pendingRuns{0};
  auto capture = std::make_shared<int>(0);
  queue->enqueue(
      [&] {
        started.open();
        // The time limit turns a queue that keeps its pending jobs into a failed check instead of
        // a hang.
        releasedWhileRunning = pendingReleased.waitOpenFor(std::chrono::seconds(10));
        firstFinished = true;
      },
      false);
  {
    // The inner scope drops the test's own pointer, leaving the queued job as the last owner. Its
    // destruction opens the gate.
    const auto signal = std::make_shared<OpenOnRelease>(pendingReleased);
    queue->enqueue([signal, &pendingRuns] { ++pendingRuns; }, false);
  }
  for (int i = 0; i < 2; ++i) {
    queue->enqueue([capture, &pendingRuns] { ++pendingRuns; }, false);
  }

  // Without this wait the destructor could drop the first job before it has started.
  started.waitOpen();
  queue.reset();
  EXPECT_TRUE(firstFinished.load());
  EXPECT_TRUE(releasedWhileRunning.load());
  EXPECT_EQ(pendingRuns.load(), 0);
  // Back to one owner: the queue has destroyed its copies of the dropped jobs too.
  EXPECT_EQ(capture.use_count(), 1);
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
}

}  // namespace
