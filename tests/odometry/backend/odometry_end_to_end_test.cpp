#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "odometry/backend/sync_test_support.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "support/runaway_lines.hpp"
#include "support/sanitizer.hpp"
#include "tools/simulation/crossing_board.hpp"

// The odometry end to end on the synthetic world: a figure of eight at walking pace with height
// and heading changes, seen by a consumer-grade IMU (white noise and constant biases) and
// cameras with pre-tracked features (0.5 px noise) or rendered images. The sequences are short
// for CI (shorter still in the sanitizer builds); the benchmark bench/backend_bench reports
// the 60 s figures.
namespace {

using backendtest::Accuracy;
using backendtest::ReportedPose;
using backendtest::ScenarioRun;
using backendtest::SimInput;

constexpr int TRACKING = static_cast<int>(quilvane::TrackingStatus::TRACKING);
constexpr int LOST_TRACKING = static_cast<int>(quilvane::TrackingStatus::LOST_TRACKING);

using testsupport::simulatedSeconds;

// Fewer outputs than this over a run of `seconds` means frames went missing: about 27 a second
// once the first 0.6 s have initialised the filter.
unsigned minimumOutputs(double seconds) {
  return static_cast<unsigned>(27.0 * (seconds - 0.6));
}

simulation::ScenarioSettings walk(double seconds, int cameras = 1,
                                  tracker::CameraModel model = tracker::CameraModel::PINHOLE) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = cameras;
  settings.rig.model = model;
  return settings;
}

// Every IMU sample, and the frames but those from `from` to `to` (s).
void runWithoutFramesBetween(ScenarioRun &run, double from, double to) {
  run.runInOrder([&](int frame) { return run.frameInput(frame); },
                 [&](const simulation::ScenarioEvent &event) {
                   return event.kind == simulation::ScenarioEvent::Kind::IMU ||
                          event.time < from || event.time >= to;
                 });
}

void report(const char *name, const Accuracy &a) {
  std::printf(
      "%s: %d tracked outputs over %.1f m, position RMS %.3f m (%.2f %%), final %.3f m "
      "(%.2f %%), final heading error %.2f deg\n",
      name, a.tracked, a.distance, a.rms, a.rmsPercent(), a.final, a.finalPercent(), a.finalYaw);
}

// Tracking from the first second on, with the position within `percent` of the distance
// travelled (RMS after aligning position and yaw) and the heading within `degrees`; never lost,
// not even for an estimate that ran away (a loss is reported LOST_TRACKING at its frame).
void expectAccurate(const ScenarioRun &run, double percent, double degrees) {
  const Accuracy a = run.accuracy();
  ASSERT_FALSE(run.poses.empty());
  for (const ReportedPose &pose : run.poses) {
    EXPECT_NE(pose.status, LOST_TRACKING) << pose.time;
    if (pose.time > 1.0) {
      EXPECT_EQ(pose.status, TRACKING) << pose.time;
    }
  }
  EXPECT_GT(a.tracked, static_cast<int>(0.95 * run.poses.size()));
  EXPECT_LT(a.rmsPercent(), percent);
  EXPECT_LT(a.finalYaw, degrees);
}

