#include "odometry/backend/diagnostics/clock_offset_check.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/sanitizer.hpp"
#include "tracker/tracker.hpp"

// The warning of a camera clock off the IMU's, through the whole odometry on the synthetic
// world: a hand-held mono camera turning fast whose frames are 60 ms late (or early), the docs'
// stereo walk with frames 30 ms late, and a mono walk at 30 Hz with frames 60 ms late or 145 ms
// early, are warned about within a few seconds with the offset and the setting that gives it,
// and that setting brings the run back; the same rigs with their frames on time say nothing.
namespace clockchecktest {

using backendtest::ScenarioRun;
using backendtest::SimInput;

const char *const WARNING = "Quilvane WARN: frame times are ";
const char *const SETTING = "set imuToCameraShiftSeconds to ";

enum class Motion { FAST_HAND_HELD, WALK };

simulation::ScenarioSettings settingsOf(Motion motion, SimInput input, double seconds,
                                        double frameRate = 20.0) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = frameRate;
  settings.imu = simulation::ImuSettings::consumerGrade();
  settings.rig.cameraCount = backendtest::isStereo(input) ? 2 : 1;
  settings.rig.width = 640;
  settings.rig.height = 400;
  if (motion == Motion::FAST_HAND_HELD) {
    // A camera held 0.9 m from a target on the wall that it sweeps to and fro, turning at up to
    // 120 degrees per second, with about 140 features in view.
    settings.trajectory = simulation::TrajectorySettings::handHeldOrbit();
    settings.trajectory.rotationScale = 2.0;
    settings.trajectory.orbitRadius = 0.9;
    settings.world.landmarkCount = 20000;
  }
  settings.trajectory.stationaryDuration = 0.5;
  if (input == SimInput::STEREO_IMAGES || input == SimInput::MONO_IMAGES) {
    settings.world.landmarkCount = 0;
  }
  return settings;
}

struct Outcome {
  std::string written;
  backendtest::Accuracy accuracy;
};

Outcome runOf(Motion motion, SimInput input, double seconds, double clockOffset, double setting,
              double frameRate = 20.0) {
  ScenarioRun run(settingsOf(motion, input, seconds, frameRate), input,
                  [setting](Parameters &p) { p.odometry.imuToCameraShiftSeconds = setting; });
  run.cameraClockOffset = clockOffset;
  testing::internal::CaptureStderr();
  run.runInOrder();
  return {testing::internal::GetCapturedStderr(), run.accuracy()};
}

// The setting that the warning gives; NaN without one.
double settingIn(const std::string &written) {
  const std::size_t at = written.find(SETTING);
  if (at == std::string::npos) return NAN;
  return std::strtod(written.c_str() + at + std::string(SETTING).size(), nullptr);
}

int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct ClockCase {
  const char *name;
  Motion motion;
  SimInput input;
  double clockOffset;  // s, camera time minus IMU time
  // Runs until the warning (at about 4.5 s on the hand-held camera, whose turning starts at 0.5 s
  // and reaches full speed at 2.5 s; at 5.6 s on the stereo walk, at about 10 s on the mono one)
  // and a little after.
  double seconds;
  double frameRate = 20.0;
  // How far the setting given may be off: 5 ms from a mono walk's tracks.
  double tolerance = 0.0025;
};

std::ostream &operator<<(std::ostream &out, const ClockCase &c) {
  return out << c.name;
}

