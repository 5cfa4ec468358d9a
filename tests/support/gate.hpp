#ifndef QUILVANE_TESTS_SUPPORT_GATE_HPP
#define QUILVANE_TESTS_SUPPORT_GATE_HPP

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

// A one-shot gate that a test opens to let a blocked thread go on.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    changed.notify_all();
  }
  void waitOpen() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return opened; });
  }
  // False when the gate stayed shut for `limit`: a bound that turns a hang into a failure.
  bool waitOpenFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Opens a gate when destroyed. Held by a queued job through a shared pointer, it tells when the
// queue lets go of the job, whether it ran it or dropped it.
class OpenOnRelease {
 public:
  explicit OpenOnRelease(Gate &gate) : gate(gate) {}
  ~OpenOnRelease() { gate.open(); }
  OpenOnRelease(const OpenOnRelease &) = delete;
  OpenOnRelease &operator=(const OpenOnRelease &) = delete;

 private:
  Gate &gate;
};

}  // namespace testsupport

#endif
