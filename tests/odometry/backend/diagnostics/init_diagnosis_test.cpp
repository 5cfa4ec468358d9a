#include "odometry/backend/diagnostics/init_diagnosis.hpp"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"

namespace {

using odometry::InitDiagnosis;
using odometry::VisualUpdateOutcomes;

constexpr double DIAGNOSED_IMU_RATE = 200.0;

// A session as the back end reports it to the diagnosis: IMU samples, and after every tenth one
// (or every imuPerFrame-th) a frame with its counts.
struct StuckSession {
  double seconds = 12.0;
  int imuPerFrame = 10;
  // Whether the status is INIT at a frame's time.
  std::function<bool(double)> init = [](double) { return true; };
  // The rig at rest (readings that keep returning to gravity), or swaying from the start.
  bool stillAtStart = true;
  int trackedFeatures = 0;
  tracker::StereoMatchCounts stereoMatches;
  VisualUpdateOutcomes::Category outcome = VisualUpdateOutcomes::CHI_SQUARE_FAILED;
  int tracksPerFrame = 0;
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
  for (long i = 0; i <= samples; ++i) {
    const double t = i / DIAGNOSED_IMU_RATE;
    const double sway = session.stillAtStart ? (i % 2 ? 0.01 : -0.01) : 2.0 * std::sin(20.0 * t);
    diagnosis.addImuSample(t, Eigen::Vector3d(sway, -sway, 9.81 + sway));
    if (i % session.imuPerFrame != 0) continue;
    for (int k = 0; k < session.tracksPerFrame; ++k) {
      outcomes.addTrack();
      outcomes.count(session.outcome);
    }
    outcomes.finishFrame();
    testing::internal::CaptureStderr();
    diagnosis.addFrame(t, session.init(t), session.trackedFeatures, session.stereoMatches,
                       outcomes);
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
  mono.stillAtStart = false;
  const WrittenDiagnosis monoWritten = diagnose(mono);
  EXPECT_TRUE(mentions(monoWritten, "frames without tracks: 0 of 201")) << monoWritten.text;
  EXPECT_FALSE(mentions(monoWritten, "stereo matches")) << monoWritten.text;
  EXPECT_TRUE(mentions(monoWritten, "visual-update tracks: 603 (chi-square test failed 603)"))
      << monoWritten.text;
  EXPECT_TRUE(
      mentions(monoWritten, "start: the IMU did not show the rig at rest in its first second"))
      << monoWritten.text;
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

}  // namespace
