#include "odometry/backend/diagnostics/gravity_in_motion.hpp"

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "odometry/backend/scenario_run.hpp"

namespace {

using odometry::GravityInMotion;

constexpr double TRUE_GRAVITY = 9.81;
constexpr double SAMPLE_RATE = 200.0;
constexpr double STREAM_SECONDS = 20.0;

// The accelerometer's readings of a rig whose acceleration in the world is `motion` (an ideal
// accelerometer, noise aside; the magnitude does not depend on the rig's turn).
struct Readings {
  std::function<Eigen::Vector3d(double)> motion;
  double noise = 0.0;
};

struct GravityVerdict {
  bool foundWrong;
  std::string written;
};

GravityVerdict judge(const Readings &stream, double gravitySetting, bool mono) {
  GravityInMotion check(gravitySetting, mono);
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, stream.noise);
  testing::internal::CaptureStderr();
  for (int n = 0; n < static_cast<int>(STREAM_SECONDS * SAMPLE_RATE); ++n) {
    const double t = n / SAMPLE_RATE;
    check.addSample(t, stream.motion(t) + Eigen::Vector3d(0.0, 0.0, TRUE_GRAVITY) +
                           Eigen::Vector3d(noise(random), noise(random), noise(random)));
  }
  return {check.settingFoundWrong(), testing::internal::GetCapturedStderr()};
}

const Readings SWAYING_WALK{[](double t) {
  return Eigen::Vector3d(1.5 * std::sin(2.0 * t), 0.8 * std::cos(3.0 * t),
                         2.0 * std::sin(11.0 * t));
}};

// A walk's sway, a car speeding up or circling, a vibrating rig: none reads below the setting
// where it is right or 5 % off, which a mono walk holds; readings above it tell nothing. Gravity
// set 10 % high is found within 6 s, and told with the readings' average.
TEST(GravityInMotion, FindsTheSettingTooHighOnlyWhereTheReadingsAverageFarBelowIt) {
  const Readings car{[](double) { return Eigen::Vector3d(3.0, 0.0, 0.0); }};
  const Readings gentleCar{[](double) { return Eigen::Vector3d(1.0, 0.0, 0.0); }};
  const Readings circling{
      [](double t) { return 5.0 * Eigen::Vector3d(std::cos(0.5 * t), std::sin(0.5 * t), 0.0); }};
  const Readings vibrating{[](double) { return Eigen::Vector3d::Zero(); }, 6.0};
  struct Case {
    const char *name;
    Readings stream;
    double settingFactor;
    bool found;
  };
  const Case cases[] = {
      {"sway", SWAYING_WALK, 1.0, false},
      {"sway, gravity 5 % high", SWAYING_WALK, 1.05, false},
      {"sway, gravity 10 % low", SWAYING_WALK, 0.9, false},
      {"a car speeding up at 3 m/s^2", car, 1.0, false},
      {"a car circling at 5 m/s^2", circling, 1.0, false},
      {"vibrating", vibrating, 1.0, false},
      {"vibrating, gravity 5 % high", vibrating, 1.05, false},
      {"sway, gravity 10 % high", SWAYING_WALK, 1.1, true},
      {"a car speeding up at 1 m/s^2, gravity 10 % high", gentleCar, 1.1, true},
      // Its speeding up hides the setting: it reads 5 % above gravity.
      {"a car speeding up at 3 m/s^2, gravity 10 % high", car, 1.1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const GravityVerdict verdict = judge(c.stream, c.settingFactor * TRUE_GRAVITY, true);
    EXPECT_EQ(verdict.foundWrong, c.found);
    if (!c.found) {
      EXPECT_EQ(verdict.written, "");
      continue;
    }
    EXPECT_NE(verdict.written.find(" on average over 6 s, "), std::string::npos) << verdict.written;
    EXPECT_NE(verdict.written.find(" % below the gravity setting (10.791 m/s^2)"),
              std::string::npos);
    EXPECT_NE(verdict.written.find("Set gravity to the local gravity"), std::string::npos);
  }
}

// A stereo pair ranges its scale: it is told, and goes on.
TEST(GravityInMotion, AStereoRigIsToldButItsEstimateGoesOn) {
  const GravityVerdict verdict = judge(SWAYING_WALK, 1.1 * TRUE_GRAVITY, false);
  EXPECT_FALSE(verdict.foundWrong);
  EXPECT_NE(verdict.written.find("a stereo odometry takes it in part for motion"),
            std::string::npos)
      << verdict.written;
}

// Told at rest already, or in another unit: the verdict stands without a second line. The
// stretches must follow one another: one that reads right starts the count again.
TEST(GravityInMotion, FindsOnStretchesInARowAndToldElsewhereWithoutALine) {
  GravityInMotion check(1.1 * TRUE_GRAVITY, true);
  check.toldElsewhere();
  testing::internal::CaptureStderr();
  double t = 0.0;
  const auto give = [&](double seconds, double magnitude) {
    for (int n = 0; n < static_cast<int>(seconds * SAMPLE_RATE); ++n) {
      check.addSample(t += 1.0 / SAMPLE_RATE, Eigen::Vector3d(0.0, 0.0, magnitude));
    }
  };
  give(4.2, TRUE_GRAVITY);
  give(2.0, 1.1 * TRUE_GRAVITY);
  give(4.0, TRUE_GRAVITY);
  EXPECT_FALSE(check.settingFoundWrong());
  give(2.1, TRUE_GRAVITY);
  EXPECT_TRUE(check.settingFoundWrong());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The walk of the defaults, in motion from its first sample, with gravity set 10 % high: a mono
// rig runs away after each start; once its readings are found below the setting it reports no
// TRACKING again. A stereo rig is told, and tracks on.
TEST(GravityInMotionOnTheRig, AMonoWalkWithGravityTooHighIsToldAndTracksNoMore) {
  constexpr double VERDICT_BY = 8.0;
  simulation::ScenarioSettings settings;
  settings.duration = 12.0;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  for (const int cameras : {1, 2}) {
    SCOPED_TRACE(cameras == 1 ? "mono" : "stereo");
    settings.rig.cameraCount = cameras;
    backendtest::ScenarioRun run(settings,
                                 cameras == 1 ? backendtest::SimInput::MONO_FEATURES
                                              : backendtest::SimInput::STEREO_FEATURES,
                                 [](Parameters &p) { p.odometry.gravity *= 1.1; });
    const auto frameOf = [&](int frame) { return run.frameInput(frame); };
    testing::internal::CaptureStderr();
    run.runInOrder(frameOf,
                   [&](const simulation::ScenarioEvent &event) { return event.time < VERDICT_BY; });
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Quilvane WARN: accelerometer readings of "), std::string::npos)
        << written;
    const std::size_t before = run.poses.size();
    run.runInOrder(
        frameOf, [&](const simulation::ScenarioEvent &event) { return event.time >= VERDICT_BY; });
    int tracking = 0;
    for (std::size_t n = before; n < run.poses.size(); ++n) {
      if (run.poses[n].status == static_cast<int>(quilvane::TrackingStatus::TRACKING)) ++tracking;
    }
    if (cameras == 1) {
      EXPECT_EQ(tracking, 0);
    } else {
      EXPECT_EQ(tracking, static_cast<int>(run.poses.size() - before));
    }
  }
}

}  // namespace
