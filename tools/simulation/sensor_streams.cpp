#include "tools/simulation/sensor_streams.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace simulation {
namespace {

constexpr double END_OF_STREAM = std::numeric_limits<double>::infinity();

// How far one stream has come, so that the other can keep pace with it.
class StreamClock {
 public:
  void advance(double t) {
    std::lock_guard<std::mutex> lock(mutex);
    now = t;
    changed.notify_all();
  }
  void waitUntil(double t) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return now >= t; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  double now = -END_OF_STREAM;
};

}  // namespace

void feedFromTwoThreads(const std::vector<double> &imuTimes, const std::vector<double> &frameTimes,
                        const std::function<void(int)> &addImu,
                        const std::function<void(int)> &addFrame, double frameLatency) {
  // imuClock: the time of the last IMU sample given; frameClock: the time of the next frame to
  // give. A stream that stops (at its end or on an error) sets its clock to the end, so that the
  // other one never waits for it.
  StreamClock imuClock, frameClock;
  frameClock.advance(frameTimes.empty() ? END_OF_STREAM : frameTimes[0]);
  std::atomic<bool> failed{false};
  std::exception_ptr frameError;
  std::thread frames([&] {
    try {
      for (std::size_t j = 0; j < frameTimes.size(); ++j) {
        imuClock.waitUntil(frameTimes[j]);
        if (failed) break;
        addFrame(static_cast<int>(j));
        frameClock.advance(j + 1 < frameTimes.size() ? frameTimes[j + 1] : END_OF_STREAM);
      }
    } catch (...) {
      frameError = std::current_exception();
      failed = true;
      frameClock.advance(END_OF_STREAM);
    }
  });
  std::exception_ptr imuError;
  try {
    for (std::size_t i = 0; i < imuTimes.size(); ++i) {
      frameClock.waitUntil(imuTimes[i] - frameLatency);
      if (failed) break;
      addImu(static_cast<int>(i));
      imuClock.advance(imuTimes[i]);
    }
  } catch (...) {
    imuError = std::current_exception();
    failed = true;
  }
  imuClock.advance(END_OF_STREAM);
  frames.join();
  if (imuError) std::rethrow_exception(imuError);
  if (frameError) std::rethrow_exception(frameError);
}

}  // namespace simulation
