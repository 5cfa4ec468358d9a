#include "odometry/backend/sync/gnss_queue.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/sync/processing_point.hpp"

namespace {

using odometry::GnssQueue;
using odometry::SyncedSample;

// The long-queue bound of sampleSyncLag 0.
constexpr std::size_t FIX_BOUND = 500;
constexpr double NONE = -1.0;

// A fix that tells its time in its position and covariance.
odometry::GnssSample fix(double t) {
  return {t, Eigen::Vector3d(t, -t, 1), Eigen::Matrix3d::Identity() * t};
}

// The time of the fix the step at t carries, NONE without one.
double carried(GnssQueue &queue, double t) {
  SyncedSample step;
  step.t = t;
  queue.attachTo(step);
  if (!step.gnss) return NONE;
  EXPECT_EQ(step.gnss->position, Eigen::Vector3d(step.gnss->t, -step.gnss->t, 1));
  EXPECT_EQ(step.gnss->covariance, Eigen::Matrix3d::Identity() * step.gnss->t);
  return step.gnss->t;
}

// A fix rides on the first gyroscope sample in the 0.1 s from its time, the last arrival when
// several match; a fix later than the released sample is kept for its own.
TEST(GnssQueueTest, AFixRidesOnTheFirstStepInItsWindow) {
  struct Case {
    std::vector<double> fixes;
    std::vector<double> steps;
    std::vector<double> carried;  // the fix of each step
  };
  const Case cases[] = {
      {{0.5}, {0.45, 0.5, 0.55, 0.6}, {NONE, 0.5, NONE, NONE}},
      {{0.5}, {0.6, 0.7}, {0.5, NONE}},  // 0.5 + 0.1 is still in the window
      {{5.00, 5.05}, {5.06, 5.07, 5.2}, {5.05, NONE, NONE}},
      {{5.05, 5.00}, {5.06, 5.07, 5.2}, {5.00, NONE, NONE}},
      {{5.00, 5.05}, {5.02, 5.06, 5.2}, {5.00, 5.05, NONE}},
  };
  for (const Case &c : cases) {
    odometry::ProcessingPoint processing;
    GnssQueue queue(processing);
    for (double t : c.fixes) queue.add(fix(t), FIX_BOUND);
    std::vector<double> fixes;
    for (double t : c.steps) fixes.push_back(carried(queue, t));
    EXPECT_EQ(fixes, c.carried) << c.steps.front();
  }
}

// Fixes that no step matches are dropped, with a warning, once more than 19 wait; only those at
// or before the step's time, though: later ones are still to come.
TEST(GnssQueueTest, UnmatchedFixesAreDroppedOnlyOnceMoreThanNineteenWait) {
  struct Case {
    int count;
    double fixStart;  // fixes at fixStart, fixStart + 1, ...
    bool warns;
    bool probeGetsFix;  // a later step at fixStart + 0.05 still finds a fix
  };
  const Case cases[] = {
      {19, 0.0, false, true},
      {20, 0.0, true, false},
      {20, 100.0, false, true},
  };
  for (const Case &c : cases) {
    odometry::ProcessingPoint processing;
    GnssQueue queue(processing);
    for (int i = 0; i < c.count; ++i) queue.add(fix(c.fixStart + i), FIX_BOUND);
    testing::internal::CaptureStderr();
    EXPECT_EQ(carried(queue, 50.0), NONE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.warns ? "Quilvane WARN: GNSS samples being ignored due to large time "
                        "difference to IMU.\n"
                      : "")
        << c.count << " from " << c.fixStart;

    // The steps at 50.5 and at the probe, in time order.
    const double probe = c.fixStart + 0.05;
    bool probeGotFix = false;
    for (double t : {std::min(probe, 50.5), std::max(probe, 50.5)}) {
      probeGotFix = carried(queue, t) != NONE || probeGotFix;
    }
    EXPECT_EQ(probeGotFix, c.probeGetsFix) << c.count << " from " << c.fixStart;
  }
}

// Fixes beyond the bound wait for a processing that has not reached them: told with where it is.
TEST(GnssQueueTest, FixesAheadOfTheProcessingAreTold) {
  odometry::ProcessingPoint processing;
  processing.reach(0.0);
  GnssQueue queue(processing);
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 500; ++i) queue.add(fix(100 + i), FIX_BOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: 501 GNSS fixes (from 100.000 s) wait for the processing to reach "
            "their time (it is at 0.000 s): give the fixes on the IMU's clock, and the IMU "
            "samples past them\n");
}

}  // namespace
