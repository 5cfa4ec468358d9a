#include "odometry/backend/diagnostics/tracking_stretches.hpp"

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/sine_turns.hpp"
#include "tools/simulation/crossing_board.hpp"
#include "tracker/tracker.hpp"

// Whether the line of a loss names the rig's settings. Visual updates that failed name them only
// where no stretch of TRACKING showed them holding; an estimate that ran away names them also
// where the gravity setting was not shown right (a long stretch shows the camera's clock and
// imuToCamera right, the rest at the start the gravity), but not after a pause of the inputs,
// after which the odometry restarted in motion.
namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using quilvane::TrackingStatus;

const char *const CHECK_THE_SETTINGS = "Check the rig's settings (gravity, ";
constexpr double G = 9.81;

// A stretch of the session's frames, 30 per second, all with one status.
struct Stretch {
  double seconds;
  TrackingStatus status;
};

constexpr TrackingStatus INIT = TrackingStatus::INIT;
constexpr TrackingStatus TRACKING = TrackingStatus::TRACKING;
constexpr TrackingStatus LOST = TrackingStatus::LOST_TRACKING;

// The lines that end with what the session saw before a loss.
enum class Loss { VISUAL_UPDATES_FAILED, MOTION_DISAGREES, VELOCITY_UNKNOWN };

// A session: its stretches, whether its IMU at 200 Hz reads gravity at rest (else a rig that
// moves from the start) and the second of the stretches from which its IMU samples leave a gap of
// one second (none where negative).
struct Session {
  std::vector<Stretch> stretches;
  bool atRest = true;
  double imuGapFrom = -1.0;
};

// The ending of the line of a loss of that kind, asked after the session, whose IMU passes the
// engine's unit checks. Where `cameraClockLate` is given, the rig turns about every axis and the
// pose fits of its camera (whose axes are the IMU's) show its turns between frames as its clock,
// this many seconds late, stamps them.
std::string endingAfter(const Session &session, Loss loss,
                        std::optional<double> cameraClockLate = std::nullopt) {
  Parameters parameters;
  if (cameraClockLate) {
    parameters.calibration.cameras.resize(1);
    parameters.calibration.cameras[0].imuToCamera.setIdentity();
  }
  odometry::SessionDiagnostics diagnostics(parameters);
  odometry::ImuUnitChecks checks;
  diagnostics.connectImuUnitChecks(checks);
  const odometry::VisualUpdateOutcomes outcomes;
  constexpr double FRAME_INTERVAL = 1.0 / 30.0;
  constexpr double IMU_INTERVAL = 1.0 / 200.0;
  // With an accelerometer's noise, which the stillness detector's statistics need.
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 0.01);
  const auto acceleration = [&](double t) {
    const double sway = session.atRest ? 0.0 : 2.0 * std::sin(2.0 * M_PI * 2.0 * t);
    return Eigen::Vector3d(sway + noise(random), noise(random), G + noise(random));
  };
  diagnostics.filterStarted(acceleration(0.0), G);
  int imuSamples = 0;
  const auto giveImuUntil = [&](double t) {
    for (double ti = imuSamples * IMU_INTERVAL; ti <= t; ti = ++imuSamples * IMU_INTERVAL) {
      if (session.imuGapFrom >= 0.0 && ti >= session.imuGapFrom && ti < session.imuGapFrom + 1.0) {
        continue;
      }
      const Eigen::Vector3d angularVelocity =
          cameraClockLate
              ? Eigen::Vector3d(testsupport::sineTurnBetween(ti - 1e-6, ti + 1e-6) / 2e-6)
              : Eigen::Vector3d(0.001, -0.002, 0.001);
      checks.checkAccelerometer(ti);
      checks.checkGyroscope(ti, angularVelocity);
      diagnostics.addImuSample(ti, angularVelocity, acceleration(ti), false);
    }
  };
  double t = 0.0;
  for (const Stretch &stretch : session.stretches) {
    const double until = t + stretch.seconds;
    for (; t < until - 1e-9; t += FRAME_INTERVAL) {
      giveImuUntil(t);
      diagnostics.startFrame(t, t, 0.0);
      if (cameraClockLate) {
        // The frame stamped t shows the rig at IMU time t - cameraClockLate.
        const double shown = t - *cameraClockLate;
        const Eigen::Vector3d turn = testsupport::sineTurnBetween(shown - FRAME_INTERVAL, shown);
        const Eigen::Matrix3d previousToCurrent =
            Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix().transpose();
        tracker::TrackerOutput output;
        output.dt = FRAME_INTERVAL;
        output.poseRotation.inliers = 100;
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) {
            output.poseRotation.previousToCurrent(r, c) = float(previousToCurrent(r, c));
          }
        }
        if (t > 0.1) diagnostics.addTrackerOutput(0, output);
      }
      diagnostics.finishFrame(t, true, stretch.status, 100, tracker::StereoMatchCounts(), outcomes);
    }
  }
  switch (loss) {
    case Loss::VISUAL_UPDATES_FAILED:
      return diagnostics.likelyCauseOfVisualLoss(t);
    case Loss::MOTION_DISAGREES:
      return diagnostics.likelyCauseOfRunaway(t, true);
    case Loss::VELOCITY_UNKNOWN:
      return diagnostics.likelyCauseOfRunaway(t, false);
  }
  return "";
}

