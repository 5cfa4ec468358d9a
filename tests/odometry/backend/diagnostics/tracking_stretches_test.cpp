#include "odometry/backend/diagnostics/tracking_stretches.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "tools/simulation/crossing_board.hpp"
#include "tracker/tracker.hpp"

// Whether the line of a loss whose visual updates failed names the rig's settings: only where no
// stretch of TRACKING showed them holding.
namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using quilvane::TrackingStatus;

const char *const CHECK_THE_SETTINGS = "Check the rig's settings (gravity, ";

// A stretch of the session's frames, 30 per second, all with one status.
struct Stretch {
  double seconds;
  TrackingStatus status;
};

constexpr TrackingStatus INIT = TrackingStatus::INIT;
constexpr TrackingStatus TRACKING = TrackingStatus::TRACKING;
constexpr TrackingStatus LOST = TrackingStatus::LOST_TRACKING;

// The ending of the visual-loss line asked after the stretches.
std::string endingAfter(const std::vector<Stretch> &stretches) {
  const Parameters parameters;
  odometry::SessionDiagnostics diagnostics(parameters);
  const odometry::VisualUpdateOutcomes outcomes;
  constexpr double FRAME_INTERVAL = 1.0 / 30.0;
  double t = 0.0;
  for (const Stretch &stretch : stretches) {
    const double until = t + stretch.seconds;
    for (; t < until - 1e-9; t += FRAME_INTERVAL) {
      diagnostics.startFrame(t, t, 0.0);
      diagnostics.finishFrame(t, true, stretch.status, 100, tracker::StereoMatchCounts(), outcomes);
    }
  }
  return diagnostics.likelyCauseOfVisualLoss(t);
}

TEST(VisualLossEnding, NamesTheSettingsOnlyWhereNoStretchOfTrackingHeld) {
  const struct {
    const char *name;
    std::vector<Stretch> stretches;
    bool settingsNamed;
  } cases[] = {
      {"lost soon after the start", {{1.0, INIT}, {2.0, TRACKING}}, true},
      {"lost soon after each start",
       {{1.0, INIT}, {3.0, TRACKING}, {1.0, LOST}, {1.0, INIT}, {4.0, TRACKING}},
       true},
      {"short stretches add up to no held one",
       {{1.0, INIT}, {4.0, TRACKING}, {0.5, LOST}, {4.0, TRACKING}},
       true},
      {"never tracked", {{10.0, INIT}}, true},
      {"lost once after a long stretch", {{1.0, INIT}, {9.0, TRACKING}}, false},
      {"lost again soon after a restart that followed a long stretch",
       {{1.0, INIT}, {9.0, TRACKING}, {0.5, LOST}, {1.0, INIT}, {2.0, TRACKING}},
       false},
      {"just short of the held stretch",
       {{1.0, INIT}, {odometry::TrackingStretches::HELD_SECONDS - 0.1, TRACKING}},
       true},
      {"the held stretch",
       {{1.0, INIT}, {odometry::TrackingStretches::HELD_SECONDS + 0.1, TRACKING}},
       false},
  };
  for (const auto &c : cases) {
    const std::string ending = endingAfter(c.stretches);
    EXPECT_EQ(ending.rfind(CHECK_THE_SETTINGS, 0) == 0, c.settingsNamed)
        << c.name << ": " << ending;
    if (!c.settingsNamed) {
      EXPECT_EQ(ending, "") << c.name;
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
