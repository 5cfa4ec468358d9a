#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/internal/notifying_queue.hpp"
#include "support/gate.hpp"

namespace {

using api::NotifyingQueue;
using testsupport::Gate;

// A queue that opens a gate when a pump starts to wait for another thread's pump.
class WatchedQueue : public NotifyingQueue {
 public:
  explicit WatchedQueue(Gate &pumpWaits) : NotifyingQueue([] {}), pumpWaits(pumpWaits) {}

 protected:
  void waitForOtherPump(std::unique_lock<std::recursive_mutex> &pumpingLock) override {
    pumpWaits.open();
    NotifyingQueue::waitForOtherPump(pumpingLock);
  }

 private:
  Gate &pumpWaits;
};

// One thread runs a task that another thread queued: the other thread's pump, started while the
// task runs, still returns only after that task has finished.
TEST(NotifyingQueue, PumpReturnsOnlyAfterTasksAnotherPumpTook) {
  // The task goes on only once the second pump waits for the first, or has returned (as it
  // would at once if it did not wait).
  Gate secondPumpWaitsOrReturned;
  WatchedQueue queue(secondPumpWaitsOrReturned);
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
    secondPumpWaitsOrReturned.open();
  });
  secondPumpWaitsOrReturned.waitOpen();
  release.open();
  frameInput.join();
  drawing.join();
  EXPECT_TRUE(finishedWhenReturned.load());
}

}  // namespace