TEST(OdometryEndToEnd, MonoFeaturesOfPinholeAndFisheyeCameras) {
  for (const auto model : {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
    // Mono scale needs the whole run to settle within 0.5 %; the sanitizer build walks the same
    // code paths on a short run, whose scale has not settled yet.
    ScenarioRun run(walk(simulatedSeconds(20.0, 4.0), 1, model), SimInput::MONO_FEATURES);
    run.runInOrder();
    const bool fisheye = model == tracker::CameraModel::KANNALA_BRANDT4;
    report(fisheye ? "mono features, fisheye" : "mono features, pinhole", run.accuracy());
    expectAccurate(run, testsupport::SANITIZED_BUILD ? 1.5 : 0.5,
                   testsupport::SANITIZED_BUILD ? 2.0 : 1.0);
  }
}

TEST(OdometryEndToEnd, StereoFeaturesWithDepth) {
  ScenarioRun run(walk(simulatedSeconds(8.0, 4.0), 2), SimInput::STEREO_FEATURES);
  run.runInOrder();
  report("stereo features", run.accuracy());
  expectAccurate(run, 0.5, 1.0);
}

// Walks from rest with stereo features: the first visual updates come while the filter's velocity
// is still unknown. Taken one track at a time, each relinearised after the last, they turned the
// tilt 60 to 80 degrees in these draws, and the estimate ran away (to 100 m/s on the slow walks)
// from its first TRACKING output on.
TEST(OdometryEndToEnd, AStereoStartFromRestHoldsItsTilt) {
  struct Case {
    bool slow;
    int draw;
  };
  for (const Case c : {Case{true, 7}, Case{true, 14}, Case{false, 8}}) {
    SCOPED_TRACE(testing::Message() << (c.slow ? "slow walk, draw " : "walk, draw ") << c.draw);
    simulation::ScenarioSettings settings = walk(3.0, 2);
    if (c.slow) settings.trajectory = simulation::TrajectorySettings::slow();
    settings.imu = simulation::ImuSettings::consumerGrade(c.draw);
    settings.world.seed = c.draw;
    settings.features.seed = c.draw;
    ScenarioRun run(settings, SimInput::STEREO_FEATURES, [&](Parameters &p) {
      p.odometry.rngSeed = c.draw;
      p.tracker.ransacRngSeed = c.draw;
    });
    run.runInOrder();
    for (const ReportedPose &pose : run.poses) {
      const double trueSpeed = run.scenario.groundTruth(pose.time).velocity.norm();
      EXPECT_LT(std::abs(pose.velocity.norm() - trueSpeed), 0.2) << pose.time;
    }
    EXPECT_LT(run.accuracy().rms, 0.05);
  }
}

// A rig set up from its datasheet (scenario_run.hpp), whose noise settings are 13 to 30 times the
// defaults: its filter holds a velocity uncertainty of 2 to 4 m/s. Judged by the 2 m/s of the
// default settings it was lost at 9.8 s (mono, radial distortion) and at 6.4 s and 6.1 s (fisheye,
// mono and stereo; the stereo one never tracked again). The limit follows the noise settings.
TEST(OdometryEndToEnd, ARigSetUpFromItsDatasheetTracksToItsEnd) {
  struct Case {
    const char *name;
    int cameras;
    tracker::CameraModel model;
    double seconds;  // a little past the loss
  };
  const Case cases[] = {
      {"datasheet, mono, radial distortion", 1, tracker::CameraModel::PINHOLE, 10.5},
      {"datasheet, mono, fisheye", 1, tracker::CameraModel::KANNALA_BRANDT4, 7.0},
      {"datasheet, stereo features, fisheye", 2, tracker::CameraModel::KANNALA_BRANDT4, 7.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioRun run(
        backendtest::datasheetWalk(simulatedSeconds(c.seconds, 3.0), c.cameras, c.model),
        c.cameras == 1 ? SimInput::MONO_FEATURES : SimInput::STEREO_FEATURES,
        backendtest::datasheetSettings);
    run.runInOrder();
    report(c.name, run.accuracy());
    // The sanitizer build's run of 3 s ends before a mono scale settles.
    expectAccurate(run, testsupport::SANITIZED_BUILD ? 5.0 : 2.0, 5.0);
  }
}

// Counts the tracks of each frame that go on from the frame before, as the state index holds them
// when the next frame comes.
struct ContinuingTracks : odometry::DebugAPI::Receiver {
  void onFrame(const odometry::EKF &, const odometry::EkfStateIndex &stateIndex,
               const Parameters &) override {
    if (stateIndex.frames.size() < 3) return;
    for (const auto &entry : stateIndex.frames[1].observations) {
      count += stateIndex.frames[2].observations.count(entry.first);
    }
  }
  long count = 0;
};

// Other ways of using stereo features: each feature's two-view point (moved to the distance the
// depth image gives) as a prior of its triangulation; and the tracker's outlier rejection by the
// upright two-point RANSAC, which takes the camera's rotations from the filter. With those
// rotations and a tight error bound it keeps nearly as many tracks of these outlier-free features
// as the three-point RANSAC (of the first run) does.
TEST(OdometryEndToEnd, StereoFeaturesInOtherModes) {
  struct Case {
    const char *name;
    std::function<void(Parameters &)> change;
  };
  const Case cases[] = {
      {"two-view points",
       [](Parameters &p) {
         p.odometry.useIndependentStereoTriangulation = true;
         p.tracker.computeDenseStereoDepth = true;
       }},
      {"upright two-point RANSAC",
       [](Parameters &p) {
         p.tracker.useRansac3 = false;
         p.tracker.useStereoUpright2p = true;
         p.tracker.ransacStereoUpright2pErrorThresh = 2e-5;
       }},
  };
  std::vector<long> continuing;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioRun run(walk(testsupport::simulatedSeconds(4.0, 3.0), 2), SimInput::STEREO_FEATURES,
                    c.change);
    ContinuingTracks probe;
    odometry::DebugAPI api;
    api.receiver = &probe;
    run.driver->connectDebugApi(api);
    run.runInOrder();
    report(c.name, run.accuracy());
    expectAccurate(run, 0.5, 1.0);
    continuing.push_back(probe.count);
  }
  EXPECT_GT(continuing[0], 1000);
  EXPECT_GT(continuing[1], 0.85 * continuing[0]);
}

TEST(OdometryEndToEnd, StereoImagesThroughTheTracker) {
  ScenarioRun run(walk(simulatedSeconds(6.0, 3.0), 2), SimInput::STEREO_IMAGES);
  run.runInOrder();
  report("stereo images", run.accuracy());
  expectAccurate(run, 0.5, 1.0);
}

// The outputs that say TRACKING of an estimate that has run away: more than half a second after
// its speed passed twice the true speed plus 1 m/s, and stayed beyond it.
int trackingWhileRunAway(const ScenarioRun &run) {
  int count = 0;
  double beyondSince = -1.0;
  for (const ReportedPose &pose : run.poses) {
    const double trueSpeed = run.scenario.groundTruth(pose.time).velocity.norm();
    if (pose.velocity.norm() > 2.0 * trueSpeed + 1.0) {
      if (beyondSince < 0.0) beyondSince = pose.time;
    } else {
      beyondSince = -1.0;
    }
    count += pose.status == TRACKING && beyondSince >= 0.0 && pose.time > beyondSince + 0.5;
  }
  return count;
}

// A hand-held mono rig that turns fast about a target 0.7 m away, with a camera clock 60 ms behind
// the IMU's. With one seed the estimate runs away while it initialises: it used to enter TRACKING
// at 13 m/s with a velocity uncertainty of 4 m/s and reach 100 m/s; now it does not enter while the
// filter does not know its velocity. With another it tracked with its velocity known to 0.3 m/s
// while it moved the camera tens of degrees off the way the tracks show, 2 to 4.5 m/s against a
// true 0.7 m/s from 8 s on: that is told and lost, and the odometry restarts where the rig was.
TEST(OdometryEndToEnd, AnEstimateThatRunsAwayIsNeverReportedTracking) {
  struct Case {
    int seed;
    const char *warning;  // null: none
  };
  const Case cases[] = {
      {2, nullptr},
      {1, "it moves the camera "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    ScenarioRun run(backendtest::fastHandHeldOrbit(simulatedSeconds(12.0, 6.0), 1, c.seed),
                    SimInput::MONO_FEATURES,
                    [](Parameters &p) { p.odometry.outputBeforeInit = true; });
    run.cameraClockOffset = -0.06;
    testing::internal::CaptureStderr();
    run.runInOrder();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trackingWhileRunAway(run), 0);
    const std::string line = "the estimate ran away at ";
    if (!c.warning) {
      EXPECT_EQ(warnings.find(line), std::string::npos) << warnings;
      continue;
    }
    ASSERT_NE(warnings.find(line), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    // The restarted filter's first output lies where the rig was (it stays within a metre of
    // where it started), not where the run-away went.
    std::size_t lost = 0;
    while (lost < run.poses.size() && run.poses[lost].status != LOST_TRACKING) ++lost;
    ASSERT_LT(lost + 1, run.poses.size());
    EXPECT_LT(run.poses[lost + 1].position.norm(), 1.0);
  }
}

// A hand-held mono rig shaken fast, whose camera starts 1.5 s after its IMU while the rig rests:
// its few short tracks scatter the direction they show by tens of degrees. Its estimate holds
// (better than with the camera from the start); the motion check used to call it run away at
// 7.93 s, 22 degrees off, where its tracks allow 39.
TEST(OdometryEndToEnd, AShakenHandHeldMonoRigIsNotLostByTheScatterOfItsTracks) {
  ScenarioRun run(backendtest::shakenHandHeld(8.5, 1, 3), SimInput::MONO_FEATURES);
  testing::internal::CaptureStderr();
  run.runInOrder([&](int frame) { return run.frameInput(frame); },
                 [](const simulation::ScenarioEvent &event) {
                   return event.kind == simulation::ScenarioEvent::Kind::IMU || event.time >= 1.5;
                 });
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testsupport::lossLines(warnings), 0) << warnings;
  ASSERT_FALSE(run.poses.empty());
  EXPECT_EQ(run.poses.back().status, TRACKING);
}

// A slow walk (0.4 m/s) with a board carried across the view 1.5 m ahead at 3 m/s from 8 s, which
// soon carries nearly all of the camera's features: their way leaps 100 degrees off the filter's
// while the filter keeps to its way, which was right. The motion check used to call the estimate
// run away at 9.46 s ("... 101 degrees off ... Check the rig's settings"); now the frames are
// judged on the few tracks beside the board, which fit the filter, and the estimate keeps its
// status.
TEST(OdometryEndToEnd, ABoardCarriedAcrossTheViewIsNoLoss) {
  simulation::ScenarioSettings settings = walk(10.0);
  settings.trajectory = simulation::TrajectorySettings::slow();
  settings.imu = simulation::ImuSettings::consumerGrade(3);
  settings.world.seed = 3;
  settings.features.seed = 3;
  ScenarioRun run(settings, SimInput::MONO_FEATURES, [](Parameters &p) {
    p.odometry.rngSeed = 3;
    p.tracker.ransacRngSeed = 3;
  });
  simulation::CrossingBoardSettings board;
  board.distance = 1.5;
  board.speed = 3.0;
  board.seed = 3;
  simulation::CrossingBoardScene scene(run.scenario, board);
  testing::internal::CaptureStderr();
  run.runInOrder([&](int frame) { return run.frameInputOf(scene, frame); });
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testsupport::lossLines(warnings), 0) << warnings;
  for (const ReportedPose &pose : run.poses) {
    if (pose.time > 2.0) {
      EXPECT_EQ(pose.status, TRACKING) << pose.time;
    }
  }
}

