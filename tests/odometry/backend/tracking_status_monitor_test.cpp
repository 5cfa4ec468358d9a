#include "odometry/backend/tracking_status_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"

namespace {

using quilvane::TrackingStatus;

// Drives a monitor with frames 1/32 s apart (binary fractions keep the times exact).
class TrackingStatusMonitorTest : public ::testing::Test {
 protected:
  void build() { monitor = odometry::createTrackingStatusMonitor(parameters); }

  void frames(int count, bool success) {
    for (int i = 0; i < count; ++i) frame(success);
  }
  void frame(bool success) {
    monitor->update(false, success ? 5 : 0, 5, t, evidence);
    t += frameInterval;
  }
  // Frames until the monitor declares a loss, at most `limit`; the count, or limit + 1.
  int framesUntilLost(int limit, bool success) {
    for (int i = 1; i <= limit; ++i) {
      frame(success);
      if (monitor->stateName() == "LOST") return i;
    }
    return limit + 1;
  }
  void setVelocityDeviation(double metresPerSecond) {
    evidence.velocityVariance = metresPerSecond * metresPerSecond;
  }

  Parameters parameters;
  std::unique_ptr<odometry::TrackingStatusMonitor> monitor;
  double t = 10.0;
  double frameInterval = 1.0 / 32;
  // Of the frames to come (the velocity variance in m^2/s^2, as the filter keeps it).
  odometry::EstimateEvidence evidence;
};

TEST_F(TrackingStatusMonitorTest, StartsInInit) {
  build();
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::INIT);
  EXPECT_FALSE(monitor->isTracking());
  EXPECT_EQ(monitor->stateName(), "INIT");
}

// With the defaults the recover window holds 9 frames and the fail window 60 (30 frames per
// second). Each row adds frames and names the state after them.
TEST_F(TrackingStatusMonitorTest, MovesBetweenStatesByItsTwoWindows) {
  struct Row {
    int count;
    bool success;
    const char *state;
    TrackingStatus status;
    bool tracking;
  };
  const Row script[] = {
      {1, false, "INIT", TrackingStatus::INIT, false},
      {8, true, "INIT", TrackingStatus::INIT, false},  // 8 of the last 9: below 0.9
      {1, true, "", TrackingStatus::TRACKING, true},   // 9 of 9
      // The failure test waits for a fail window more than half full (values from INIT count):
      // 10 + 20 = 30 values.
      {20, false, "", TrackingStatus::TRACKING, true},
      {1, false, "DEGRADED", TrackingStatus::TRACKING, false},  // 31 values, mean 9/31
      // Recovery from DEGRADED needs half of the last 9.
      {4, true, "DEGRADED", TrackingStatus::TRACKING, false},
      {1, true, "", TrackingStatus::TRACKING, true},
      // Back in TRACKING the long window (14 of 37) decides at once.
      {1, false, "DEGRADED", TrackingStatus::TRACKING, false},
      // Until the last 60 hold fewer than 5 % successes.
      {57, false, "LOST", TrackingStatus::LOST_TRACKING, false},
      {4, true, "LOST", TrackingStatus::LOST_TRACKING, false},
      // LOST is left only for TRACKING, by the short window.
      {1, true, "", TrackingStatus::TRACKING, true},
  };
  build();
  int row = 0;
  for (const Row &r : script) {
    frames(r.count, r.success);
    EXPECT_EQ(monitor->stateName(), r.state) << "row " << row;
    EXPECT_EQ(monitor->publicStatus(), r.status) << "row " << row;
    EXPECT_EQ(monitor->isTracking(), r.tracking) << "row " << row;
    ++row;
  }
}

TEST_F(TrackingStatusMonitorTest, DegradedReturnsToTrackingOnAGoodLongWindow) {
  parameters.odometry.trackingStatusRecoverThreshold = 2.0f;  // recovery test never passes
  build();
  frames(9, true);
  frames(22, false);  // 31 values, mean 9/31
  ASSERT_EQ(monitor->stateName(), "DEGRADED");
  frames(69, true);  // the failures have left the last 60
  EXPECT_EQ(monitor->stateName(), "");
}

