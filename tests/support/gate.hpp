#ifndef QUILVANE_TESTS_SUPPORT_GATE_HPP
#define QUILVANE_TESTS_SUPPORT_GATE_HPP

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

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

}  // namespace testsupport

#endif
