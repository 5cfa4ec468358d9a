#include "odometry/backend/diagnostics/gravity_in_motion.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// Fits of gravity's size from a mono camera's tracks and the IMU, one a second as the back end
// gives them: a setting 10 % off either way is found once six fall in the window of 10 s, and
// told with the size they give; 5 % off, fits spread across the setting (a car's), too few fits
// or fits that are not a number tell nothing.
TEST(GravityInMotion, FindsTheSettingOffWhereTheFitsOfTracksAndImuLieFarFromIt) {
  struct Case {
    const char *name;
    double settingFactor;
    // The fits' sizes over gravity, by turns, and the seconds between fits.
    std::vector<double> fits;
    double interval;
    const char *told;  // null where nothing is found
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"set right", 1.0, {0.99, 1.01, 1.02}, 1.0, nullptr},
      {"set 5 % low", 0.95, {1.0}, 1.0, nullptr},
      {"set 5 % high", 1.05, {1.0}, 1.0, nullptr},
      {"set right, fits spread across it", 1.0, {1.0, 1.25, 1.3}, 1.0, nullptr},
      {"set 10 % low, a fit every 2 s", 0.9, {1.0}, 2.0, nullptr},
      {"set 10 % low, fits not a number", 0.9, {nan}, 1.0, nullptr},
      {"set 10 % low", 0.9, {1.0, 1.01, 0.99}, 1.0, "11 % above the gravity setting (8.829"},
      {"set 10 % low, a fit in three not a number",
       0.9,
       {1.0, nan, 1.0},
       1.0,
       "11 % above the gravity setting (8.829"},
      {"set 10 % high", 1.1, {1.0}, 1.0, "9 % below the gravity setting (10.791"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GravityInMotion check(c.settingFactor * TRUE_GRAVITY, true);
    testing::internal::CaptureStderr();
    for (int n = 0; n < 20; ++n) {
      check.addFittedGravity(n * c.interval, c.fits[n % c.fits.size()] * TRUE_GRAVITY);
    }
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(check.settingFoundWrong(), c.told != nullptr);
    if (c.told == nullptr) {
      EXPECT_EQ(written, "");
      continue;
    }
    EXPECT_NE(written.find(c.told), std::string::npos) << written;
    EXPECT_NE(written.find("gravity of 9.81 m/s^2 in the accelerometer's readings"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("Set gravity to the local gravity"), std::string::npos);
    EXPECT_EQ(written.find("Quilvane WARN: ", 1), std::string::npos) << written;
  }
}

// Told at rest already: the fits find the setting wrong without a line of their own.
TEST(GravityInMotion, FitsToldElsewhereFindWithoutALine) {
  GravityInMotion check(0.9 * TRUE_GRAVITY, true);
  check.toldElsewhere();
  testing::internal::CaptureStderr();
  for (int n = 0; n < 6; ++n) check.addFittedGravity(n, TRUE_GRAVITY);
  EXPECT_TRUE(check.settingFoundWrong());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The walk of the defaults, in motion from its first sample, with gravity set 10 % off: a mono
// rig runs away after each start; once a line tells the setting it reports no TRACKING again. Set
// high, the readings average below it; set low, which no reading shows, the mono camera's tracks
// and the IMU, fitted together, give gravity's size (it ran away again and again, reported
// TRACKING at up to 9.6 m/s). A stereo rig is told, and tracks on.
TEST(GravityInMotionOnTheRig, AMonoWalkWithGravityOffIsToldAndTracksNoMore) {
  struct Case {
    const char *name;
    int cameras;
    double settingFactor;
    double verdictBy;
    const char *told;
  };
  const Case cases[] = {
      {"mono, 10 % high", 1, 1.1, 8.0, "Quilvane WARN: accelerometer readings of "},
      {"stereo, 10 % high", 2, 1.1, 8.0, "Quilvane WARN: accelerometer readings of "},
      {"mono, 10 % low", 1, 0.9, 10.0,
       "% above the gravity setting (8.829 m/s^2): gravity is set too low"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    simulation::ScenarioSettings settings;
    settings.duration = c.verdictBy + 3.0;
    settings.imu = simulation::ImuSettings::consumerGrade(1);
    settings.rig.cameraCount = c.cameras;
    const double factor = c.settingFactor;
    backendtest::ScenarioRun run(settings,
                                 c.cameras == 1 ? backendtest::SimInput::MONO_FEATURES
                                                : backendtest::SimInput::STEREO_FEATURES,
                                 [factor](Parameters &p) { p.odometry.gravity *= factor; });
    const auto frameOf = [&](int frame) { return run.frameInput(frame); };
    testing::internal::CaptureStderr();
    run.runInOrder(
        frameOf, [&](const simulation::ScenarioEvent &event) { return event.time < c.verdictBy; });
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find(c.told), std::string::npos) << written;
    const std::size_t before = run.poses.size();
    run.runInOrder(
        frameOf, [&](const simulation::ScenarioEvent &event) { return event.time >= c.verdictBy; });
    int tracking = 0;
    for (std::size_t n = before; n < run.poses.size(); ++n) {
      if (run.poses[n].status == static_cast<int>(quilvane::TrackingStatus::TRACKING)) ++tracking;
    }
    EXPECT_EQ(tracking, c.cameras == 1 ? 0 : static_cast<int>(run.poses.size() - before));
  }
}

}  // namespace