TEST_F(TrackingStatusMonitorTest, EntersTrackingOnlyAfterTheMinimumInitTime) {
  parameters.odometry.trackingStatusInitMinSeconds = 2.0f;
  build();
  frames(9, true);  // 10.0 .. 10.25
  EXPECT_EQ(monitor->stateName(), "INIT");
  frames(64 - 9 + 1, true);  // up to 12.0 exactly
  EXPECT_EQ(t - 1.0 / 32, 12.0);
  EXPECT_EQ(monitor->stateName(), "INIT") << "not at the deadline itself";
  frames(1, true);
  EXPECT_EQ(monitor->stateName(), "");
}

// With maxSuccessfulVisualUpdates 5 a frame succeeds with at least 3.75 successful updates and
// fewer failures than half its attempts. Eight successful frames leave the monitor one short of
// leaving INIT, so the ninth shows whether it counted as a success.
TEST_F(TrackingStatusMonitorTest, FrameSuccessNeedsEnoughUpdatesAndFewFailures) {
  struct Case {
    bool stationary;
    int successes;
    int attempts;
    bool success;
  };
  const Case cases[] = {
      {false, 4, 7, true},   // 3 failures < 3.5
      {false, 4, 8, false},  // 4 failures, not < 4
      {false, 3, 3, false},  // 3 < 3.75
      {false, 5, 5, true},
      {true, 0, 0, true},  // a stationary frame always succeeds
      {true, 0, 9, true},
      {false, 0, 0, false},
      // Counts that no caller gives still follow the rule: 4 successes, failures below half.
      {false, 4, std::numeric_limits<int>::min(), true},
  };
  for (const Case &c : cases) {
    build();
    frames(8, true);
    monitor->update(c.stationary, c.successes, c.attempts, t, evidence);
    EXPECT_EQ(monitor->isTracking(), c.success)
        << c.stationary << " " << c.successes << " of " << c.attempts;
  }
}

// Once tracking, a frame fails while the filter's velocity uncertainty is above the limit (2 m/s
// with the default settings), whatever its visual update did: 60 such frames declare the estimate
// run away. Beyond twice the limit the filter has lost its velocity, and the first such frame
// declares it.
TEST_F(TrackingStatusMonitorTest, AFilterThatNoLongerKnowsItsVelocityIsLost) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr int NEVER = 100;
  struct Case {
    const char *what;
    double noiseScale;
    double visualR;
    double deviation;  // m/s, the square root of the variance
    int framesUntilLost;
  };
  const Case cases[] = {
      {"at the limit", 100.0, 0.05, 2.0, NEVER + 1},
      {"just above: the fail window", 100.0, 0.05, 2.001, 58},
      {"at twice the limit", 100.0, 0.05, 4.0, 58},
      {"above twice the limit: at once", 100.0, 0.05, 4.001, 1},
      {"noiseScale 500, within its 10 m/s", 500.0, 0.05, 9.99, NEVER + 1},
      {"noiseScale 500, above", 500.0, 0.05, 10.01, 58},
      {"noiseScale 500, above twice", 500.0, 0.05, 20.01, 1},
      {"a negative noiseScale by its size", -100.0, 0.05, 4.001, 1},
      {"visualR 20 times the default, within its 40 m/s", 100.0, 1.0, 39.99, NEVER + 1},
      {"visualR 20 times the default, above twice", 100.0, 1.0, 80.01, 1},
      {"not a number", 100.0, 0.05, NaN, 1},
  };
  for (const Case &c : cases) {
    parameters.odometry.noiseScale = c.noiseScale;
    parameters.odometry.visualR = c.visualR;
    build();
    setVelocityDeviation(0.0);
    frames(9, true);
    ASSERT_EQ(monitor->stateName(), "") << c.what;
    setVelocityDeviation(c.deviation);
    EXPECT_EQ(framesUntilLost(NEVER, true), c.framesUntilLost) << c.what;
    if (c.framesUntilLost <= NEVER) {
      EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::VELOCITY_UNKNOWN) << c.what;
      frame(true);
      EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::NONE)
          << c.what << ": told at the loss only";
    }
  }
}

