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

// How far the IMU has come: the last sample given and the next one to give.
class ImuProgress {
 public:
  explicit ImuProgress(double first) : next(first) {}

  void advance(double givenTime, double nextTime) {
    std::lock_guard<std::mutex> lock(mutex);
    given = givenTime;
    next = nextTime;
    changed.notify_all();
  }
  // Until a sample at or after t has been given, or the IMU waits for the frame at t (its next
  // sample is more than frameLatency after it): a frame never waits for an IMU that waits for it.
  void waitForTheFrameAt(double t, double frameLatency) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return given >= t || next - frameLatency > t; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  double given = -END_OF_STREAM;
  double next;
};

}  // namespace

void feedFromTwoThreads(const std::vector<double> &imuTimes, const std::vector<double> &frameTimes,
                        const std::function<void(int)> &addImu,
                        const std::function<void(int)> &addFrame, double frameLatency) {
  // frameClock: the time of the next frame to give. A stream that stops (at its end or on an
  // error) sets its clock to the end, so that the other one never waits for it. The IMU waits
  // only for a frame more than frameLatency before its next sample, which the frame then never
  // waits for: no offset of the streams, nor a gap in either, stalls both.
  ImuProgress imuClock(imuTimes.empty() ? END_OF_STREAM : imuTimes[0]);
  StreamClock frameClock;
  frameClock.advance(frameTimes.empty() ? END_OF_STREAM : frameTimes[0]);
  std::atomic<bool> failed{false};
  std::exception_ptr frameError;
  std::thread frames([&] {
    try {
      for (std::size_t j = 0; j < frameTimes.size(); ++j) {
        imuClock.waitForTheFrameAt(frameTimes[j], frameLatency);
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
      imuClock.advance(imuTimes[i], i + 1 < imuTimes.size() ? imuTimes[i + 1] : END_OF_STREAM);
    }
  } catch (...) {
    imuError = std::current_exception();
    failed = true;
  }
  imuClock.advance(END_OF_STREAM, END_OF_STREAM);
  frames.join();
  if (imuError) std::rethrow_exception(imuError);
  if (frameError) std::rethrow_exception(frameError);
}

}  // namespace simulation
