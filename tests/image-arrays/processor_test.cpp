/*
 * Checks the processors that run tasks on the caller's thread, along with the thread pool's
 * refusal of zero threads. The instant processor runs a task inside enqueue(), while the queue
 * holds it until processOne() or processAll() is called. This also decides where a task's
 * exception surfaces: from enqueue() in the first case, from the pumping call in the second.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/queue.hpp"

namespace {

using accelerated::Future;
using accelerated::Processor;
using accelerated::Queue;

TEST(InstantProcessor, RunsTheTaskBeforeEnqueueReturns) {
  auto processor = Processor::createInstant();
  int runs = 0;
  Future future = processor->enqueue([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
  future.wait();
  EXPECT_THROW(processor->enqueue(std::function<void()>()), std::bad_function_call);
  EXPECT_THROW(processor->enqueue([] { throw std::runtime_error("task"); }), std::runtime_error);
}

TEST(Queue, RunsTasksOnlyWhenItsOwnerPumps) {
  auto queue = Processor::createQueue();
  // The result tells whether there was a task to run, so an empty queue gives false instead of
  // blocking.
  EXPECT_FALSE(queue->processOne());
  std::vector<int> order;
  queue->enqueue([&order] { order.push_back(1); });
  queue->enqueue([&order] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(queue->processOne());
  EXPECT_EQ(order, std::vector<int>({1}));
  queue->processAll();
  EXPECT_EQ(order, std::vector<int>({1, 2}));
  EXPECT_FALSE(queue->processOne());
}

TEST(Queue, ProcessAllRunsTasksAddedMeanwhile) {
  auto queue = Processor::createQueue();
  Queue &q = *queue;
  bool innerRan = false;
  Future inner;
  // The inner task is queued while processAll() is already running. It has to be taken in the same
  // call, or inner.wait() would block with nobody left to pump.
  queue->enqueue([&] { inner = q.enqueue([&innerRan] { innerRan = true; }); });
  queue->processAll();
  EXPECT_TRUE(innerRan);
  inner.wait();
}

TEST(Queue, ThrowingTaskResolvesItsFutureAndLeavesTheQueueUsable) {
  auto queue = Processor::createQueue();
  Future failed = queue->enqueue([] { throw std::runtime_error("boom"); });
  int runs = 0;
  Future next = queue->enqueue([&runs] { ++runs; });
  // The exception leaves through processOne(), but the task is already off the queue and its
  // future gets resolved, so the next call moves on to the following task.
  EXPECT_THROW(queue->processOne(), std::runtime_error);
  failed.wait();  // must not hang
  // Unlike the instant processor, the queue accepts an empty function and throws only when its
  // turn comes.
  Future empty = queue->enqueue(std::function<void()>());
  queue->processOne();
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(queue->processOne(), std::bad_function_call);
  empty.wait();
  next.wait();
}

TEST(Queue, DestructionDropsWaitingTasks) {
  int runs = 0;
  {
    auto queue = Processor::createQueue();
    queue->enqueue([&runs] { ++runs; });
  }
  EXPECT_EQ(runs, 0);
}

TEST(ThreadPoolDeathTest, NeedsAtLeastOneThread) {
  EXPECT_ASSERTION(Processor::createThreadPool(0), "nThreads > 0");
}

}  // namespace