// A filter given larger noises holds a larger velocity uncertainty: the limit is 0.02 noiseScale
// times the largest ratio of visualR, noiseProcessAcc, noiseProcessGyro and noiseProcessBAA to
// its default. Multiplying those four by k moves it as multiplying noiseScale by k does.
TEST(RunawayVelocityDeviation, FollowsTheLargestNoiseOverItsDefault) {
  struct Case {
    const char *what;
    double visualR, acc, gyro, accBiasWalk;  // defaults 0.05, 0.003, 0.00017, 1e-4
    double limit;                            // m/s
  };
  const Case cases[] = {
      {"defaults", 0.05, 0.003, 0.00017, 1e-4, 2.0},
      {"visualR 20 times", 1.0, 0.003, 0.00017, 1e-4, 40.0},
      {"a datasheet's noises: the bias walk 30 times, the others 13 to 20 times", 1.0, 0.04,
       0.0033936, 0.003, 60.0},
      {"one doubled, another lowered: the doubled one", 0.05, 0.0003, 0.00034, 1e-4, 4.0},
      {"the four halved, as noiseScale 50", 0.025, 0.0015, 0.000085, 5e-5, 1.0},
      {"a negative visualR by its size", -0.1, 0.003, 0.00017, 1e-4, 4.0},
  };
  for (const Case &c : cases) {
    Parameters parameters;
    OdometryParameters &o = parameters.odometry;
    o.visualR = c.visualR;
    o.noiseProcessAcc = c.acc;
    o.noiseProcessGyro = c.gyro;
    o.noiseProcessBAA = c.accBiasWalk;
    EXPECT_DOUBLE_EQ(odometry::runawayVelocityDeviation(parameters), c.limit) << c.what;
  }
  // The gyroscope's bias walk (without a default to compare with) and the reversion rates moved
  // the uncertainty far less than the four: they leave the limit.
  Parameters parameters;
  parameters.odometry.noiseProcessBGA = 1e-3;
  parameters.odometry.noiseProcessBAARev = 0.0;
  parameters.odometry.noiseProcessBGARev = 0.0;
  EXPECT_DOUBLE_EQ(odometry::runawayVelocityDeviation(parameters), 2.0);
}

// In INIT the filter still learns its velocity: its first visual updates count whatever its
// uncertainty, but TRACKING comes only once the velocity is known: within three quarters of the
// limit (1.5 m/s with the defaults) in every frame of the short window (9 frames). A frame above
// the limit gives no last tracked position.
TEST_F(TrackingStatusMonitorTest, TrackingBeginsOnlyWithTheVelocityKnown) {
  build();
  setVelocityDeviation(2.5);
  frames(20, true);
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::INIT);
  setVelocityDeviation(2.0);
  frames(9, true);
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::INIT) << "within the limit, not the margin";
  setVelocityDeviation(1.5);
  frames(8, true);
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::INIT) << "8 of the 9 frames within it";
  frames(1, true);
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::TRACKING);
  EXPECT_TRUE(monitor->isTracking());
  setVelocityDeviation(3.0);
  frames(1, true);
  EXPECT_EQ(monitor->publicStatus(), TrackingStatus::TRACKING);
  EXPECT_FALSE(monitor->isTracking());
}

// Across a pause of the frames the filter ran on the IMU alone. A pause is a time without
// visual updates of more than 10 of their intervals at targetFps (and more than the short window,
// 0.3 s): 0.3125 s at 32 fps, 2.5 s at 4 fps. From the first frame after it, until the velocity
// uncertainty is within the limit again, a frame above the limit (2 m/s) is lost at once.
// Elsewhere only twice the limit is (the fail window declares the rest): a frame or two dropped
// makes no pause at any frame rate.
TEST_F(TrackingStatusMonitorTest, AfterAPauseOfTheFramesTheVelocityAboveTheLimitIsLost) {
  struct Case {
    const char *what;
    double targetFps;  // the frames come at that rate
    double pause;      // s added to one frame interval
    double deviation;  // m/s, at the first frame after it
    bool lost;
  };
  const Case cases[] = {
      {"30 s, above the limit", 32.0, 30.0, 2.6, true},
      {"half a second, above the limit", 32.0, 0.5, 2.1, true},
      {"30 s, within the limit", 32.0, 30.0, 2.0, false},
      {"no pause, above the limit", 32.0, 0.0, 2.6, false},
      {"within the short window, above the limit", 32.0, 0.25, 2.6, false},
      {"one frame dropped at 4 fps", 4.0, 0.25, 2.1, false},
      {"nine frames dropped at 4 fps", 4.0, 2.25, 2.1, false},
      {"ten frames dropped at 4 fps", 4.0, 2.5, 2.1, true},
  };
  for (const Case &c : cases) {
    parameters.tracker.targetFps = c.targetFps;
    frameInterval = 1.0 / c.targetFps;
    build();
    setVelocityDeviation(0.0);
    frames(9, true);
    ASSERT_EQ(monitor->stateName(), "") << c.what;
    t += c.pause;
    setVelocityDeviation(c.deviation);
    frame(true);
    EXPECT_EQ(monitor->stateName() == "LOST", c.lost) << c.what;
    EXPECT_EQ(monitor->lossAtLastUpdate(),
              c.lost ? odometry::LossCause::BLIND_ACROSS_PAUSE : odometry::LossCause::NONE)
        << c.what;
    EXPECT_DOUBLE_EQ(monitor->timeBeforeLastUpdate().seconds, frameInterval + c.pause) << c.what;
  }
  // Back within the limit once after the pause, the next frame above it is no longer blind.
  parameters.tracker.targetFps = 30.0;
  frameInterval = 1.0 / 32;
  build();
  setVelocityDeviation(0.0);
  frames(9, true);
  t += 30.0;
  setVelocityDeviation(1.0);
  frame(true);
  setVelocityDeviation(2.6);
  frame(true);
  EXPECT_EQ(monitor->stateName(), "");
}

