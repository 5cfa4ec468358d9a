#include "odometry/backend/sync/imu_sample_order.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::ImuSample;
using odometry::ImuSampleOrder;

// The long-queue bound of sampleSyncLag 0.
constexpr std::size_t IMU_BOUND = 500;

// Readings that tell their time, so that a test sees which sample it got.
void gyro(ImuSampleOrder &order, double t) {
  order.addGyroscope(t, Eigen::Vector3d(t, 1, 2));
}
void acc(ImuSampleOrder &order, double t) {
  order.addAccelerometer(t, Eigen::Vector3d(3, t, 4), IMU_BOUND);
}

// Which accelerometer sample rides along, and which stay queued: a probe gyroscope sample at an
// earlier time (taken in its turn) is served only while two accelerometer samples remain, and
// then by the earliest one at or after it.
TEST(ImuSampleOrderTest, PairsTheNearestAccelerometerSampleAndKeepsThoseAroundIt) {
  struct Case {
    std::vector<double> accTimes;
    double gyroTime;
    double used;
    double probe;
    double usedByProbe;
  };
  const Case cases[] = {
      // A tie goes to the earlier sample; both stay queued.
      {{0.00, 0.02}, 0.01, 0.00, -0.5, 0.00},
      // 1.00 is discarded, 1.04 used, 1.04 and 1.20 stay.
      {{1.00, 1.04, 1.20}, 1.10, 1.04, 0.99, 1.04},
      {{1.00, 1.04, 1.20}, 1.13, 1.20, 0.99, 1.04},
      // A sample at or after the gyroscope time is used without discarding anything.
      {{2.00, 2.50}, 1.90, 2.00, 1.00, 2.00},
  };
  for (const Case &c : cases) {
    ImuSampleOrder order;
    for (double t : c.accTimes) acc(order, t);
    gyro(order, c.gyroTime);
    ASSERT_TRUE(order.accelerometerReachesTheOldest()) << c.gyroTime;
    const ImuSample used = order.takeNearestAccelerometer(order.takeOldest().t);
    EXPECT_EQ(used.t, c.used) << c.gyroTime;
    EXPECT_EQ(used.v, Eigen::Vector3d(3, c.used, 4)) << c.gyroTime;
    gyro(order, c.probe);
    ASSERT_TRUE(order.accelerometerReachesTheOldest()) << c.gyroTime;
    EXPECT_EQ(order.takeNearestAccelerometer(order.takeOldest().t).t, c.usedByProbe) << c.gyroTime;
  }
}

// Before a step, the samples before a time go but the last one at or before it, which may still
// be the nearest to a gyroscope sample there (or the only one left).
TEST(ImuSampleOrderTest, DropsTheSamplesBeforeTheLastOneUpToATime) {
  struct Case {
    double upTo;
    double oldestLeft;
  };
  const Case cases[] = {{2.0, 2.0}, {2.5, 2.0}, {-1.0, 0.0}, {10.0, 3.0}};
  for (const Case &c : cases) {
    ImuSampleOrder order;
    for (double t : {3.0, 1.0, 0.0, 2.0}) {
      gyro(order, t);
      acc(order, t);
    }
    ImuSample taken;
    std::vector<double> takenTimes;
    while (order.takeOldestBeforeTheLastUpTo(c.upTo, taken)) takenTimes.push_back(taken.t);
    EXPECT_EQ(order.oldest().t, c.oldestLeft) << c.upTo;
    std::vector<double> before;  // in time order
    for (double t = 0.0; t < c.oldestLeft; ++t) before.push_back(t);
    EXPECT_EQ(takenTimes, before) << c.upTo;

    order.dropAccelerometerBefore(c.upTo);
    EXPECT_EQ(order.takeNearestAccelerometer(-1.0).t, c.oldestLeft) << c.upTo;
  }
}

// Accelerometer samples that pile up beyond the bound ahead of the gyroscope's are told, with
// what they wait for; where the gyroscope's samples span the same time, the gyroscope's queue
// tells why they wait.
TEST(ImuSampleOrderTest, TellsAccelerometerSamplesThatWaitForTheGyroscope) {
  struct Case {
    const char *what;
    bool withGyroscope;
    const char *warning;
  };
  const Case cases[] = {
      {"accelerometer without gyroscope", false,
       "Quilvane WARN: 501 accelerometer samples (from 0.000 s) wait for gyroscope samples of "
       "their time, which drive the processing: give the gyroscope samples (addGyro) with them, "
       "on the same clock\n"},
      {"accelerometer with the gyroscope", true, ""},
  };
  for (const Case &c : cases) {
    ImuSampleOrder order;
    testing::internal::CaptureStderr();
    for (int i = 0; i <= 500; ++i) {
      if (c.withGyroscope) gyro(order, i);
      acc(order, i);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.what;
  }
}

}  // namespace
