#include "odometry/backend/diagnostics/init_runaway_check.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/scenario_run.hpp"

// The verdict that an estimate ran away while its filter never left INIT: on velocity
// uncertainties made to order, and through the whole odometry, which starts such a filter again,
// on mono walks from rest and in motion.
namespace {

using odometry::InitRunawayCheck;

constexpr double UPDATE_INTERVAL = 0.05;
// Twice the tracking status's limit with the default noiseScale.
constexpr double LOST_DEVIATION = 4.0;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The filter's velocity uncertainty at a frame, and whether the status is INIT there.
struct VelocityEstimate {
  double deviation;
  bool init = true;
  // Whether the visual update took a track.
  bool updated = true;
};

// The frame, UPDATE_INTERVAL apart from 0, at which the check finds a run-away (-1: never).
int frameFound(const std::function<VelocityEstimate(int frame)> &estimateAt, int frames) {
  InitRunawayCheck check;
  int found = -1;
  for (int i = 0; i < frames; ++i) {
    const VelocityEstimate estimate = estimateAt(i);
    if (!check.addFrame(i * UPDATE_INTERVAL, estimate.init, estimate.updated, estimate.deviation,
                        LOST_DEVIATION)) {
      continue;
    }
    EXPECT_EQ(found, -1) << "found twice";
    found = i;
  }
  return found;
}

// 17 m/s (noiseInitialVel) at the first frame, 2 m/s from frame 10, and `risen` from frame 40 to
// `until`.
std::function<VelocityEstimate(int)> learntThenRisen(double risen, int until = 1000) {
  return [risen, until](int i) -> VelocityEstimate {
    if (i == 0) return {17.0};
    return {i >= 40 && i < until ? risen : 2.0};
  };
}

int framesOf(double seconds) {
  return static_cast<int>(std::lround(seconds / UPDATE_INTERVAL));
}

TEST(InitRunawayCheck, FindsAnUncertaintyBeyondTheLevelThatStaysOnceLearntOrLearningTimeIsOver) {
  const int sustained = framesOf(InitRunawayCheck::SUSTAINED_SECONDS);
  const int learning = framesOf(InitRunawayCheck::LEARNING_SECONDS);
  struct Case {
    const char *name;
    std::function<VelocityEstimate(int)> estimateAt;
    int found;  // -1: never
  };
  const Case cases[] = {
      {"learnt, then beyond", learntThenRisen(5.0), 40 + sustained},
      {"beyond as a number that is not one", learntThenRisen(NOT_A_NUMBER), 40 + sustained},
      {"beyond for a moment only", learntThenRisen(5.0, 40 + sustained), -1},
      {"never within the level", [](int) { return VelocityEstimate{17.0}; }, learning + sustained},
      {"learnt just before its learning time is over",
       [&](int i) { return VelocityEstimate{i < learning - 1 ? 17.0 : 2.0}; }, -1},
      {"never within the level, without tracks until frame 60",
       [](int i) {
         return VelocityEstimate{17.0, true, i >= 60};
       },
       60 + learning + sustained},
      {"TRACKING once",
       [](int i) {
         return VelocityEstimate{i < 40 ? 1.0 : 5.0, i != 20};
       },
       -1},
  };
  for (const Case &c : cases) EXPECT_EQ(frameFound(c.estimateAt, 200), c.found) << c.name;

  InitRunawayCheck check;
  for (int i = 0; i <= 40 + sustained; ++i) {
    check.addFrame(i * UPDATE_INTERVAL, true, true, learntThenRisen(5.0)(i).deviation,
                   LOST_DEVIATION);
  }
  EXPECT_DOUBLE_EQ(check.beyondSince(), 40 * UPDATE_INTERVAL);
}

// An estimate far from the IMU's is the other sign, a velocity far from the IMU's since a rest or
// a tilt far from the IMU's up: found once either held for SUSTAINED_SECONDS, in INIT only,
// whatever the velocity uncertainty. Each is timed on its own: one that follows the other does
// not extend it.
TEST(InitRunawayCheck, FindsAVelocityOrATiltFarFromTheImusOrTheTracksThatStays) {
  const int sustained = framesOf(InitRunawayCheck::SUSTAINED_SECONDS);
  struct Case {
    const char *name;
    std::function<bool(int)> velocityFarAt;
    std::function<bool(int)> tiltFarAt;
    std::function<bool(int)> initAt;
    int found;  // -1: never
    InitRunawayCheck::Sign sign = InitRunawayCheck::Sign::VELOCITY;
    // The velocity far from the last second's tracks; never where empty.
    std::function<bool(int)> stretchFarAt = nullptr;
  };
  const auto always = [](int) { return true; };
  const auto never = [](int) { return false; };
  const auto from20 = [](int i) { return i >= 20; };
  const auto twiceForAMoment = [sustained](int i) {
    return (i >= 20 && i < 20 + sustained) || (i > 20 + sustained);
  };
  const auto firstHalf = [sustained](int i) { return i >= 20 && i < 20 + sustained; };
  const auto secondHalf = [sustained](int i) {
    return i >= 20 + sustained / 2 && i < 20 + sustained + sustained / 2;
  };
  using Sign = InitRunawayCheck::Sign;
  const Case cases[] = {
      {"velocity far from frame 20", from20, never, always, 20 + sustained},
      {"tilt far from frame 20", never, from20, always, 20 + sustained, Sign::TILT},
      {"velocity far for a moment only, twice", twiceForAMoment, never, always, 21 + 2 * sustained},
      {"tilt far for a moment only, twice", never, twiceForAMoment, always, 21 + 2 * sustained,
       Sign::TILT},
      {"velocity far, then the tilt, each for a moment", firstHalf, secondHalf, always, -1},
      {"never far", never, never, always, -1},
      {"far after TRACKING", from20, from20, [](int i) { return i < 10; }, -1},
      {"velocity far from the tracks' from frame 20", never, never, always, 20 + sustained,
       Sign::STRETCH, from20},
      {"velocity far from the tracks' for a moment only, twice", never, never, always,
       21 + 2 * sustained, Sign::STRETCH, twiceForAMoment},
  };
  for (const Case &c : cases) {
    InitRunawayCheck check;
    int found = -1;
    for (int i = 0; i < 200; ++i) {
      // The uncertainty learnt and within the level throughout.
      if (check.addFrame(i * UPDATE_INTERVAL, c.initAt(i), true, 1.0, LOST_DEVIATION,
                         c.velocityFarAt(i), c.tiltFarAt(i), c.stretchFarAt && c.stretchFarAt(i))) {
        EXPECT_EQ(found, -1) << c.name << ": found twice";
        found = i;
      }
    }
    EXPECT_EQ(found, c.found) << c.name;
    if (found < 0) continue;
    EXPECT_EQ(check.foundBy(), c.sign) << c.name;
    EXPECT_DOUBLE_EQ(check.beyondSince(), (found - sustained) * UPDATE_INTERVAL) << c.name;
  }
}

// The demonstration's walk from its rest, as mono features: in these draws (IMU, rngSeed and
// ransacRngSeed) the estimate runs away in INIT within a second or two of the rest, far from the
// IMU's velocity since the rest with a certain velocity, and such an estimate does not enter
// TRACKING (draws 26 and 32 did at 3.3 m RMS judged by speed alone, 31 at 2.3 m by the speed
// less twice its uncertainty). Found so, the odometry starts again in motion, from the IMU's
// motion since the rest, and tracks (0.07 to 0.19 m RMS; started with no velocity instead, its
// tilt from the reading at the restart, 0.16 to 0.39 m). One test per draw: under the sanitizers
// each takes half a minute.
class MonoWalkRanAwayAtOnce : public testing::TestWithParam<int> {};

TEST_P(MonoWalkRanAwayAtOnce, StartsAgainAndTracks) {
  const int draw = GetParam();
  simulation::ScenarioSettings settings;
  settings.duration = 6.0;
  settings.frameRate = 20.0;
  settings.trajectory = simulation::TrajectorySettings::walking();
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade(draw);
  settings.rig.cameraCount = 2;
  settings.rig.width = 640;
  settings.rig.height = 400;
  backendtest::ScenarioRun run(settings, backendtest::SimInput::MONO_FEATURES,
                               [draw](Parameters &p) {
                                 p.odometry.rngSeed = draw;
                                 p.tracker.ransacRngSeed = draw;
                               });
  testing::internal::CaptureStderr();
  run.runInOrder();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("ran away in INIT at "), std::string::npos) << written;
  // Far from the IMU's velocity since the rest, or from the last second's, whichever held first.
  EXPECT_NE(written.find("its velocity has been far from what the "), std::string::npos) << written;
  const backendtest::ReportedPose *first = nullptr;
  for (const backendtest::ReportedPose &pose : run.poses) {
    if (pose.status == static_cast<int>(quilvane::TrackingStatus::TRACKING)) {
      first = &pose;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_LT(first->time, 5.0);
  EXPECT_LT(run.accuracy().rms, 0.2);
}

INSTANTIATE_TEST_SUITE_P(InitRunawayCheckOnTheRig, MonoWalkRanAwayAtOnce,
                         testing::Values(10, 14, 15, 25, 26, 31, 32));

// The demonstration's walk given from 3 s on, in motion, as mono features, with gravity set 10 %
// high: the estimate runs away in INIT, which is told within 2 s, and the odometry starts again
// there; without resetOnFailedTracking it stays in INIT.
TEST(InitRunawayCheckOnTheRig, AMonoStartInMotionWithGravityOffStartsAgain) {
  constexpr double START = 3.0;
  simulation::ScenarioSettings settings;
  settings.duration = START + 2.5;
  settings.frameRate = 20.0;
  settings.trajectory = simulation::TrajectorySettings::walking();
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = 2;
  settings.rig.width = 640;
  settings.rig.height = 400;
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "resetOnFailedTracking" : "without resetOnFailedTracking");
    backendtest::ScenarioRun run(settings, backendtest::SimInput::MONO_FEATURES,
                                 [restart](Parameters &p) {
                                   p.odometry.gravity *= 1.1;
                                   p.odometry.outputBeforeInit = true;
                                   p.odometry.resetOnFailedTracking = restart;
                                 });
    const auto frameOf = [&](int frame) { return run.frameInput(frame); };
    testing::internal::CaptureStderr();
    run.runInOrder(frameOf, [&](const simulation::ScenarioEvent &event) {
      return event.time >= START && event.time < START + 0.5;
    });
    const odometry::OdometryBackend *first = run.driver->getBackend();
    run.runInOrder(
        frameOf, [&](const simulation::ScenarioEvent &event) { return event.time >= START + 0.5; });
    const std::string written = testing::internal::GetCapturedStderr();
    const std::string line = "Quilvane WARN: the estimate ran away in INIT at ";
    const std::size_t at = written.find(line);
    ASSERT_NE(at, std::string::npos) << written;
    const std::string ending =
        restart ? "; the odometry starts again\n" : "; the odometry does not leave INIT so\n";
    EXPECT_EQ(written.substr(written.find('\n', at) - ending.size() + 1, ending.size()), ending);
    EXPECT_EQ(run.driver->getBackend() != first, restart);
    if (restart) continue;
    ASSERT_FALSE(run.poses.empty());
    for (const backendtest::ReportedPose &pose : run.poses) {
      EXPECT_EQ(pose.status, static_cast<int>(quilvane::TrackingStatus::INIT)) << pose.time;
    }
  }
}