// However its velocity looks, a filter that ran on the IMU alone until its position uncertainty
// grew by more than 0.025 noiseScale (2.5 m with the default noises), and by more than a tenth of
// the way its speeds before and after give over that time (their mean), is lost at the frame
// after: its position is that far off. The growth counts from the covariance after the last
// visual update to the one this frame's update started from; in INIT it does not count.
TEST_F(TrackingStatusMonitorTest, APauseThatLeavesThePositionFarOffIsLost) {
  struct Case {
    const char *what;
    double noiseScale;
    double speed;              // m/s, over 8 s
    double before, predicted;  // position uncertainty, m
    bool lost;
    double speedAfter = -1.0;  // m/s at the frame after the pause, where not `speed`
  };
  const Case cases[] = {
      {"grown by 2.4 m", 100.0, 1.0, 0.3, std::sqrt(0.09 + 2.4 * 2.4), false},
      {"grown by 2.6 m", 100.0, 1.0, 0.3, std::sqrt(0.09 + 2.6 * 2.6), true},
      {"grown to 2.6 m from 1 m: by 2.4 m", 100.0, 1.0, 1.0, 2.6, false},
      {"noiseScale 200, grown by 4.9 m", 200.0, 1.0, 0.3, std::sqrt(0.09 + 4.9 * 4.9), false},
      {"noiseScale 200, grown by 5.1 m", 200.0, 1.0, 0.3, std::sqrt(0.09 + 5.1 * 5.1), true},
      {"shrunk", 100.0, 1.0, 3.0, 2.0, false},
      {"grown by 4.0 m over 48 m", 100.0, 6.0, 0.3, std::sqrt(0.09 + 4.0 * 4.0), false},
      {"grown by 5.0 m over 48 m", 100.0, 6.0, 0.3, std::sqrt(0.09 + 5.0 * 5.0), true},
      {"grown by 2.7 m at 1 m/s, then 6 m/s: over 28 m", 100.0, 1.0, 0.3,
       std::sqrt(0.09 + 2.7 * 2.7), false, 6.0},
      {"grown by 3.0 m at 6 m/s, then 1 m/s: over 28 m", 100.0, 6.0, 0.3,
       std::sqrt(0.09 + 3.0 * 3.0), true, 1.0},
  };
  for (const Case &c : cases) {
    parameters.odometry.noiseScale = c.noiseScale;
    build();
    evidence.positionVariance = c.before * c.before;
    evidence.predictedPositionVariance = c.before * c.before;
    evidence.speed = c.speed;
    frames(9, true);
    ASSERT_EQ(monitor->stateName(), "") << c.what;
    t += 8.0;
    evidence.predictedPositionVariance = c.predicted * c.predicted;
    if (c.speedAfter >= 0.0) evidence.speed = c.speedAfter;
    frame(true);
    EXPECT_EQ(monitor->stateName() == "LOST", c.lost) << c.what;
    EXPECT_EQ(monitor->lossAtLastUpdate(),
              c.lost ? odometry::LossCause::BLIND_ACROSS_PAUSE : odometry::LossCause::NONE)
        << c.what;
    const odometry::TimeWithoutUpdates blind = monitor->timeBeforeLastUpdate();
    EXPECT_DOUBLE_EQ(blind.seconds, 8.0 + 1.0 / 32) << c.what;
    EXPECT_NEAR(blind.positionDeviationAdded,
                std::sqrt(std::max(c.predicted * c.predicted - c.before * c.before, 0.0)), 1e-12)
        << c.what;
    EXPECT_NEAR(blind.positionDeviationAllowed,
                std::max(0.025 * c.noiseScale,
                         0.1 * 0.5 * (c.speed + evidence.speed) * (8.0 + 1.0 / 32)),
                1e-12)
        << c.what;
  }
  parameters.odometry.noiseScale = 100.0;
  build();
  evidence.positionVariance = evidence.predictedPositionVariance = 0.0;
  frames(5, true);
  t += 8.0;
  evidence.predictedPositionVariance = 100.0;
  frames(4, true);
  EXPECT_EQ(monitor->stateName(), "") << "grown in INIT";
}

