#include "tools/simulation/sensor_streams.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using simulation::FRAME_LATENCY;
using simulation::feedFromTwoThreads;

std::vector<double> times(int count, double rate) {
  std::vector<double> result;
  for (int i = 0; i < count; ++i) result.push_back(i / rate);
  return result;
}

// What each stream had given when the other gave an input.
struct StreamLog {
  std::mutex mutex;
  std::vector<int> imuGiven, frameGiven;  // in call order
  std::vector<int> imuBeforeFrame;        // IMU samples given when frame j came
  std::vector<int> framesBeforeImu;       // frames given when IMU sample i came
};

std::vector<double> shifted(std::vector<double> values, double offset) {
  for (double &value : values) value += offset;
  return values;
}

// The frames ahead of the IMU by more than the latency (walk_error's --frame-offset -0.05 once
// stalled both threads), behind it, and an IMU gap longer than a frame interval.
TEST(SimulationSensorStreamsTest, StreamsKeepPaceWithinTheFrameLatency) {
  std::vector<double> imuWithGap = times(200, 200.0);
  for (const double t : times(200, 200.0)) imuWithGap.push_back(t + 1.5);
  const struct {
    const char *name;
    std::vector<double> imuTimes, frameTimes;
  } cases[] = {
      {"together", times(400, 200.0), times(40, 20.0)},
      {"frames 0.05 s early", times(400, 200.0), shifted(times(40, 20.0), -0.05)},
      {"frames 0.3 s late", times(400, 200.0), shifted(times(40, 20.0), 0.3)},
      {"an IMU gap of 0.5 s", imuWithGap, times(50, 20.0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> &imuTimes = c.imuTimes, &frameTimes = c.frameTimes;
    StreamLog log;
    feedFromTwoThreads(
        imuTimes, frameTimes,
        [&](int i) {
          std::lock_guard<std::mutex> lock(log.mutex);
          log.imuGiven.push_back(i);
          log.framesBeforeImu.push_back(static_cast<int>(log.frameGiven.size()));
        },
        [&](int j) {
          std::lock_guard<std::mutex> lock(log.mutex);
          log.frameGiven.push_back(j);
          log.imuBeforeFrame.push_back(static_cast<int>(log.imuGiven.size()));
        });
    ASSERT_EQ(log.imuGiven.size(), imuTimes.size());
    ASSERT_EQ(log.frameGiven.size(), frameTimes.size());
    for (std::size_t j = 0; j < frameTimes.size(); ++j) {
      EXPECT_EQ(log.frameGiven[j], static_cast<int>(j));
      // Every IMU sample at or before the frame is in before it.
      int due = 0;
      while (due < static_cast<int>(imuTimes.size()) && imuTimes[due] <= frameTimes[j]) ++due;
      EXPECT_GE(log.imuBeforeFrame[j], due) << "frame " << j << " came too early";
    }
    for (std::size_t i = 0; i < imuTimes.size(); ++i) {
      EXPECT_EQ(log.imuGiven[i], static_cast<int>(i));
      // Every frame older than the latency is in before the sample.
      int due = 0;
      while (due < static_cast<int>(frameTimes.size()) &&
             frameTimes[due] < imuTimes[i] - FRAME_LATENCY) {
        ++due;
      }
      EXPECT_GE(log.framesBeforeImu[i], due) << "IMU sample " << i << " ran ahead";
    }
  }
}

TEST(SimulationSensorStreamsTest, AnEmptyStreamHoldsNothingBack) {
  int imu = 0, frames = 0;
  feedFromTwoThreads(times(50, 200.0), {}, [&](int) { ++imu; }, [&](int) { ++frames; });
  EXPECT_EQ(imu, 50);
  feedFromTwoThreads({}, times(5, 20.0), [&](int) { ++imu; }, [&](int) { ++frames; });
  EXPECT_EQ(frames, 5);
}

// A failing callback on either thread ends both streams without a hang and reaches the caller.
TEST(SimulationSensorStreamsTest, AFailingCallbackStopsBothStreams) {
  for (const bool frameFails : {true, false}) {
    SCOPED_TRACE(frameFails ? "frame fails" : "IMU fails");
    int imuCalls = 0, frameCalls = 0;
    const auto failAt = [](int index, int at) {
      if (index == at) throw std::runtime_error("sensor gone");
    };
    EXPECT_THROW(feedFromTwoThreads(
                     times(2000, 200.0), times(200, 20.0),
                     [&](int i) {
                       ++imuCalls;
                       if (!frameFails) failAt(i, 100);
                     },
                     [&](int j) {
                       ++frameCalls;
                       if (frameFails) failAt(j, 10);
                     }),
                 std::runtime_error);
    EXPECT_LT(imuCalls, 2000);
    EXPECT_LT(frameCalls, 200);
  }
}

}  // namespace