// The walk of the defaults as mono features at 10 Hz, moving from its first sample: no rest to
// judge its velocity against, and its first visual updates turn the filter's tilt 46 degrees off
// gravity by 2 s while it runs to 23 m/s. Found by the tilt, it starts again and tracks (without
// the sign it stayed INIT until 17 s).
TEST(InitRunawayCheckOnTheRig, AMonoWalkInMotionWhoseTiltRanAwayStartsAgainAndTracks) {
  simulation::ScenarioSettings settings;
  settings.duration = 9.0;
  settings.frameRate = 10.0;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = 1;
  backendtest::ScenarioRun run(settings, backendtest::SimInput::MONO_FEATURES);
  testing::internal::CaptureStderr();
  run.runInOrder();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("its tilt has been far from what the IMU gives since "), std::string::npos)
      << written;
  int tracking = 0;
  for (const backendtest::ReportedPose &pose : run.poses) {
    if (pose.status != static_cast<int>(quilvane::TrackingStatus::TRACKING)) continue;
    ++tracking;
    const double trueSpeed = run.scenario.groundTruth(pose.time).velocity.norm();
    EXPECT_LT(std::abs(pose.velocity.norm() - trueSpeed), 1.0) << pose.time;
  }
  EXPECT_GT(tracking, 10);
}

}  // namespace