// A correct rig lost after it tracked for long, to a subject crossing its view or a touch of the
// gyroscope at its rest, or lost after the restart that followed a gap of the IMU samples, is not
// told to check its settings; a wrong rig, lost soon after each start, is, and one that moved from
// its start is told so by the line of its run-away (gravity 10 % off held a mono walk for 7 s).
TEST(LossEnding, NamesTheSettingsOnlyWhereTheSessionDidNotShowThemRight) {
  constexpr double HELD = odometry::TrackingStretches::HELD_SECONDS;
  const struct {
    const char *name;
    Session session;
    bool visualLossNamesThem;
    bool runawayNamesThem;
  } cases[] = {
      {"lost soon after the start", {{{1.0, INIT}, {2.0, TRACKING}}}, true, true},
      {"lost soon after each start",
       {{{1.0, INIT}, {3.0, TRACKING}, {1.0, LOST}, {1.0, INIT}, {4.0, TRACKING}}},
       true,
       true},
      {"short stretches add up to no held one",
       {{{1.0, INIT}, {4.0, TRACKING}, {0.5, LOST}, {4.0, TRACKING}}},
       true,
       true},
      {"never tracked", {{{10.0, INIT}}}, true, true},
      {"lost once after a long stretch", {{{1.0, INIT}, {9.0, TRACKING}}}, false, false},
      {"lost after a long stretch that followed a restart",
       {{{1.0, INIT}, {4.0, TRACKING}, {1.0, LOST}, {1.0, INIT}, {7.0, TRACKING}}},
       false,
       false},
      {"lost again soon after a restart that followed a long stretch",
       {{{1.0, INIT}, {9.0, TRACKING}, {0.5, LOST}, {1.0, INIT}, {2.0, TRACKING}}},
       false,
       false},
      {"just short of the held stretch", {{{1.0, INIT}, {HELD - 0.1, TRACKING}}}, true, true},
      {"the held stretch", {{{1.0, INIT}, {HELD + 0.1, TRACKING}}}, false, false},
      {"moving from the start, lost once after a long stretch",
       {{{1.0, INIT}, {9.0, TRACKING}}, false},
       false,
       true},
      {"moving from the start, lost soon after the start",
       {{{1.0, INIT}, {2.0, TRACKING}}, false},
       true,
       true},
      {"moving from the start, lost long after a restart that followed a gap of the IMU",
       {{{1.0, INIT}, {4.0, TRACKING}, {1.5, LOST}, {0.5, INIT}, {8.0, TRACKING}}, false, 4.0},
       false,
       false},
      {"moving from the start, lost soon after the restarts that followed a gap of the IMU",
       {{{1.0, INIT},
         {4.0, TRACKING},
         {1.5, LOST},
         {0.5, INIT},
         {4.0, TRACKING},
         {1.0, LOST},
         {1.0, INIT},
         {3.0, TRACKING}},
        false,
        4.0},
       true,
       false},
  };
  for (const auto &c : cases) {
    for (const Loss loss :
         {Loss::VISUAL_UPDATES_FAILED, Loss::MOTION_DISAGREES, Loss::VELOCITY_UNKNOWN}) {
      const bool named =
          loss == Loss::VISUAL_UPDATES_FAILED ? c.visualLossNamesThem : c.runawayNamesThem;
      const std::string ending = endingAfter(c.session, loss);
      EXPECT_EQ(ending.rfind(CHECK_THE_SETTINGS, 0) == 0, named)
          << c.name << ", loss " << static_cast<int>(loss) << ": " << ending;
      if (!named) {
        EXPECT_EQ(ending, "") << c.name << ", loss " << static_cast<int>(loss);
      }
    }
  }
}