// A lens covered from 4 s on (no features): the visual updates have nothing to try, and the
// fail window declares the loss, told as the camera seeing too little, without a setting to
// check: the rig's settings are right.
TEST(OdometryEndToEnd, ACoveredLensIsLostAsACameraThatSawTooLittle) {
  for (int cameras : {1, 2}) {
    SCOPED_TRACE(cameras);
    ScenarioRun run(walk(7.0, cameras), cameras == 1 ? SimInput::MONO_FEATURES
                                                     : SimInput::STEREO_FEATURES);
    testing::internal::CaptureStderr();
    run.runInOrder([&](int frame) {
      ScenarioRun::FrameInput input = run.frameInput(frame);
      if (run.scenario.frameTime(frame) >= 4.0) input.features.clear();
      return input;
    });
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testsupport::lossLines(warnings), 1) << warnings;
    EXPECT_NE(warnings.find("the visual updates failed over the last 2.0 s"), std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find(": the camera saw too little, fewer than 4 tracks to update with in "
                            "most frames (a covered or dark lens, a blank view, or too few "
                            "features given)\n"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(warnings.find("Check the rig's settings"), std::string::npos) << warnings;
  }
}

// After a gap of the IMU samples the filter has predicted blind across it: the first frame after
// the gap is lost, and the line names the gap. A stereo rig then tracks again, from the last
// position it knew (where the rig went in the gap nobody knows).
TEST(OdometryEndToEnd, AGapOfTheImuIsLostAtOnceAndNamed) {
  ScenarioRun run(walk(12.0, 2), SimInput::STEREO_FEATURES);
  testing::internal::CaptureStderr();
  run.runInOrder([&](int frame) { return run.frameInput(frame); },
                 [](const simulation::ScenarioEvent &event) {
                   return event.kind == simulation::ScenarioEvent::Kind::FRAME ||
                          event.time < 4.0 || event.time >= 9.0;
                 });
  const std::string warnings = testing::internal::GetCapturedStderr();
  std::size_t after = 0;
  while (after < run.poses.size() && run.poses[after].time < 9.0) ++after;
  ASSERT_LT(after + 30, run.poses.size());
  EXPECT_EQ(run.poses[after].status, LOST_TRACKING);
  EXPECT_NE(warnings.find("It follows a gap of 5.0 s in the IMU samples (3.995 to 9.000 s)"),
            std::string::npos)
      << warnings;
  EXPECT_EQ(trackingWhileRunAway(run), 0);
  std::size_t again = after;
  while (again < run.poses.size() && run.poses[again].status != TRACKING) ++again;
  ASSERT_LT(again + 30, run.poses.size());
  for (std::size_t i = again; i < run.poses.size(); ++i) EXPECT_EQ(run.poses[i].status, TRACKING);
  // The way from there on is the rig's.
  const ReportedPose &first = run.poses[again];
  const ReportedPose &last = run.poses.back();
  const double estimated = (last.position - first.position).norm();
  const double travelled =
      (run.scenario.groundTruth(last.time).position - run.scenario.groundTruth(first.time).position)
          .norm();
  EXPECT_NEAR(estimated, travelled, 0.1 * travelled);
}

// A mono walk lost at a gap of the IMU samples starts its filter again in motion. Its first
// visual updates may settle on a scale a fifth of the truth, with its points about a metre away
// where they were 4 to 6 m before the loss, and a speed near zero known to some cm/s: it used to
// report TRACKING so from 10.5 s on, at a quarter of the true speed. It enters TRACKING only once
// its points lie about as far as before. After a gap of 1 s the filter tracks on, blind, until
// it runs away and is lost: the frames of that run-away are no distance to compare with, and the
// filter started again used to report TRACKING at a twentieth of the true speed from 7.8 s on.
// After a gap of 3 s it came back within half a second of its start, at a third of the speed,
// before the tracks and IMU readings of a second could tell its velocity. After a gap of 30 s
// those judged its velocity far off, but a frame whose tracks judged none let it in at 44 % of
// the speed.
TEST(OdometryEndToEnd, ARestartInMotionTracksOnlyWithTheScaleItHadBefore) {
  struct Gap {
    double from, to;
  };
  for (const Gap gap : {Gap{5.0, 10.0}, Gap{5.0, 6.0}, Gap{5.0, 8.0}, Gap{5.0, 35.0}}) {
    SCOPED_TRACE(gap.to - gap.from);
    const double seconds = std::max(14.0, gap.to + 4.0);
    ScenarioRun run(walk(simulatedSeconds(seconds, seconds - 1.0)), SimInput::MONO_FEATURES);
    testing::internal::CaptureStderr();
    run.runInOrder([&](int frame) { return run.frameInput(frame); },
                   [&](const simulation::ScenarioEvent &event) {
                     return event.kind == simulation::ScenarioEvent::Kind::FRAME ||
                            event.time < gap.from || event.time >= gap.to;
                   });
    testing::internal::GetCapturedStderr();
    std::size_t lost = 0;
    while (lost < run.poses.size() &&
           (run.poses[lost].time < gap.to || run.poses[lost].status != LOST_TRACKING)) {
      ++lost;
    }
    ASSERT_LT(lost, run.poses.size());
    for (std::size_t i = lost; i < run.poses.size(); ++i) {
      const ReportedPose &pose = run.poses[i];
      if (pose.status != TRACKING) continue;
      const double trueSpeed = run.scenario.groundTruth(pose.time).velocity.norm();
      EXPECT_GE(pose.velocity.norm(), 0.5 * trueSpeed) << pose.time;
    }
  }
}

// Across a pause of the frames the filter runs on the IMU alone: after 5 s its position is some
// tenths of a metre off and it tracks on; after 10 s it is metres off, and the first frame after
// the pause is lost with a line that names the pause and what it did to the position, not a
// run-away: the speed may well be right.
TEST(OdometryEndToEnd, APauseOfTheFramesThatLeavesThePositionFarOffIsLost) {
  struct Case {
    double pause;
    bool lost;
  };
  for (const Case c : {Case{5.0, false}, Case{10.0, true}}) {
    SCOPED_TRACE(c.pause);
    const double from = 5.0, to = from + c.pause;
    ScenarioRun run(walk(to + 1.0), SimInput::MONO_FEATURES);
    testing::internal::CaptureStderr();
    runWithoutFramesBetween(run, from, to);
    const std::string warnings = testing::internal::GetCapturedStderr();
    std::size_t after = 0;
    while (after < run.poses.size() && run.poses[after].time < to) ++after;
    ASSERT_LT(after, run.poses.size());
    EXPECT_EQ(run.poses[after].status, c.lost ? LOST_TRACKING : TRACKING);
    EXPECT_EQ(testsupport::lossLines(warnings), c.lost ? 1 : 0) << warnings;
    if (!c.lost) continue;
    EXPECT_NE(warnings.find("Quilvane WARN: tracking is reported lost at 15.000 s: across 10.0 s "
                            "without visual updates the filter's position uncertainty grew by "),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("where TRACKING holds up to 2.5 m and 2.0 m/s. It follows 10.0 s "
                            "without frames (4.965 to 15.000 s), in which the filter ran on the "
                            "IMU alone\n"),
              std::string::npos)
        << warnings;
  }
}

// The filter lost after such a pause had kept its velocity and tilt, only its position grew
// uncertain: a mono filter started again from zero velocity and the accelerometer's tilt settled
// on a third of the speed and reported TRACKING so for seconds (after the 20 s pause, too). Started
// from the state it trusted, carried on by the IMU across the pause, it tracks at the rig's
// speed within a second, from the last tracked position as every restart.
TEST(OdometryEndToEnd, AMonoFilterLostAfterAPauseOfTheFramesStartsAgainFromTheStateItTrusted) {
  for (const double pause : {10.0, 20.0}) {
    SCOPED_TRACE(pause);
    const double from = 5.0, to = from + pause;
    ScenarioRun run(walk(to + 5.0), SimInput::MONO_FEATURES);
    testing::internal::CaptureStderr();
    runWithoutFramesBetween(run, from, to);
    testing::internal::GetCapturedStderr();
    std::size_t back = 0;
    while (back < run.poses.size() && run.poses[back].time < to) ++back;
    while (back < run.poses.size() && run.poses[back].status != TRACKING) ++back;
    ASSERT_LT(back, run.poses.size());
    EXPECT_LT(run.poses[back].time, to + 1.0);
    for (std::size_t i = back; i < run.poses.size(); ++i) {
      const ReportedPose &pose = run.poses[i];
      if (pose.status != TRACKING) continue;
      const double trueSpeed = run.scenario.groundTruth(pose.time).velocity.norm();
      EXPECT_GE(pose.velocity.norm(), 0.5 * trueSpeed) << pose.time;
      EXPECT_LE(pose.velocity.norm(), 2.0 * trueSpeed + 1.0) << pose.time;
    }
    // The way from there on is the rig's.
    const ReportedPose &first = run.poses[back], &last = run.poses.back();
    const double estimated = (last.position - first.position).norm();
    const double travelled = (run.scenario.groundTruth(last.time).position -
                              run.scenario.groundTruth(first.time).position)
                                 .norm();
    EXPECT_NEAR(estimated, travelled, 0.1 * travelled);
  }
}

// The frames that come while the IMU pauses wait for its samples; those of the gap belong to the
// filter that is lost at the first frame after it. The filter started again takes none of them:
// within a few samples they would give it the gap's last moments of motion in milliseconds.
TEST(OdometryEndToEnd, AFilterStartedAgainTakesNoFrameFromBeforeItsStart) {
  ScenarioRun run(walk(10.0), SimInput::MONO_FEATURES, [](Parameters &p) {
    p.odometry.outputBeforeInit = true;
    p.odometry.outputAfterLost = true;
  });
  testing::internal::CaptureStderr();
  run.runInOrder([&](int frame) { return run.frameInput(frame); },
                 [](const simulation::ScenarioEvent &event) {
                   return event.kind == simulation::ScenarioEvent::Kind::FRAME ||
                          event.time < 3.0 || event.time >= 8.0;
                 });
  testing::internal::GetCapturedStderr();
  std::size_t lost = 0;
  while (lost < run.poses.size() && run.poses[lost].status != LOST_TRACKING) ++lost;
  ASSERT_LT(lost + 10, run.poses.size());
  const double restart = run.poses[lost].time;
  EXPECT_LT(run.scenario.frameTime(run.poses[lost].tag), restart - 0.1) << "a frame of the gap";
  for (std::size_t i = lost + 1; i < run.poses.size(); ++i) {
    EXPECT_GT(run.scenario.frameTime(run.poses[i].tag), restart) << run.poses[i].time;
  }
}

// Without visual updates the filter integrates the IMU alone, its biases unknown.
TEST(OdometryEndToEnd, WithoutVisualUpdatesTheImuDrifts) {
  const auto withoutVision = [](Parameters &p) {
    p.odometry.visualUpdateEnabled = false;
    p.odometry.outputBeforeInit = true;
  };
  // Drift outgrows the visual error twentyfold only after some seconds, also under the sanitizers.
  const double seconds = 10.0;
  ScenarioRun visual(walk(seconds), SimInput::MONO_FEATURES);
  ScenarioRun inertial(walk(seconds), SimInput::MONO_FEATURES, withoutVision);
  visual.runInOrder();
  inertial.runInOrder();
  const Accuracy withVision = visual.accuracy(true);
  const Accuracy deadReckoning = inertial.accuracy(true);
  report("IMU dead reckoning", deadReckoning);
  ASSERT_GT(deadReckoning.tracked, static_cast<int>(minimumOutputs(seconds)));
  EXPECT_GT(deadReckoning.rms, 20.0 * withVision.rms);
  EXPECT_GT(deadReckoning.rms, 0.5);
}

bool samePoses(const std::vector<ReportedPose> &a, const std::vector<ReportedPose> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].time != b[i].time || a[i].status != b[i].status || a[i].tag != b[i].tag ||
        a[i].position != b[i].position || a[i].orientation != b[i].orientation) {
      return false;
    }
  }
  return true;
}

