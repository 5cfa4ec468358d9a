#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/gnss_local_frame.hpp"

namespace {

using quilvane::WgsCoordinates;

constexpr int INPUT_THREADS = 4;
constexpr int CONVERSIONS = 500;

WgsCoordinates fixOfThread(int thread) {
  WgsCoordinates c;
  c.latitude = 60.0 + 0.01 * thread;
  c.longitude = 25.0 - 0.02 * thread;
  c.altitude = 10.0 * thread;
  return c;
}

bool sameCoordinates(const WgsCoordinates &a, const WgsCoordinates &b) {
  return a.latitude == b.latitude && a.longitude == b.longitude && a.altitude == b.altitude;
}

// Input threads convert their fixes while the processing thread converts back, as the engine
// does from the first fix on. The origin must be one whole fix, set once: every conversion back
// of (0, 0, 0) sees no origin yet or exactly that fix, and every input thread's results convert
// back to its own fix. Also run under ThreadSanitizer (tests/CMakeLists.txt).
TEST(GnssLocalFrameConcurrency, OriginIsOneWholeFixSetOnce) {
  const auto frame = odometry::createGnssLocalFrame();
  std::atomic<int> ready{0};
  std::atomic<bool> inputsDone{false};
  std::vector<std::vector<Eigen::Vector3d>> results(INPUT_THREADS);
  std::vector<WgsCoordinates> origins;
  std::vector<double> scales;

  const auto waitForAll = [&] {
    ready.fetch_add(1);
    while (ready.load() < INPUT_THREADS + 1) std::this_thread::yield();
  };
  std::vector<std::thread> inputs;
  for (int i = 0; i < INPUT_THREADS; ++i) {
    inputs.emplace_back([&, i] {
      waitForAll();
      for (int k = 0; k < CONVERSIONS; ++k) {
        results[i].push_back(frame->toLocal(fixOfThread(i), 1.0, -1.0));
      }
    });
  }
  std::thread processing([&] {
    waitForAll();
    // At least one conversion back after the last input, so that the origin is seen.
    bool last = false;
    while (!last) {
      last = inputsDone.load();
      origins.push_back(frame->toGlobal(Eigen::Vector3d::Zero()));
      scales.push_back(frame->metersPerDegreeLongitude());
    }
  });
  for (std::thread &thread : inputs) thread.join();
  inputsDone = true;
  processing.join();

  const WgsCoordinates origin = origins.back();
  int originThread = -1;
  for (int i = 0; i < INPUT_THREADS; ++i) {
    if (sameCoordinates(origin, fixOfThread(i))) originThread = i;
  }
  ASSERT_GE(originThread, 0) << "the origin mixes fixes";
  EXPECT_EQ(results[originThread].front(), Eigen::Vector3d::Zero());
  for (std::size_t k = 0; k < origins.size(); ++k) {
    const bool unset = sameCoordinates(origins[k], WgsCoordinates());
    EXPECT_TRUE(unset || sameCoordinates(origins[k], origin)) << k;
    EXPECT_TRUE(scales[k] == 40075017.0 / 360 || scales[k] == scales.back()) << k;
  }
  for (int i = 0; i < INPUT_THREADS; ++i) {
    for (const Eigen::Vector3d &local : results[i]) {
      ASSERT_EQ(local, results[i].front()) << "thread " << i;
    }
    const WgsCoordinates back = frame->toGlobal(results[i].front());
    EXPECT_NEAR(back.latitude, fixOfThread(i).latitude, 1e-12);
    EXPECT_NEAR(back.longitude, fixOfThread(i).longitude, 1e-12);
    EXPECT_NEAR(back.altitude, fixOfThread(i).altitude, 1e-12);
  }
}

}  // namespace