// Where the line of the camera's clock came before (frames 60 ms late, told by 5 s), a loss names
// that setting alone, also after a long stretch of TRACKING, which does not show a clock right
// (a wrong clock may hold an estimate for a while); on time, the settings as above.
TEST(LossEnding, NamesTheCameraClockAloneWhereItsLineCame) {
  const char *const CLOCK_TOLD = "It follows the line above on frame times off the IMU's clock: ";
  const struct {
    const char *name;
    Session session;
    double late;
    // The start of each ending (the loss of failed visual updates, then the run-aways); "" where
    // it is empty.
    const char *visualLossEnding;
    const char *runawayEnding;
  } cases[] = {
      {"lost soon after the start",
       {{{1.0, INIT}, {5.5, TRACKING}}, false},
       0.06,
       CLOCK_TOLD,
       CLOCK_TOLD},
      {"lost after a long stretch",
       {{{1.0, INIT}, {9.0, TRACKING}}, false},
       0.06,
       CLOCK_TOLD,
       CLOCK_TOLD},
      {"on time, lost soon after the start",
       {{{1.0, INIT}, {5.5, TRACKING}}, false},
       0.0,
       CHECK_THE_SETTINGS,
       CHECK_THE_SETTINGS},
      {"on time, lost after a long stretch",
       {{{1.0, INIT}, {9.0, TRACKING}}, false},
       0.0,
       "",
       CHECK_THE_SETTINGS},
  };
  for (const auto &c : cases) {
    for (const Loss loss :
         {Loss::VISUAL_UPDATES_FAILED, Loss::MOTION_DISAGREES, Loss::VELOCITY_UNKNOWN}) {
      SCOPED_TRACE(testing::Message() << c.name << ", loss " << static_cast<int>(loss));
      testing::internal::CaptureStderr();
      const std::string ending = endingAfter(c.session, loss, c.late);
      const std::string written = testing::internal::GetCapturedStderr();
      EXPECT_EQ(written.find("set imuToCameraShiftSeconds to 0.060") != std::string::npos,
                c.late > 0.0)
          << written;
      const std::string expected =
          loss == Loss::VISUAL_UPDATES_FAILED ? c.visualLossEnding : c.runawayEnding;
      if (expected.empty()) {
        EXPECT_EQ(ending, "");
      } else {
        EXPECT_EQ(ending.rfind(expected, 0), 0u) << ending;
      }
    }
  }
}

// Through the whole odometry: a correct mono rig whose view a board crosses from 8 s, carrying
// most of its features, is lost at 10.0 s after tracking from its start; a fast hand-held mono
// rig whose frames come 100 ms late is lost 2 s after it first tracks. Only the second line names
// the settings (imuToCameraShiftSeconds mends it).
TEST(VisualLossEnding, OnTheRig) {
  const struct {
    const char *name;
    simulation::ScenarioSettings settings;
    SimInput input;
    bool board;
    double cameraClockOffset;
    bool settingsNamed;
  } cases[] = {
      {"a board crossing a correct mono rig's view",
       [] {
         simulation::ScenarioSettings s;
         s.duration = 10.2;
         s.imu = simulation::ImuSettings::consumerGrade(1);
         return s;
       }(),
       SimInput::MONO_FEATURES, true, 0.0, false},
      {"frames 100 ms late", backendtest::fastHandHeldOrbit(5.0, 1, 2), SimInput::MONO_FEATURES,
       false, -0.1, true},
  };
  for (const auto &c : cases) {
    ScenarioRun run(c.settings, c.input);
    run.cameraClockOffset = c.cameraClockOffset;
    simulation::CrossingBoardScene board(run.scenario, simulation::CrossingBoardSettings());
    testing::internal::CaptureStderr();
    run.runInOrder([&](int frame) {
      return c.board ? run.frameInputOf(board, frame) : run.frameInput(frame);
    });
    const std::string written = testing::internal::GetCapturedStderr();
    const std::size_t loss = written.find("the visual updates failed over the last 2.0 s");
    ASSERT_NE(loss, std::string::npos) << c.name << ": " << written;
    const std::string line = written.substr(loss, written.find('\n', loss) - loss);
    EXPECT_EQ(line.find(CHECK_THE_SETTINGS) != std::string::npos, c.settingsNamed)
        << c.name << ": " << line;
    if (!c.settingsNamed) {
      EXPECT_EQ(line.substr(line.size() - 6), " m/s).") << c.name << ": " << line;
    }
  }
}

}  // namespace