class ClockOffsetOnTheRig : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockOffsetOnTheRig, WarnsWithTheSettingThatGivesTheOffset) {
  const ClockCase &c = GetParam();
  const bool images = c.input == SimInput::STEREO_IMAGES || c.input == SimInput::MONO_IMAGES;
  if (testsupport::SANITIZED_BUILD && images) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  const std::string written =
      runOf(c.motion, c.input, c.seconds, c.clockOffset, 0.0, c.frameRate).written;
  if (c.clockOffset == 0.0) {
    EXPECT_EQ(occurrences(written, WARNING), 0) << written;
    return;
  }
  EXPECT_EQ(occurrences(written, WARNING), 1) << written;
  EXPECT_NEAR(settingIn(written), c.clockOffset, c.tolerance) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, ClockOffsetOnTheRig,
    testing::Values(ClockCase{"FastHandHeldMonoFramesLate", Motion::FAST_HAND_HELD,
                              SimInput::MONO_FEATURES, 0.06, 5.0},
                    ClockCase{"FastHandHeldMonoFramesEarly", Motion::FAST_HAND_HELD,
                              SimInput::MONO_FEATURES, -0.06, 4.8},
                    ClockCase{"FastHandHeldMonoOnTime", Motion::FAST_HAND_HELD,
                              SimInput::MONO_FEATURES, 0.0, 6.0},
                    ClockCase{"FastHandHeldStereoFramesLate", Motion::FAST_HAND_HELD,
                              SimInput::STEREO_FEATURES, 0.06, 4.5},
                    ClockCase{"WalkStereoImagesFramesLate", Motion::WALK, SimInput::STEREO_IMAGES,
                              0.03, 6.0},
                    // A mono walk hardly rolls: its tracks over frames tell the offset.
                    ClockCase{"WalkMonoFeaturesFramesLate", Motion::WALK, SimInput::MONO_FEATURES,
                              0.06, 11.0, 30.0, 0.005},
                    ClockCase{"WalkMonoFeaturesFramesEarly", Motion::WALK, SimInput::MONO_FEATURES,
                              -0.145, 11.0, 30.0, 0.005},
                    ClockCase{"WalkMonoFeaturesOnTime", Motion::WALK, SimInput::MONO_FEATURES, 0.0,
                              20.0, 30.0}),
    [](const testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

// The check alone, on a rig whose turns are known in closed form: it turns about each axis by
// a sine (rad/s), its gyroscope sampled at 200 Hz, and the pose fits of a camera at 20 Hz show
// exactly the turns of the images, which the camera's clock stamps `clockOffset` late. The
// frames are placed with imuToCameraShiftSeconds `configured` and the filter's estimate
// `filterShift` on top. Returns what the check wrote in `seconds`.
std::string checkOnKnownTurns(double clockOffset, double configured, double filterShift,
                              double seconds = 8.0) {
  const auto turnBetween = [](double from, double to) {
    const Eigen::Vector3d amplitude(0.8, 0.6, 0.5), frequency(2.1, 3.7, 1.3), phase(0.0, 0.5, 2.0);
    Eigen::Vector3d turn;
    for (int axis = 0; axis < 3; ++axis) {
      turn(axis) = amplitude(axis) / frequency(axis) *
                   (std::cos(frequency(axis) * from + phase(axis)) -
                    std::cos(frequency(axis) * to + phase(axis)));
    }
    return turn;
  };
  constexpr double IMU_RATE = 200.0, FRAME_INTERVAL = 0.05;
  odometry::GyroscopeTurn gyroscope;
  odometry::ClockOffsetCheck check(configured, Eigen::Matrix3d::Identity());
  tracker::TrackerOutput output;
  output.dt = FRAME_INTERVAL;
  output.poseRotation.inliers = 100;
  testing::internal::CaptureStderr();
  for (int k = 0; k <= int(seconds * IMU_RATE); ++k) {
    const double t = k / IMU_RATE;
    // The rate at t, as the derivative of the turn.
    gyroscope.addSample(t, turnBetween(t - 1e-6, t + 1e-6) / 2e-6);
    check.update(gyroscope);
    if (k < 40 || k % int(IMU_RATE * FRAME_INTERVAL) != 0) continue;
    // The frame stamped t on the camera's clock shows the rig at IMU time t - clockOffset; the
    // camera's axes are the IMU's.
    const double shown = t - clockOffset;
    const Eigen::Vector3d turn = turnBetween(shown - FRAME_INTERVAL, shown);
    const Eigen::Matrix3d cameraTurn =
        Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        output.poseRotation.previousToCurrent(r, c) = float(cameraTurn(c, r));
    }
    check.addFrame(t - configured - filterShift, filterShift, output);
  }
  return testing::internal::GetCapturedStderr();
}

// The warning comes where the turns show the frames more than 20 ms from where they are placed,
// with the setting that places them right, and not within that: offsets between the points of
// the estimator's grid, on either side of the bound, with and without a setting and a filter's
// estimate that take up part of the offset. Where the setting is right and the filter's estimate
// moves the frames, the warning names the estimate.
TEST(ClockOffsetCheck, WarnsBeyondTheHeldOffsetWithTheSettingThatGivesIt) {
  struct Case {
    double clockOffset, configured, filterShift;
    const char *setting;  // null: no warning
  } cases[] = {
      {0.016, 0.0, 0.0, nullptr},   {-0.017, 0.0, 0.0, nullptr},  {0.024, 0.0, 0.0, "0.024"},
      {-0.026, 0.0, 0.0, "-0.026"}, {0.063, 0.04, 0.0, "0.063"},  {0.063, 0.05, 0.0, nullptr},
      {0.047, 0.0, 0.03, nullptr},  {0.034, 0.0, 0.009, "0.034"}, {0.0, 0.0, -0.017, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.clockOffset << " s late, " << c.configured
                                    << " s set, the filter's estimate " << c.filterShift << " s");
    const std::string written = checkOnKnownTurns(c.clockOffset, c.configured, c.filterShift);
    if (!c.setting) {
      EXPECT_EQ(written, "");
      continue;
    }
    EXPECT_EQ(occurrences(written, WARNING), 1) << written;
    EXPECT_NE(written.find(SETTING + std::string(c.setting) + "\n"), std::string::npos) << written;
  }
  // The setting is right; the filter's estimate moved the frames by 27 ms.
  const std::string strayed = checkOnKnownTurns(0.04, 0.04, -0.027);
  EXPECT_EQ(occurrences(strayed, WARNING), 1) << strayed;
  EXPECT_NE(strayed.find("the filter's estimate moves them by -0.027 s"), std::string::npos)
      << strayed;
}

// The fast hand-held mono camera with its frames 60 ms late runs away, or never starts tracking;
// with the setting that the warning gives it tracks within 1.2 times its error without the offset.
TEST(ClockOffsetCheck, TheSettingGivenBringsTheRunBack) {
  const double seconds = 8.0;
  const Outcome late = runOf(Motion::FAST_HAND_HELD, SimInput::MONO_FEATURES, seconds, 0.06, 0.0);
  const double setting = settingIn(late.written);
  ASSERT_FALSE(std::isnan(setting)) << late.written;
  const Outcome onTime = runOf(Motion::FAST_HAND_HELD, SimInput::MONO_FEATURES, seconds, 0.0, 0.0);
  const Outcome remedied =
      runOf(Motion::FAST_HAND_HELD, SimInput::MONO_FEATURES, seconds, 0.06, setting);
  // Late frames leave the odometry far off, or not tracking at all.
  EXPECT_TRUE(late.accuracy.tracked < onTime.accuracy.tracked / 2 ||
              late.accuracy.rms > 10.0 * onTime.accuracy.rms)
      << late.accuracy.tracked << " outputs tracked, " << late.accuracy.rms << " m";
  EXPECT_LT(remedied.accuracy.rms, 1.2 * onTime.accuracy.rms);
  EXPECT_EQ(occurrences(remedied.written, WARNING), 0) << remedied.written;
}

}  // namespace clockchecktest
