#include "odometry/backend/diagnostics/init_runaway_check.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/scenario_run.hpp"

// The warning of an estimate that ran away while the odometry never left INIT: its verdicts on
// velocity uncertainties made to order, and a mono walk started in motion with gravity set 10 %
// high, through the whole odometry.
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
};

// What the check writes over frames UPDATE_INTERVAL apart, and after which frame (-1: never); a
// new filter starts before frame `restartAt`.
struct WrittenWarning {
  std::string text;
  int frame = -1;
};

WrittenWarning checkEstimates(const std::function<VelocityEstimate(int frame)> &estimateAt, int frames,
              const Parameters &parameters = Parameters(), int restartAt = -1) {
  InitRunawayCheck check(parameters);
  check.filterStarted();
  WrittenWarning written;
  for (int i = 0; i < frames; ++i) {
    if (i == restartAt) check.filterStarted();
    const VelocityEstimate estimate = estimateAt(i);
    testing::internal::CaptureStderr();
    check.addFrame(i * UPDATE_INTERVAL, estimate.init, estimate.deviation, LOST_DEVIATION, 42.0);
    const std::string text = testing::internal::GetCapturedStderr();
    if (text.empty()) continue;
    EXPECT_EQ(written.frame, -1) << "written twice";
    written = {text, i};
  }
  return written;
}

// 17 m/s (noiseInitialVel) at the first frame, 2 m/s from frame 10, and `risen` from frame 40 on.
std::function<VelocityEstimate(int)> learntThenRisen(double risen, int until = 1000) {
  return [risen, until](int i) -> VelocityEstimate {
    if (i == 0) return {17.0};
    return {i >= 40 && i < until ? risen : 2.0};
  };
}

TEST(InitRunawayCheck, WarnsOnceWhereTheVelocityUncertaintyRisesBeyondTheLevelAndStays) {
  const int sustainedFrames = int(std::lround(InitRunawayCheck::SUSTAINED_SECONDS / UPDATE_INTERVAL));
  Parameters restarting;
  restarting.odometry.resetUntilInitSucceeds = true;
  struct Case {
    const char *name;
    std::function<VelocityEstimate(int)> estimateAt;
    Parameters parameters;
    int restartAt;
    int writtenAfter;  // -1: never
  };
  const Case cases[] = {
      {"learnt, then beyond", learntThenRisen(5.0), Parameters(), -1, 40 + sustainedFrames},
      {"beyond as a number that is not one", learntThenRisen(NOT_A_NUMBER), Parameters(), -1,
       40 + sustainedFrames},
      {"beyond for a moment only", learntThenRisen(5.0, 40 + sustainedFrames), Parameters(), -1,
       -1},
      {"never within the level", [](int) { return VelocityEstimate{17.0}; }, Parameters(), -1, -1},
      {"TRACKING once", [](int i) { return VelocityEstimate{i < 40 ? 1.0 : 5.0, i != 20}; }, Parameters(),
       -1, -1},
      {"restarted while in INIT", learntThenRisen(5.0), restarting, -1, -1},
      {"a filter started anew, beyond from its start",
       [](int i) { return VelocityEstimate{i == 0 ? 17.0 : i < 30 ? 2.0 : 5.0}; }, Parameters(),
       30, -1},
  };
  for (const Case &c : cases) {
    const WrittenWarning written = checkEstimates(c.estimateAt, 200, c.parameters, c.restartAt);
    EXPECT_EQ(written.frame, c.writtenAfter) << c.name << ": " << written.text;
  }
  // A filter started anew on frame 30 gets 17 m/s there.
  EXPECT_EQ(checkEstimates(
                [](int i) {
                  return VelocityEstimate{i == 30 ? 17.0 : i < 40 ? 2.0 : 5.0};
                },
                200, Parameters(), 30)
                .frame,
            40 + sustainedFrames);

  EXPECT_EQ(checkEstimates(learntThenRisen(5.0), 200).text,
            "Quilvane WARN: the estimate ran away in INIT at 3.000 s: its velocity uncertainty has "
            "been above 4.0 m/s since 2.000 s (5.0 m/s now), at an estimated speed of 42.0 m/s, "
            "and the odometry does not leave INIT so. Set resetUntilInitSucceeds: true, which "
            "restarts the odometry while it stays in INIT\n");
}

// The demonstration's walk given from 3 s on, in motion, as mono features, with gravity set 10 %
// high: the odometry never leaves INIT and its hidden estimate runs away, which the line tells
// within 2 s; with resetUntilInitSucceeds nothing is told.
TEST(InitRunawayCheckOnTheRig, TellsAMonoStartInMotionWithGravityOff) {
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
  for (const bool restart : {false, true}) {
    backendtest::ScenarioRun run(settings, backendtest::SimInput::MONO_FEATURES,
                                 [restart](Parameters &p) {
                                   p.odometry.gravity *= 1.1;
                                   p.odometry.outputBeforeInit = true;
                                   p.odometry.resetUntilInitSucceeds = restart;
                                 });
    testing::internal::CaptureStderr();
    run.runInOrder([&](int frame) { return run.frameInput(frame); },
                   [&](const simulation::ScenarioEvent &event) { return event.time >= START; });
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("Quilvane WARN: the estimate ran away in INIT at ") != std::string::npos,
              !restart)
        << written;
    if (restart) continue;
    ASSERT_FALSE(run.poses.empty());
    for (const backendtest::ReportedPose &pose : run.poses) {
      EXPECT_EQ(pose.status, static_cast<int>(quilvane::TrackingStatus::INIT)) << pose.time;
    }
  }
}

}  // namespace
