#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "api/internal/notifying_queue.hpp"
#include "support/gate.hpp"

namespace {

using api::NotifyingQueue;
using testsupport::Gate;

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

}  // namespace
