#include "odometry/backend/diagnostics/init_diagnosis.hpp"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/sanitizer.hpp"

namespace {

using odometry::InitDiagnosis;
using odometry::VisualUpdateOutcomes;

constexpr double DIAGNOSED_IMU_RATE = 200.0;

// A session as the back end reports it to the diagnosis: IMU samples, and after every tenth one
// (or every imuPerFrame-th) a frame with its counts.
struct StuckSession {
  double seconds = 12.0;
  int imuPerFrame = 10;
  // Whether the status is INIT at a frame's time, and whether the frame's visual section ran.
  std::function<bool(double)> init = [](double) { return true; };
  std::function<bool(double)> visualSection = [](double) { return true; };
  // The rig at rest (readings that keep returning to gravity) until then, swaying after.
  double restSeconds = INFINITY;
  // The IMU's samples of this long before the first frame, which the session's start dropped.
  double leadSeconds = 0.0;
  int trackedFeatures = 0;
  tracker::StereoMatchCounts stereoMatches;
  VisualUpdateOutcomes::Category outcome = VisualUpdateOutcomes::CHI_SQUARE_FAILED;
  int tracksPerFrame = 0;
  bool setupWrong = false;
};

// What the diagnosis writes, and the time of the frame after which it wrote it (-1: never).
struct WrittenDiagnosis {
  std::string text;
  double time = -1.0;
};

WrittenDiagnosis diagnose(const StuckSession &session,
                          const Parameters &parameters = Parameters()) {
  InitDiagnosis diagnosis(parameters);
  VisualUpdateOutcomes outcomes;
  WrittenDiagnosis written;
  const long samples = std::lround(session.seconds * DIAGNOSED_IMU_RATE);
  const auto acceleration = [&](long i, double t) {
    const double sway = t < session.restSeconds ? (i % 2 ? 0.01 : -0.01) : 2.0 * std::sin(20.0 * t);
    return Eigen::Vector3d(sway, -sway, 9.81 + sway);
  };
  for (long i = -std::lround(session.leadSeconds * DIAGNOSED_IMU_RATE); i < 0; ++i) {
    const double t = i / DIAGNOSED_IMU_RATE;
    diagnosis.addLeadSample(t, acceleration(i, t));
  }
  for (long i = 0; i <= samples; ++i) {
    const double t = i / DIAGNOSED_IMU_RATE;
    diagnosis.addImuSample(t, acceleration(i, t));
    if (i % session.imuPerFrame != 0) continue;
    for (int k = 0; k < session.tracksPerFrame; ++k) {
      outcomes.addTrack();
      outcomes.count(session.outcome);
    }
    outcomes.finishFrame();
    testing::internal::CaptureStderr();
    diagnosis.addFrame(t, session.visualSection(t), session.init(t), session.trackedFeatures,
                       session.stereoMatches, outcomes, session.setupWrong);
    const std::string text = testing::internal::GetCapturedStderr();
    if (text.empty()) continue;
    EXPECT_TRUE(written.text.empty()) << "written twice, at " << written.time << " and " << t;
    written = {text, t};
  }
  return written;
}

bool mentions(const WrittenDiagnosis &written, const std::string &text) {
  return written.text.find(text) != std::string::npos;
}

// A stereo odometry whose matches all fail and whose frames have no tracks: the diagnosis comes
// at the frame 10 s after the first, once, with the counts of each stage.
TEST(InitDiagnosis, TellsOnceAtTenSecondsWhatHoldsTheOdometryInInit) {
  StuckSession stereo;
  stereo.stereoMatches.tried = 100;
  stereo.stereoMatches.flowFailed = 4;
  stereo.stereoMatches.epipolarFailed = 96;
  stereo.stereoMatches.fitSwappedFrames = 90;
  const WrittenDiagnosis written = diagnose(stereo);
  EXPECT_DOUBLE_EQ(written.time, InitDiagnosis::DELAY_SECONDS);
  EXPECT_EQ(written.text,
            "Quilvane WARN: still INIT 10.0 s after the first frame (201 frames and 2001 IMU "
            "samples processed); what the odometry counted:\n"
            "  frames without tracks: 201 of 201\n"
            "  stereo matches lost: 20100 of 20100 (flow into camera 1: 804; epipolar check: "
            "19296, of which 18090 fit the pair given the other way round)\n"
            "  visual-update tracks: 0 (none)\n"
            "  start: the IMU showed the rig at rest\n");

  // Mono frames with tracks whose updates fail a test, on a rig that moved at the start.
  StuckSession mono;
  mono.trackedFeatures = 80;
  mono.tracksPerFrame = 3;
  mono.restSeconds = 0.0;
  const WrittenDiagnosis monoWritten = diagnose(mono);
  EXPECT_TRUE(mentions(monoWritten, "frames without tracks: 0 of 201")) << monoWritten.text;
  EXPECT_FALSE(mentions(monoWritten, "stereo matches")) << monoWritten.text;
  EXPECT_TRUE(mentions(monoWritten, "visual-update tracks: 603 (chi-square test failed 603)"))
      << monoWritten.text;
  EXPECT_TRUE(
      mentions(monoWritten, "start: the IMU did not show the rig at rest in its first second"))
      << monoWritten.text;
  EXPECT_FALSE(mentions(monoWritten, "setup:")) << monoWritten.text;

  // A setup found wrong holds INIT whatever the counts.
  mono.setupWrong = true;
  EXPECT_TRUE(mentions(diagnose(mono), "\n  setup: a mistake of the rig's setup is named above, "
                                       "and no estimate from it is reported TRACKING\n"));
}

TEST(InitDiagnosis, SaysNothingWhereInitIsNoFault) {
  struct Case {
    const char *name;
    std::function<bool(double)> init;
    std::function<void(Parameters &)> change;
  };
  const Case cases[] = {
      {"TRACKING from 2 s on", [](double t) { return t < 2.0; }, [](Parameters &) {}},
      // A back end re-created after a loss starts in INIT again.
      {"INIT again after TRACKING", [](double t) { return t < 2.0 || t > 3.0; },
       [](Parameters &) {}},
      {"without visual updates", [](double) { return true; },
       [](Parameters &p) { p.odometry.visualUpdateEnabled = false; }},
  };
  for (const Case &c : cases) {
    StuckSession session;
    session.init = c.init;
    Parameters parameters;
    c.change(parameters);
    EXPECT_EQ(diagnose(session, parameters).text, "") << c.name;
  }
  StuckSession shortSession;
  shortSession.seconds = InitDiagnosis::DELAY_SECONDS - 0.05;
  EXPECT_EQ(diagnose(shortSession).text, "");
  // A frame every 0.665 s: 17 up to the one past 10 s, too few to leave INIT; every 0.5 s: 21.
  StuckSession sparseFrames;
  sparseFrames.imuPerFrame = 133;
  EXPECT_EQ(diagnose(sparseFrames).text, "");
  sparseFrames.imuPerFrame = 100;
  EXPECT_NE(diagnose(sparseFrames).text, "");
}

// Frames whose visual section the still-IMU detector skipped give the odometry no chance to leave
// INIT: the diagnosis waits for 10 s of the others, and counts them apart.
TEST(InitDiagnosis, WaitsForTenSecondsOfFramesWhoseVisualSectionRan) {
  StuckSession atRest;
  atRest.seconds = 13.0;
  atRest.visualSection = [](double t) { return t < 0.25; };
  EXPECT_EQ(diagnose(atRest).text, "");

  // Held still from 1 s to 4 s: 60 frames and 3 s of data skipped.
  StuckSession pause;
  pause.seconds = 14.0;
  pause.visualSection = [](double t) { return t < 1.0 || t >= 4.0; };
  const WrittenDiagnosis written = diagnose(pause);
  EXPECT_NEAR(written.time, 13.0, 0.06);
  EXPECT_TRUE(mentions(written, "still INIT 13.0 s after the first frame (201 frames"))
      << written.text;
  EXPECT_TRUE(mentions(written, "frames without tracks: 201 of 201")) << written.text;
  EXPECT_TRUE(mentions(written, "frames held still by imuStationaryEnabled (no visual update): 60"))
      << written.text;
}

// The start: at rest once the stationarity test's window (50 samples, 0.25 s) is full, even if
// the rig moves later in its first second; not when it moves before.
TEST(InitDiagnosis, RigAtRestAtTheStartIsReportedAtRestAlsoWhenItMovesSoonAfter) {
  const struct {
    double restSeconds;
    const char *start;
  } cases[] = {
      {0.5, "start: the IMU showed the rig at rest"},
      {0.2, "start: the IMU did not show the rig at rest in its first second"},
  };
  for (const auto &c : cases) {
    StuckSession session;
    session.restSeconds = c.restSeconds;
    const WrittenDiagnosis written = diagnose(session);
    EXPECT_TRUE(mentions(written, c.start)) << c.restSeconds << ": " << written.text;
  }
}

// The start is the IMU's first second, also where the session's start dropped it: a rig that rests
// only before its camera starts showed its rest, and the line says where.
TEST(InitDiagnosis, StartIsJudgedOnTheLeadThatTheSessionsStartDropped) {
  const char *const inLead =
      "\n  start: the IMU showed the rig at rest, before the first frame (in the IMU samples that "
      "the session's start dropped)\n";
  const char *const atRest = "\n  start: the IMU showed the rig at rest\n";
  const char *const moving = "\n  start: the IMU did not show the rig at rest in its first second";
  const struct {
    const char *name;
    double leadSeconds, restSeconds;
    const char *start;
  } cases[] = {
      {"resting in a lead of 1.25 s, moving from the first frame", 1.25, 0.0, inLead},
      {"resting in a lead of 0.5 s and after the first frame", 0.5, 1.0, atRest},
      {"moving in a lead of 1.25 s", 1.25, -INFINITY, moving},
      {"no lead, moving", 0.0, 0.0, moving},
  };
  for (const auto &c : cases) {
    StuckSession session;
    session.leadSeconds = c.leadSeconds;
    session.restSeconds = c.restSeconds;
    const WrittenDiagnosis written = diagnose(session);
    EXPECT_TRUE(mentions(written, c.start)) << c.name << ": " << written.text;
    // The lead's samples are not among those processed.
    EXPECT_TRUE(mentions(written, "(201 frames and 2001 IMU samples processed)")) << c.name;
  }
}

// The start is judged only when its first second of samples fills the stationarity test's window.
TEST(InitDiagnosis, StartIsJudgedOnlyWithAWindowThatTheFirstSecondFills) {
  for (const double window : {2.0, DIAGNOSED_IMU_RATE * InitDiagnosis::START_SECONDS + 10.0}) {
    Parameters parameters;
    parameters.odometry.imuStationaryBufferSize = window;
    const WrittenDiagnosis written = diagnose(StuckSession(), parameters);
    EXPECT_TRUE(mentions(written, "still INIT")) << window;
    EXPECT_FALSE(mentions(written, "start:")) << window << ": " << written.text;
  }
}

// A stereo rig at rest for 13 s with imuStationaryEnabled: the detector skips the visual section
// of nearly every frame and the status stays INIT, as designed; nothing holds the odometry.
TEST(InitDiagnosisOnTheRig, SilentAtRestWithTheStillImuDetector) {
  if (testsupport::SANITIZED_BUILD) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  simulation::ScenarioSettings settings;
  settings.duration = 13.0;
  settings.frameRate = 20.0;
  settings.trajectory.speed = 0.0;
  settings.imu = simulation::ImuSettings::consumerGrade();
  settings.rig.cameraCount = 2;
  // Quarter-size depth images, quicker to render.
  settings.rig.width = 320;
  settings.rig.height = 200;
  backendtest::ScenarioRun run(settings, backendtest::SimInput::STEREO_FEATURES, [](Parameters &p) {
    p.odometry.imuStationaryEnabled = true;
    p.odometry.outputBeforeInit = true;
  });
  testing::internal::CaptureStderr();
  run.runInOrder();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_GT(run.poses.size(), 200u);
  EXPECT_EQ(run.poses.back().status, static_cast<int>(quilvane::TrackingStatus::INIT));
}

}  // namespace