// The camera's tracks showing it move another way than the filter moves it: a frame in TRACKING
// or DEGRADED declares the loss, and INIT or LOST are not left while they show it.
TEST_F(TrackingStatusMonitorTest, AMotionTheCameraDoesNotShowIsLostAtOnceAndNeverEntered) {
  for (const int failures : {0, 25}) {  // TRACKING, DEGRADED
    build();
    frames(9, true);
    frames(failures, false);
    ASSERT_NE(monitor->stateName(), "LOST");
    evidence.motionDisagrees = true;
    frame(true);
    EXPECT_EQ(monitor->stateName(), "LOST") << failures;
    EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::MOTION_DISAGREES);
    frames(20, true);
    EXPECT_EQ(monitor->stateName(), "LOST") << "no recovery while it shows";
    evidence.motionDisagrees = false;
    frame(true);
    EXPECT_EQ(monitor->stateName(), "");
  }
  build();
  evidence.motionDisagrees = true;
  frames(20, true);
  EXPECT_EQ(monitor->stateName(), "INIT");
}

// A frame whose visual update fails while the tracks show another motion has refused the tracks
// that show it, as it should those of a subject crossing the view: no loss at once, only the
// fail window's.
TEST_F(TrackingStatusMonitorTest, AMotionTheVisualUpdateRefusesIsNoLossAtOnce) {
  build();
  frames(9, true);
  evidence.motionDisagrees = true;
  frame(false);
  EXPECT_EQ(monitor->stateName(), "");
  EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::NONE);
  frame(true);
  EXPECT_EQ(monitor->stateName(), "LOST") << "an update that fits the filter again";
}

// Once the session's checks name a mistake of the rig's setup, no estimate from it holds: TRACKING
// is left at once and not entered again, however well the visual updates go.
TEST_F(TrackingStatusMonitorTest, AWrongSetupIsLostAtOnceAndNeverEntered) {
  build();
  frames(9, true);
  evidence.setupWrong = true;
  frame(true);
  EXPECT_EQ(monitor->stateName(), "LOST");
  EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::SETUP_WRONG);
  frames(30, true);
  EXPECT_EQ(monitor->stateName(), "LOST");
  build();  // a restart: the setup is still wrong
  frames(30, true);
  EXPECT_EQ(monitor->stateName(), "INIT");
}