TEST(OdometryEndToEnd, SameSeedGivesBitIdenticalOutputs) {
  const auto seeded = [](int seed) {
    return [seed](Parameters &p) {
      p.odometry.rngSeed = seed;
      p.odometry.trackSampling = TrackSampling::RANDOM;
    };
  };
  const double seconds = simulatedSeconds(8.0, 3.0);
  ScenarioRun first(walk(seconds), SimInput::MONO_FEATURES, seeded(3));
  ScenarioRun again(walk(seconds), SimInput::MONO_FEATURES, seeded(3));
  ScenarioRun other(walk(seconds), SimInput::MONO_FEATURES, seeded(4));
  first.runInOrder();
  again.runInOrder();
  other.runInOrder();
  // Enough outputs to compare: a mono start tracks from about a second on.
  ASSERT_GT(first.poses.size(), minimumOutputs(seconds) / 2);
  EXPECT_TRUE(samePoses(first.poses, again.poses));
  EXPECT_FALSE(samePoses(first.poses, other.poses)) << "the seed chooses candidates and frames";
}

// Gyroscope, accelerometer and frames come from three threads, each slightly out of order, while
// this thread steps the driver: the synchroniser puts them back in order, so the outputs are
// those of the same inputs given in order.
TEST(OdometryEndToEnd, OutOfOrderInputsFromThreadsGiveTheInOrderOutputs) {
  const double seconds = simulatedSeconds(8.0, 3.0);
  ScenarioRun ordered(walk(seconds), SimInput::MONO_FEATURES);
  ordered.runInOrder();

  ScenarioRun threaded(walk(seconds), SimInput::MONO_FEATURES);
  const simulation::Scenario &scenario = threaded.scenario;
  const double imuRate = scenario.imu().settings().rate;
  const long imuSamples = std::lround(std::floor(scenario.settings().duration * imuRate)) + 1;
  // Within blocks of 6 samples (less than the synchroniser's lag of 15) the order is shuffled.
  constexpr long BLOCK = 6;
  const auto inertial = [&](unsigned seed, bool gyroscope) {
    return [&, seed, gyroscope](testsupport::Pacer &pacer, int participant) {
      std::mt19937 rng(seed);
      for (long start = 0; start < imuSamples; start += BLOCK) {
        std::vector<long> block;
        for (long i = start; i < std::min(imuSamples, start + BLOCK); ++i) block.push_back(i);
        std::shuffle(block.begin(), block.end(), rng);
        for (long i : block) {
          pacer.advance(participant, start / imuRate, i / imuRate);
          const simulation::ImuSample sample = scenario.imu().sample(i);
          if (gyroscope) {
            threaded.driver->addGyro(sample.time, sample.gyroscope);
          } else {
            threaded.driver->addAcc(sample.time, sample.accelerometer);
          }
        }
      }
    };
  };
  const auto frames = [&](testsupport::Pacer &pacer, int participant) {
    for (int frame = 0; frame < scenario.frameCount(); ++frame) {
      pacer.advance(participant, scenario.frameTime(frame), scenario.frameTime(frame));
      threaded.addFrame(frame);
    }
  };
  // The producers stay within 0.15 s of the filter time, so that the synchroniser always gets
  // the samples it waits for. The driver processes one sample at a time, each only once every
  // producer has given what lies up to 0.02 s (four IMU samples) past the filter time, so that a
  // thread the machine holds back changes nothing: the next sample, the accelerometer samples
  // around it and its frame are all there, as with the inputs in order.
  testsupport::PacedProducers producers({inertial(1, true), inertial(2, false), frames}, 0.15,
                                        0.02);
  producers.run([&](double &reached) {
    if (!threaded.stepOnce()) return false;
    threaded.driver->getBackend()->getTime(reached);
    return true;
  });
  ASSERT_GT(ordered.poses.size(), minimumOutputs(seconds));
  EXPECT_TRUE(samePoses(ordered.poses, threaded.poses));
}

}  // namespace