// A rig whose IMU starts 1.25 s before its camera, resting until the camera starts and walking
// from then on, whose frames show nothing to track: the odometry stays in INIT, and the start is
// judged on the rest that the session's start dropped, mono and stereo.
TEST(InitDiagnosisOnTheRig, JudgesTheStartOnTheRestBeforeTheCamera) {
  constexpr double CAMERA_START = 1.25;
  for (const backendtest::SimInput input :
       {backendtest::SimInput::MONO_FEATURES, backendtest::SimInput::STEREO_IMAGES}) {
    simulation::ScenarioSettings settings;
    settings.duration = CAMERA_START + InitDiagnosis::DELAY_SECONDS + 0.2;
    settings.frameRate = 20.0;
    settings.trajectory.stationaryDuration = CAMERA_START;
    settings.trajectory.rampDuration = 0.0;
    settings.imu = simulation::ImuSettings::consumerGrade(1);
    settings.rig.cameraCount = input == backendtest::SimInput::MONO_FEATURES ? 1 : 2;
    settings.rig.width = 320;
    settings.rig.height = 200;
    backendtest::ScenarioRun run(settings, input);
    const cv::Mat blank(settings.rig.height, settings.rig.width, CV_8UC1, cv::Scalar(128));
    testing::internal::CaptureStderr();
    run.runInOrder(
        [&](int frame) {
          backendtest::ScenarioRun::FrameInput nothing;
          nothing.frame = frame;
          if (input == backendtest::SimInput::STEREO_IMAGES) nothing.first = nothing.second = blank;
          return nothing;
        },
        [&](const simulation::ScenarioEvent &event) {
          return event.kind != simulation::ScenarioEvent::Kind::FRAME ||
                 event.time >= CAMERA_START;
        });
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("\n  frames without tracks: 201 of 201\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("\n  start: the IMU showed the rig at rest, before the first frame (in "
                           "the IMU samples that the session's start dropped)\n"),
              std::string::npos)
        << written;
  }
}