// A filter whose velocity differs from the one the last state that held gives it has not learnt
// its own, one whose speed or tilt is far from the IMU's or the last second's tracks ran away, and
// one started in motion whose velocity nothing judges yet may have either: it enters TRACKING, from
// INIT or from LOST, only once the evidence is gone. Once tracking, the evidence does not end it (the
// state that held is its own; a loss is the visual updates' or the velocity's to declare).
TEST_F(TrackingStatusMonitorTest, EntersOnlyWhereTheVelocityHolds) {
  struct Row {
    const char *from;
    int failures;  // after 9 good frames: 0 stays INIT (none), 60 is LOST
  };
  for (bool odometry::EstimateEvidence::*flag : {&odometry::EstimateEvidence::unlikeTrustedMotion,
                                                 &odometry::EstimateEvidence::velocityFarFromImu,
                                                 &odometry::EstimateEvidence::tiltFarFromImu,
                                                 &odometry::EstimateEvidence::velocityFarFromStretch,
                                                 &odometry::EstimateEvidence::velocityUnjudged}) {
    for (const Row row : {Row{"INIT", -1}, Row{"LOST", 60}}) {
      build();
      evidence = odometry::EstimateEvidence();
      if (row.failures >= 0) {
        frames(9, true);
        frames(row.failures, false);
      }
      ASSERT_EQ(monitor->stateName(), row.from);
      evidence.*flag = true;
      frames(30, true);
      EXPECT_EQ(monitor->stateName(), row.from) << "entered with the evidence";
      evidence.*flag = false;
      frame(true);
      EXPECT_EQ(monitor->stateName(), "") << row.from;
      evidence.*flag = true;
      frames(30, true);
      EXPECT_EQ(monitor->stateName(), "") << row.from;
      EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::NONE);
    }
  }
}

// A loss that the visual updates declare is no run-away, even when the velocity becomes unknown
// after it. Without a restart, a run-away stays lost while the velocity is unknown, however well
// the visual updates go, and recovers as any loss does once it is known again.
TEST_F(TrackingStatusMonitorTest, ARunawayIsALossDeclaredWhileTheVelocityIsUnknown) {
  build();
  frames(9, true);
  EXPECT_EQ(framesUntilLost(60, false), 58);
  EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::VISUAL_UPDATES_FAILED)
      << "a loss all the same, told as such";
  setVelocityDeviation(10.0);
  frames(9, true);
  EXPECT_EQ(monitor->stateName(), "LOST");
  EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::NONE);

  build();
  setVelocityDeviation(0.0);
  frames(9, true);
  setVelocityDeviation(3.0);
  EXPECT_EQ(framesUntilLost(60, true), 58);
  EXPECT_EQ(monitor->lossAtLastUpdate(), odometry::LossCause::VELOCITY_UNKNOWN);
  frames(30, true);
  EXPECT_EQ(monitor->stateName(), "LOST");
  setVelocityDeviation(0.0);
  frames(5, true);
  EXPECT_EQ(monitor->stateName(), "");
}

// A loss of the fail window whose frames mostly had too few tracks to update with (fewer than the
// 4 a good frame needs with the defaults) is the camera seeing too little, told apart from tracks
// that the updates refused.
TEST_F(TrackingStatusMonitorTest, AFailWindowOfFramesWithTooFewTracksIsTheCameraSeeingTooLittle) {
  struct Case {
    const char *what;
    int attempts;       // of every failed frame, none of them successful
    int refusedEveryN;  // every Nth failed frame has 10 attempts instead; 0: none
    odometry::LossCause cause;
  };
  const Case cases[] = {
      {"no tracks (a covered lens)", 0, 0, odometry::LossCause::TOO_FEW_TRACKS},
      {"three tracks", 3, 0, odometry::LossCause::TOO_FEW_TRACKS},
      {"four tracks, refused", 4, 0, odometry::LossCause::VISUAL_UPDATES_FAILED},
      {"no tracks in two frames of three", 0, 3, odometry::LossCause::TOO_FEW_TRACKS},
      {"no tracks in every second frame", 0, 2, odometry::LossCause::VISUAL_UPDATES_FAILED},
  };
  for (const Case &c : cases) {
    build();
    frames(9, true);
    int lostAfter = 0;
    for (int i = 1; i <= 60 && monitor->stateName() != "LOST"; ++i) {
      const bool refused = c.refusedEveryN > 0 && i % c.refusedEveryN == 0;
      monitor->update(false, 0, refused ? 10 : c.attempts, t, evidence);
      t += 1.0 / 32;
      lostAfter = i;
    }
    EXPECT_EQ(lostAfter, 58) << c.what;
    EXPECT_EQ(monitor->lossAtLastUpdate(), c.cause) << c.what;
  }
}

// Every second frame updated: 15 updates per second, windows of 30 and 4 frames.
TEST_F(TrackingStatusMonitorTest, WindowsCountVisualUpdateFrames) {
  parameters.odometry.visualUpdateForEveryNFrame = 2;
  build();
  frames(3, true);
  EXPECT_EQ(monitor->stateName(), "INIT");
  frames(1, true);
  EXPECT_EQ(monitor->stateName(), "");
}

