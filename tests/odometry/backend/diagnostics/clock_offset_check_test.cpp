#include "odometry/backend/diagnostics/clock_offset_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/sanitizer.hpp"
#include "support/sine_turns.hpp"
#include "tracker/ransac/two_point_rotation_ransac.hpp"
#include "tracker/tracker.hpp"

// The warning of a camera clock off the IMU's, through the whole odometry on the synthetic
// world: a hand-held mono camera turning fast whose frames are 60 ms late (or early), the same
// stereo without the filter's estimate of the shift, the docs' stereo walk with frames 30 ms
// late, and a mono walk (images) with frames 145 ms early, are warned about within 11 s (three
// windows of 1.5 s back to back that agree) with the offset and the setting that gives it, and
// that setting brings the run back; the same rigs with their frames on time say nothing.
namespace clockchecktest {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using odometry::ClockOffsetCheck;
using odometry::ClockOffsetEstimator;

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
              double frameRate = 20.0, bool estimateShift = true) {
  ScenarioRun run(settingsOf(motion, input, seconds, frameRate), input, [&](Parameters &p) {
    p.odometry.imuToCameraShiftSeconds = setting;
    p.odometry.estimateImuCameraTimeShift = estimateShift;
  });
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

// That the check wrote nothing where `setting` is null, else one warning whose setting lies
// within `tolerance` of it.
constexpr double EXACTLY = 1e-9;
void expectVerdict(const std::string &written, const char *setting, double tolerance) {
  if (!setting) {
    EXPECT_EQ(written, "");
    return;
  }
  EXPECT_EQ(occurrences(written, WARNING), 1) << written;
  EXPECT_NEAR(settingIn(written), std::atof(setting), tolerance) << written;
}

struct ClockCase {
  const char *name;
  Motion motion;
  SimInput input;
  double clockOffset;  // s, camera time minus IMU time
  // Runs until the warning, which comes once three windows of 1.5 s back to back agree (at 5 to
  // 10 s), and a little after; on time, as long as the whole walk.
  double seconds;
  double frameRate = 20.0;
  // How far the setting given may be off: 5 ms from a mono walk's tracks.
  double tolerance = 0.0025;
  // The filter's estimate of the shift: a stereo rig turning fast takes up 57 of 60 ms by itself
  // within 15 s, and its frames are then placed within the offset the check holds.
  bool estimateShift = true;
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
      runOf(c.motion, c.input, c.seconds, c.clockOffset, 0.0, c.frameRate, c.estimateShift).written;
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
                              SimInput::MONO_FEATURES, 0.06, 9.0},
                    // Its estimate runs away in INIT after a loss, far beyond the IMU's speed, and
                    // starts again at 8.1 s: the new tracks tell the offset a second later.
                    ClockCase{"FastHandHeldMonoFramesEarly", Motion::FAST_HAND_HELD,
                              SimInput::MONO_FEATURES, -0.06, 11.0},
                    ClockCase{"FastHandHeldMonoOnTime", Motion::FAST_HAND_HELD,
                              SimInput::MONO_FEATURES, 0.0, 21.0},
                    ClockCase{"FastHandHeldStereoFramesLate", Motion::FAST_HAND_HELD,
                              SimInput::STEREO_FEATURES, 0.06, 9.0, 20.0, 0.0025, false},
                    ClockCase{"WalkStereoImagesFramesLate", Motion::WALK, SimInput::STEREO_IMAGES,
                              0.03, 11.0},
                    // Stereo images early by 30 or 145 ms: told by the windows of 3 s, all four
                    // of which agree by 7.5 s.
                    ClockCase{"WalkStereoImagesFramesEarly", Motion::WALK, SimInput::STEREO_IMAGES,
                              -0.03, 8.5},
                    ClockCase{"WalkStereoImagesFramesFarEarly", Motion::WALK,
                              SimInput::STEREO_IMAGES, -0.145, 8.5},
                    // A mono walk hardly rolls: its tracks over frames tell the offset (those of
                    // the images; pre-tracked features at 0.5 px do not tell it decisively).
                    ClockCase{"WalkMonoImagesFramesEarly", Motion::WALK, SimInput::MONO_IMAGES,
                              -0.145, 9.0, 20.0, 0.005},
                    ClockCase{"WalkMonoFeaturesOnTime", Motion::WALK, SimInput::MONO_FEATURES, 0.0,
                              21.0, 30.0}),
    [](const testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

// The check alone, on a rig whose turns are known in closed form: it turns about each axis by
// a sine (rad/s), its gyroscope sampled at 200 Hz, and the pose fits of a camera at 20 Hz show
// exactly the turns of the images, which the camera's clock stamps `clockOffset` late (from
// `changeAt` on, `laterOffset` late; growing by `drift` every second). The frames are placed
// with imuToCameraShiftSeconds `configured` and the filter's estimate `filterShift` on top. The
// check gathers the turns in spans of half a second from the first frame, at 0.2 s: its first
// window of 1.5 s ends at 1.75 s, and three windows back to back at 4.75 s.
struct KnownTurns {
  double clockOffset = 0.0;
  double changeAt = INFINITY;
  double laterOffset = 0.0;
  double drift = 0.0;
  // No frames are given from `pauseFrom` up to `pauseTo`.
  double pauseFrom = INFINITY, pauseTo = INFINITY;
  double configured = 0.0;
  double filterShift = 0.0;
  double seconds = 5.5;
  // Set by written(): from when the check said that the turns show the frames off.
  mutable double offsetShownFrom = INFINITY;

  // What the check wrote.
  std::string written() const {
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
      gyroscope.addSample(t, testsupport::sineTurnBetween(t - 1e-6, t + 1e-6) / 2e-6);
      check.update(gyroscope);
      if (check.showsOffset()) offsetShownFrom = std::min(offsetShownFrom, t);
      if (k < 40 || k % int(IMU_RATE * FRAME_INTERVAL) != 0) continue;
      if (t >= pauseFrom && t < pauseTo) continue;
      // The frame stamped t on the camera's clock shows the rig at IMU time t - offset; the
      // camera's axes are the IMU's.
      const double shown = t - (t < changeAt ? clockOffset : laterOffset) - drift * t;
      const Eigen::Vector3d turn = testsupport::sineTurnBetween(shown - FRAME_INTERVAL, shown);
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
};

// The warning comes where the turns show the frames more than 15 ms from where they are placed,
// with the setting that places them right, and not within that: offsets between the points of
// the estimator's grid, on either side of the bound, with and without a setting and a filter's
// estimate that take up part of the offset. Where the setting is right and the filter's estimate
// moves the frames, the warning names the estimate.
TEST(ClockOffsetCheck, WarnsBeyondTheHeldOffsetWithTheSettingThatGivesIt) {
  struct Case {
    double clockOffset, configured, filterShift;
    const char *setting;  // null: no warning
  } cases[] = {
      {0.012, 0.0, 0.0, nullptr},   {-0.013, 0.0, 0.0, nullptr},  {0.018, 0.0, 0.0, "0.018"},
      {-0.021, 0.0, 0.0, "-0.021"}, {0.063, 0.04, 0.0, "0.063"},  {0.063, 0.05, 0.0, nullptr},
      {0.047, 0.0, 0.035, nullptr}, {0.034, 0.0, 0.009, "0.034"}, {0.0, 0.0, -0.012, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.clockOffset << " s late, " << c.configured
                                    << " s set, the filter's estimate " << c.filterShift << " s");
    KnownTurns rig;
    rig.clockOffset = c.clockOffset;
    rig.configured = c.configured;
    rig.filterShift = c.filterShift;
    expectVerdict(rig.written(), c.setting, EXACTLY);
  }
  // The setting is right, or within the held offset (8 ms off); the filter's estimate moved the
  // frames by 27 or 20 ms.
  const struct {
    double clockOffset, configured, filterShift;
    const char *named;
  } strays[] = {{0.04, 0.04, -0.027, "the filter's estimate moves them by -0.027 s"},
                {0.048, 0.04, -0.02, "the filter's estimate moves them by -0.020 s"}};
  for (const auto &stray : strays) {
    KnownTurns rig;
    rig.clockOffset = stray.clockOffset;
    rig.configured = stray.configured;
    rig.filterShift = stray.filterShift;
    const std::string written = rig.written();
    EXPECT_EQ(occurrences(written, WARNING), 1) << written;
    EXPECT_NE(written.find(stray.named), std::string::npos) << written;
  }
}

// An offset counts where three of the four windows that end 1.5 s apart show it and agree on it
// to 10 ms: not from two windows, nor from a clock that drifts by 10 ms a second (15 ms between
// windows); a pause of the frames does not hold it back, and the windows from before a change
// of the offset, or across it, hold it back until they are past but do not move the value
// given.
TEST(ClockOffsetCheck, WarnsWhereThreeWindowsAgree) {
  struct Case {
    const char *name;
    double clockOffset, changeAt, laterOffset, drift, pauseFrom, pauseTo, seconds;
    const char *setting;  // null: no warning
  } cases[] = {
      {"the same offset in three windows", 0.06, INFINITY, 0.0, 0.0, INFINITY, INFINITY, 5.5,
       "0.060"},
      {"in two only", 0.06, INFINITY, 0.0, 0.0, INFINITY, INFINITY, 4.5, nullptr},
      {"a drifting clock", 0.08, INFINITY, 0.0, -0.01, INFINITY, INFINITY, 12.0, nullptr},
      {"a pause of the frames", 0.06, INFINITY, 0.0, 0.0, 2.0, 5.0, 9.0, "0.060"},
      {"after a change, while the windows before it are judged", 0.12, 2.5, 0.06, 0.0, INFINITY,
       INFINITY, 8.5, nullptr},
      {"after a change, once the windows before it are past", 0.12, 2.5, 0.06, 0.0, INFINITY,
       INFINITY, 9.5, "0.060"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KnownTurns rig;
    rig.clockOffset = c.clockOffset;
    rig.changeAt = c.changeAt;
    rig.laterOffset = c.laterOffset;
    rig.drift = c.drift;
    rig.pauseFrom = c.pauseFrom;
    rig.pauseTo = c.pauseTo;
    rig.seconds = c.seconds;
    expectVerdict(rig.written(), c.setting, EXACTLY);
  }
}

// The turns show the frames off from the first window that shows an offset beyond the one held
// (at 1.75 s), three seconds before the warning, so that the filter's estimate of the shift gets
// no line of its own meanwhile; not where the offset is held, nor on time.
TEST(ClockOffsetCheck, ShowsAnOffsetFromTheFirstWindowThatShowsIt) {
  for (const double clockOffset : {0.0, 0.012, 0.06}) {
    SCOPED_TRACE(testing::Message() << clockOffset << " s late");
    KnownTurns rig;
    rig.clockOffset = clockOffset;
    rig.seconds = 3.0;
    EXPECT_EQ(rig.written(), "");
    if (clockOffset < ClockOffsetCheck::LARGEST_HELD_OFFSET) {
      EXPECT_EQ(rig.offsetShownFrom, INFINITY);
    } else {
      EXPECT_NEAR(rig.offsetShownFrom, 1.75 + ClockOffsetEstimator::GRID_REACH, 0.06);
    }
  }
}

// The fast hand-held mono camera with its frames 60 ms late runs away, or never starts tracking;
// with the setting that the warning gives it tracks within 1.2 times its error without the offset.
TEST(ClockOffsetCheck, TheSettingGivenBringsTheRunBack) {
  const double seconds = 9.0;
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

namespace clockchecktest {

// A mono camera on a walk, as the check sees it: the rig sways sideways and up and down while
// it yaws, pitches and rolls by sums of sines (IMU to world: Rz(yaw) Ry(pitch) Rx(roll)), among
// points 2 to 8 m ahead, its gyroscope at 200 Hz; the camera looks along the IMU's x axis at
// `frameRate`, and its frames are stamped `clockOffset` late. Each frame gives the rays of every
// point with a tracking noise of `pixelNoise` (a focal length of 400 px), the same for a point's
// ray in a frame whichever interval it ends or starts, and the rotation fitted to them alone; or,
// where `rollLag` is given, the true rotation of an interval that much later, whose rolls then
// show another offset than the tracks. Returns what the check wrote.
struct MonoWalk {
  double clockOffset = 0.0;
  double pixelNoise = 1.0;  // px
  // The yaw's and pitch's amplitudes times `turning`, the roll's times `rolling`.
  double turning = 1.0;
  double rolling = 0.0;
  double rollLag = NAN;  // s
  // The rotation by which the imuToCamera given is off, about the camera's x axis (rad).
  double imuToCameraError = 0.0;
  double frameRate = 20.0;  // Hz, a divisor of the gyroscope's 200 Hz
  double seconds = 8.0;

  static Eigen::Matrix3d forwardCamera() {
    Eigen::Matrix3d imuToCamera;
    imuToCamera << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    return imuToCamera;
  }
  Eigen::Matrix3d imuToWorld(double t) const {
    const double yaw = turning * (0.3 * std::sin(1.1 * t) + 0.1 * std::sin(3.1 * t));
    const double pitch = turning * 0.1 * std::sin(2.3 * t + 1.0);
    const double roll = rolling * 0.3 * std::sin(2.9 * t + 0.5);
    return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
  }
  // In IMU coordinates, by central differences.
  Eigen::Vector3d angularVelocity(double t) const {
    constexpr double STEP = 1e-5;
    const Eigen::AngleAxisd turn(imuToWorld(t - STEP).transpose() * imuToWorld(t + STEP));
    return turn.axis() * turn.angle() / (2.0 * STEP);
  }
  Eigen::Vector3d position(double t) const {
    return Eigen::Vector3d(0.0, 0.3 * std::sin(1.7 * t), 0.1 * std::sin(2.3 * t));
  }
  Eigen::Matrix3d cameraToWorld(double t) const {
    return imuToWorld(t) * forwardCamera().transpose();
  }

  std::string written() const {
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 80; ++i) {
      points.emplace_back(2.0 + 6.0 * std::abs(std::sin(0.7 * i)), 4.0 * std::sin(1.3 * i),
                          1.5 * std::cos(2.9 * i));
    }
    // The ray of point i from the camera of frame k, with its tracking noise.
    const auto ray = [&](std::size_t i, int k, double shown) {
      std::minstd_rand draw(static_cast<unsigned>(i * 100003 + k + 1));
      std::normal_distribution<double> noise(0.0, pixelNoise / 400.0);
      const Eigen::Vector3d exact =
          cameraToWorld(shown).transpose() * (points[i] - position(shown));
      // Drawn one at a time: the order of a call's arguments differs between compilers.
      const double noiseX = noise(draw);
      const double noiseY = noise(draw);
      const Eigen::Vector3d noisy = exact / exact.z() + Eigen::Vector3d(noiseX, noiseY, 0);
      const Eigen::Vector3f unit = noisy.normalized().cast<float>();
      return cv::Vec3f(unit.x(), unit.y(), unit.z());
    };
    const Eigen::Matrix3d givenImuToCamera =
        Eigen::AngleAxisd(imuToCameraError, Eigen::Vector3d::UnitX()).toRotationMatrix() *
        forwardCamera();
    constexpr double IMU_RATE = 200.0;
    const double frameInterval = 1.0 / frameRate;
    odometry::GyroscopeTurn gyroscope;
    odometry::ClockOffsetCheck check(0.0, givenImuToCamera);
    tracker::TrackerOutput output;
    output.dt = frameInterval;
    std::vector<cv::Vec3f> previousRays, currentRays;
    std::vector<std::size_t> indices(points.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    testing::internal::CaptureStderr();
    int frame = 0;
    for (int sample = 0; sample <= int(seconds * IMU_RATE); ++sample) {
      const double t = sample / IMU_RATE;
      gyroscope.addSample(t, angularVelocity(t));
      check.update(gyroscope);
      if (sample < 40 || sample % std::lround(IMU_RATE * frameInterval) != 0) continue;
      // The image of the frame stamped t was taken at IMU time t - clockOffset.
      const double shown = t - clockOffset, shownBefore = shown - frameInterval;
      output.rotationInliers.clear();
      previousRays.clear();
      currentRays.clear();
      for (std::size_t i = 0; i < points.size(); ++i) {
        output.rotationInliers.push_back(
            {ray(i, frame, shownBefore), ray(i, frame + 1, shown), int(i)});
        previousRays.push_back(output.rotationInliers.back().previous);
        currentRays.push_back(output.rotationInliers.back().current);
      }
      // The rotation-only fit, which takes the parallax of the sway for turning.
      output.rotation.previousToCurrent =
          tracker::rotationFromRays(previousRays, currentRays, indices);
      if (!std::isnan(rollLag)) {
        const Eigen::Matrix3f lagged =
            (cameraToWorld(shown + rollLag).transpose() * cameraToWorld(shownBefore + rollLag))
                .cast<float>();
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) output.rotation.previousToCurrent(r, c) = lagged(r, c);
        }
      }
      output.rotation.inliers = output.rotationInliers.size();
      check.addFrame(t, 0.0, output);
      ++frame;
    }
    return testing::internal::GetCapturedStderr();
  }
};

// The tracks of a mono walk, 0.5 to 1 px noisy, tell offsets of 30 to 100 ms (with rolls that
// show the same, or not at all), and nothing on time; nothing where imuToCamera is 11 degrees
// off, which the gyroscope's turns through it explain 18 to 42 times worse than the rotations
// fitted to them; and a rig turning at half the pace, whose tracks must be followed for half a
// second to turn the degree that tells the offset, still tells it. Rolls of its rotation fits
// that show another offset than its tracks (as the parallax of a translation can make them, or
// a real phone's camera did) agree with them that the frames are off where both show them off
// the same way, and the tracks give the offset; rolls that show the frames on time, or tracks
// that do, leave the windows nothing to agree on: at 40 Hz, where a window holds enough frames
// for its rolls to resolve an offset (at 20 Hz their misfit leaves too few degrees of freedom).
TEST(ClockOffsetCheck, MonoTracksTellTheOffsetWhereTheyAreDecisive) {
  struct Case {
    const char *name;
    double clockOffset, pixelNoise, turning, imuToCameraError;
    const char *setting;  // null: no warning
    double rolling = 0.0, rollLag = NAN, frameRate = 20.0;
  } cases[] = {
      {"on time", 0.0, 1.0, 1.0, 0.0, nullptr},
      {"80 ms late", 0.08, 1.0, 1.0, 0.0, "0.080"},
      {"80 ms late, half a pixel", 0.08, 0.5, 1.0, 0.0, "0.080"},
      {"30 ms late", 0.03, 1.0, 1.0, 0.0, "0.030"},
      {"imuToCamera 11 degrees off", 0.08, 0.5, 1.0, 0.2, nullptr},
      {"slow turns, 100 ms late", 0.1, 0.5, 0.5, 0.0, "0.100"},
      {"rolling, 100 ms late", 0.1, 1.0, 1.0, 0.0, "0.100", 1.0, 0.0, 40.0},
      {"rolls that show 50 ms more", 0.1, 1.0, 1.0, 0.0, "0.100", 1.0, -0.05, 40.0},
      {"rolls that show 30 ms less", 0.1, 1.0, 1.0, 0.0, "0.100", 1.0, 0.03, 40.0},
      {"rolls that show the frames on time", 0.1, 1.0, 1.0, 0.0, nullptr, 1.0, 0.1, 40.0},
      {"on time, rolls that show 50 ms", 0.0, 1.0, 1.0, 0.0, nullptr, 1.0, -0.05, 40.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MonoWalk walk;
    walk.clockOffset = c.clockOffset;
    walk.pixelNoise = c.pixelNoise;
    walk.turning = c.turning;
    walk.imuToCameraError = c.imuToCameraError;
    walk.rolling = c.rolling;
    walk.rollLag = c.rollLag;
    walk.frameRate = c.frameRate;
    // To 5 ms, as tracks tell it.
    expectVerdict(walk.written(), c.setting, 0.005);
  }
}

}  // namespace clockchecktest
