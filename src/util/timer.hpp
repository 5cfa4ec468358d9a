#ifndef QUILVANE_UTIL_TIMER_HPP
#define QUILVANE_UTIL_TIMER_HPP

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace util {

// Durations of named code sections in milliseconds, and a frame count, with
// three text reports. Thread-safe.
class TimerRegistry {
 public:
  void record(const std::string &label, double milliseconds);
  void countFrame();

  // Each report is a heading and one line per label (hash-map order), then
  // totals; lines are separated by newlines, with none at the end.
  std::string previousTimings();
  std::string perCallAverages();
  std::string perFrameAverages();
  // Sum of the recorded durations of a label; 0 for a label never recorded.
  double totalMilliseconds(const std::string &label);

 private:
  std::unordered_map<std::string, double> lastDurations;
  std::unordered_map<std::string, std::pair<double, double>> totals;  // (sum, count)
  double frameCount = 0;
  std::mutex mutex;
};

// Records the time from its creation to its destruction under its label.
class ScopedTimer {
 public:
  ScopedTimer(std::string label, TimerRegistry &registry);
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer &) = delete;
  ScopedTimer &operator=(const ScopedTimer &) = delete;

 private:
  std::chrono::steady_clock::time_point start;
  std::string label;
  TimerRegistry *registry;
};

// Starts timing a section when the handle holds a registry; otherwise returns
// null at the cost of one test (no clock read, no allocation). Keep the result
// in a local variable for the length of the section.
inline std::unique_ptr<ScopedTimer> startTimer(const std::unique_ptr<TimerRegistry> &registry,
                                               const char *label) {
  if (!registry) return nullptr;
  return std::make_unique<ScopedTimer>(label, *registry);
}

// Empty unless a host places a registry in it before any timed work starts; it
// is read without a lock.
extern std::unique_ptr<TimerRegistry> globalTimers;

}  // namespace util

#endif