TEST_F(TrackingStatusMonitorTest, RefusesSettingsWithoutASoundWindowLength) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  enum class Outcome { BUILT, INVALID, TOO_LONG };
  struct Case {
    const char *what;
    float failSeconds;
    float recoverSeconds;
    double targetFps;
    int everyNthFrame;
    Outcome outcome;
  };
  const Case cases[] = {
      {"defaults", 2.0f, 0.3f, 30.0, 1, Outcome::BUILT},
      {"one-frame window", 2.0f, 0.034f, 30.0, 1, Outcome::BUILT},
      {"window below one frame", 2.0f, 0.03f, 30.0, 1, Outcome::INVALID},
      {"no frame rate", 2.0f, 0.3f, 0.0, 1, Outcome::INVALID},
      {"division by zero frames", 2.0f, 0.3f, 30.0, 0, Outcome::INVALID},
      {"window not a number", NaN, 0.3f, 30.0, 1, Outcome::INVALID},
      {"frame rate not a number", 2.0f, 0.3f, std::nan(""), 1, Outcome::INVALID},
      {"between -1 and 0", -0.02f, 0.3f, 30.0, 1, Outcome::INVALID},
      {"negative", -1.0f, 0.3f, 30.0, 1, Outcome::TOO_LONG},
      {"negative frame step", 2.0f, 0.3f, 30.0, -1, Outcome::TOO_LONG},
      {"infinite", INF, 0.3f, 30.0, 1, Outcome::TOO_LONG},
      {"beyond a vector", 2.0f, 0.3f, 1e30, 1, Outcome::TOO_LONG},
  };
  for (const Case &c : cases) {
    parameters.odometry.trackingStatusFailWindowSeconds = c.failSeconds;
    parameters.odometry.trackingStatusRecoverWindowSeconds = c.recoverSeconds;
    parameters.tracker.targetFps = c.targetFps;
    parameters.odometry.visualUpdateForEveryNFrame = c.everyNthFrame;
    switch (c.outcome) {
      case Outcome::BUILT:
        EXPECT_NO_THROW(build()) << c.what;
        break;
      case Outcome::INVALID:
        EXPECT_THROW(build(), std::invalid_argument) << c.what;
        break;
      case Outcome::TOO_LONG:
        EXPECT_THROW(build(), std::length_error) << c.what;
        break;
    }
  }
}

// A window is most often emptied by a frame rate, not by its own length: the refusal names every
// setting that enters the length, in numbers as a person writes them.
TEST_F(TrackingStatusMonitorTest, AnEmptyWindowNamesTheSettingsOfItsLength) {
  const struct {
    float recoverSeconds;
    double targetFps;
    int everyNthFrame;
    const char *length;  // the message up to the window's length
    const char *window;
  } cases[] = {
      {0.01f, 30.0, 1,
       "odometry parameters trackingStatusRecoverWindowSeconds 0.01 * targetFps 30 / "
       "visualUpdateForEveryNFrame 1 = 0.3 frames",
       "trackingStatusRecoverWindowSeconds"},
      {0.3f, 0.0, 1,
       "odometry parameters trackingStatusFailWindowSeconds 2 * targetFps 0 / "
       "visualUpdateForEveryNFrame 1 = 0 frames",
       "trackingStatusFailWindowSeconds"},
      {0.3f, 5.0, 2,
       "odometry parameters trackingStatusRecoverWindowSeconds 0.3 * targetFps 5 / "
       "visualUpdateForEveryNFrame 2 = 0.75 frames",
       "trackingStatusRecoverWindowSeconds"},
  };
  for (const auto &c : cases) {
    parameters.odometry.trackingStatusRecoverWindowSeconds = c.recoverSeconds;
    parameters.tracker.targetFps = c.targetFps;
    parameters.odometry.visualUpdateForEveryNFrame = c.everyNthFrame;
    try {
      build();
      ADD_FAILURE() << "built: " << c.length;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(e.what(), std::string(c.length) +
                              " give an empty window: set targetFps to the frame rate of the "
                              "input, or lower visualUpdateForEveryNFrame or lengthen " +
                              c.window + ", so that the window holds one frame at least");
    }
  }
}

}  // namespace
