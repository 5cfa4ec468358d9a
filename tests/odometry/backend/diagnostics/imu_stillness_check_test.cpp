#include "odometry/backend/diagnostics/imu_stillness_check.hpp"

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/runaway_lines.hpp"
#include "support/sanitizer.hpp"
#include "tracker/tracker.hpp"

// The warning for a rig in motion that the still-IMU detector holds still: its verdicts on
// frames made to order, and on the synthetic walks and rests, through the whole odometry.
namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using odometry::ImuStillnessCheck;

const char *const STILLNESS_WARNING =
    "Quilvane WARN: the still-IMU detector (imuStationaryEnabled) held the rig still for ";

// One frame of one camera as the check sees it: whether the IMU holds the rig still, the
// gyroscope's turn, the rotation fit of the camera's tracks and whether the tracker saw the image
// move (its visual stationarity).
struct Frame {
  bool imuStill = true;
  double gyroscopeDegrees = 0.5;
  double turnDegrees = 0.5;
  std::size_t inliers = 150;
  std::size_t tracks = 180;
  bool imageMoving = true;
};

// Frames 1/16 s apart, whose sums are exact.
constexpr double FRAME_INTERVAL = 0.0625;
constexpr int MISLED_FRAMES = 8;

tracker::TrackerOutput trackerOutput(const Frame &frame) {
  tracker::TrackerOutput output;
  output.dt = FRAME_INTERVAL;
  output.features.resize(frame.tracks);
  output.rotation.inliers = frame.inliers;
  output.moving = frame.imageMoving;
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(frame.turnDegrees * M_PI / 180.0,
                                                 Eigen::Vector3d(0.2, 1.0, 0.1).normalized())
                                   .toRotationMatrix();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) output.rotation.previousToCurrent(r, c) = float(turn(r, c));
  }
  return output;
}

// What the check writes, and after which frame (-1: none).
struct Written {
  std::string text;
  int frame = -1;
};

Written check(const std::vector<Frame> &frames, int cameras = 1) {
  ImuStillnessCheck check;
  Written written;
  for (int i = 0; i < int(frames.size()); ++i) {
    testing::internal::CaptureStderr();
    check.startFrame(i * FRAME_INTERVAL, frames[i].imuStill ? FRAME_INTERVAL : 0.0,
                     frames[i].gyroscopeDegrees);
    for (int camera = 0; camera < cameras; ++camera) check.addCamera(trackerOutput(frames[i]));
    const std::string text = testing::internal::GetCapturedStderr();
    if (text.empty()) continue;
    EXPECT_EQ(written.frame, -1) << "written twice";
    written = {text, i};
  }
  return written;
}

std::vector<Frame> repeated(int count, const Frame &frame = Frame()) {
  return std::vector<Frame>(std::size_t(count), frame);
}

// Spells of three held-still frames in which the camera turns, `apart` frames apart.
std::vector<Frame> spells(int apart) {
  Frame moving;
  moving.imuStill = false;
  std::vector<Frame> frames;
  for (int spell = 0; spell < 6; ++spell) {
    for (int i = 0; i < apart; ++i) frames.push_back(i < 3 ? Frame() : moving);
  }
  return frames;
}

TEST(ImuStillnessCheck, CountsHeldStillFramesInWhichMostTracksTurnTheCamera) {
  Frame moving;
  moving.imuStill = false;
  Frame slow, half, few, passing, parallax;
  slow.turnDegrees = 0.2;
  slow.gyroscopeDegrees = 0.2;
  // An object that fills most of the view moves most tracks, while the gyroscope reads its bias.
  passing.gyroscopeDegrees = 0.02;
  // A sideways shift shows as more turn than the rig makes.
  parallax.turnDegrees = 0.9;
  half.inliers = 90;
  few.inliers = ImuStillnessCheck::MIN_INLIERS - 1;
  few.tracks = few.inliers;
  struct Case {
    const char *name;
    std::vector<Frame> frames;
    int writtenAfter;  // -1: never
  };
  const Case cases[] = {
      {"half a second of frames", repeated(MISLED_FRAMES), MISLED_FRAMES - 1},
      {"one frame short", repeated(MISLED_FRAMES - 1), -1},
      {"in spells, not in a row", spells(20), 2 * 20 + 1},
      // At most two spells within the window.
      {"spells too far apart", spells(100), -1},
      {"the IMU sees the motion", repeated(100, moving), -1},
      {"a turn within the noise of a fit at rest", repeated(100, slow), -1},
      {"half of the tracks turn: a moving object", repeated(100, half), -1},
      {"most tracks turn, the gyroscope does not: an object filling the view",
       repeated(100, passing), -1},
      {"the gyroscope turns more than half as much as the tracks",
       repeated(MISLED_FRAMES, parallax), MISLED_FRAMES - 1},
      {"too few tracks", repeated(100, few), -1},
  };
  for (const Case &c : cases) {
    const Written written = check(c.frames);
    EXPECT_EQ(written.frame, c.writtenAfter) << c.name << ": " << written.text;
  }
  // A frame that two cameras show turning counts once.
  EXPECT_EQ(check(repeated(MISLED_FRAMES), 2).frame, MISLED_FRAMES - 1);

  EXPECT_EQ(check(repeated(100)).text,
            "Quilvane WARN: the still-IMU detector (imuStationaryEnabled) held the rig still for "
            "0.50 s in 8 frames of the last 10 s in which the camera moved: most of its tracks fit "
            "a turn of 0.50 degrees a frame on average, at least 0.25 in each. An IMU cannot tell "
            "constant velocity from rest: turn imuStationaryEnabled off on rigs that move smoothly "
            "(vehicles, wheeled robots, smooth hand-held or walking motion)\n");
}

// What the check says of an estimate lost `after` seconds after the last of `frames`, and what it
// writes then.
struct Loss {
  std::string cause;
  std::string written;
};

Loss lossAfter(const std::vector<Frame> &frames, double after) {
  ImuStillnessCheck check;
  testing::internal::CaptureStderr();
  for (int i = 0; i < int(frames.size()); ++i) {
    check.startFrame(i * FRAME_INTERVAL, frames[i].imuStill ? FRAME_INTERVAL : 0.0,
                     frames[i].gyroscopeDegrees);
    check.addCamera(trackerOutput(frames[i]));
  }
  const std::string before = testing::internal::GetCapturedStderr();
  EXPECT_EQ(before, "") << "written before the loss";
  testing::internal::CaptureStderr();
  Loss loss;
  loss.cause = check.causeOfLoss((int(frames.size()) - 1) * FRAME_INTERVAL + after);
  loss.written = testing::internal::GetCapturedStderr();
  return loss;
}

std::vector<Frame> followedBy(std::vector<Frame> frames, int count, const Frame &frame) {
  frames.insert(frames.end(), std::size_t(count), frame);
  return frames;
}

// Each hold of the detector sets the filter's velocity to zero while the rig moves: an estimate
// lost soon after, its camera moving otherwise than its tracks show, names the detector, with the
// warning first where frames it counts came, however few. A hold whose image stood still is a
// rest, rightly held, and no cause.
TEST(ImuStillnessCheck, NamesTheDetectorAsTheCauseOfALossSoonAfterAHold) {
  Frame moving, stillTurn, rest;
  moving.imuStill = false;
  rest.turnDegrees = 0.02;
  rest.gyroscopeDegrees = 0.01;
  rest.imageMoving = false;
  // A slow walk turns the camera too little between frames to count.
  stillTurn.turnDegrees = 0.1;
  stillTurn.gyroscopeDegrees = 0.1;
  const double soon = ImuStillnessCheck::LOSS_SECONDS - FRAME_INTERVAL;
  const double late = ImuStillnessCheck::LOSS_SECONDS + FRAME_INTERVAL;
  const std::vector<Frame> twoMisled = followedBy(repeated(2), 1, moving);
  // The last frame held is frame 1, at 0.0625 s.
  const std::string named =
      "It follows frames in which the still-IMU detector (imuStationaryEnabled) held the filter "
      "still while the camera moved, the last at 0.062 s: an IMU cannot tell constant velocity "
      "from rest; turn imuStationaryEnabled off on rigs that move smoothly";
  const std::string warning =
      "Quilvane WARN: the still-IMU detector (imuStationaryEnabled) held the rig still for 0.12 s "
      "in 2 frames of the last 10 s in which the camera moved: most of its tracks fit a turn of "
      "0.50 degrees a frame on average, at least 0.25 in each. An IMU cannot tell constant "
      "velocity from rest: turn imuStationaryEnabled off on rigs that move smoothly (vehicles, "
      "wheeled robots, smooth hand-held or walking motion)\n";
  struct Case {
    const char *name;
    std::vector<Frame> frames;
    double after;
    std::string cause, written;
  };
  const Case cases[] = {
      {"two frames held while the camera turned", twoMisled, soon - FRAME_INTERVAL, named,
       warning},
      {"the same, the loss later", twoMisled, late - FRAME_INTERVAL, "", ""},
      {"held while the camera turned too little to count",
       followedBy(repeated(2, stillTurn), 1, moving), soon - FRAME_INTERVAL, named, ""},
      {"no hold", repeated(40, moving), 0.0, "", ""},
      {"held at rest", followedBy(repeated(40, rest), 1, moving), soon - FRAME_INTERVAL, "", ""},
  };
  for (const Case &c : cases) {
    const Loss loss = lossAfter(c.frames, c.after);
    EXPECT_EQ(loss.cause, c.cause) << c.name;
    EXPECT_EQ(loss.written, c.written) << c.name;
  }
}

// The walk of the end-to-end tests, and the same path driven by a wheeled robot on a flat floor
// (without the walker's sway in height, pitch and roll), on which the detector holds the rig
// still more often.
simulation::ScenarioSettings walk(double seconds, int cameras, bool flatFloor) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = cameras;
  if (flatFloor) {
    settings.trajectory.heightAmplitude = 0.0;
    settings.trajectory.pitchAmplitude = 0.0;
    settings.trajectory.rollAmplitude = 0.0;
  }
  return settings;
}

// Quarter-size frames: rendering takes most of the time of a run.
simulation::ScenarioSettings withSmallFrames(simulation::ScenarioSettings settings) {
  settings.rig.width = 320;
  settings.rig.height = 200;
  return settings;
}

simulation::ScenarioSettings rest(double seconds, int cameras) {
  simulation::ScenarioSettings settings = walk(seconds, cameras, false);
  settings.trajectory.speed = 0.0;
  return settings;
}

void detectStillness(Parameters &parameters) {
  parameters.odometry.imuStationaryEnabled = true;
}

std::string stderrOfTheRun(ScenarioRun &run) {
  testing::internal::CaptureStderr();
  run.runInOrder();
  return testing::internal::GetCapturedStderr();
}

TEST(ImuStillnessCheckOnTheRig, WarnsOnTheSmoothWalk) {
  struct Case {
    const char *name;
    simulation::ScenarioSettings settings;
    SimInput input;
  };
  const Case cases[] = {
      {"flat floor, stereo features", withSmallFrames(walk(7.0, 2, true)),
       SimInput::STEREO_FEATURES},
      {"flat floor, mono images", withSmallFrames(walk(6.0, 1, true)), SimInput::MONO_IMAGES},
  };
  for (const Case &c : cases) {
    if (testsupport::SANITIZED_BUILD && c.input == SimInput::MONO_IMAGES) continue;
    ScenarioRun run(c.settings, c.input, detectStillness);
    // The filter that the detector holds still moves the camera otherwise than its tracks show:
    // its estimate is lost too, and each loss names the detector.
    const std::string all = stderrOfTheRun(run);
    const std::string written = testsupport::withoutRunawayLines(all);
    // The warning alone, once.
    EXPECT_EQ(written.rfind(STILLNESS_WARNING, 0), 0u) << c.name << ": " << written;
    EXPECT_EQ(written.find('\n'), written.size() - 1) << c.name << ": " << written;
    std::istringstream lines(all);
    int losses = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("the estimate ran away") == std::string::npos) continue;
      ++losses;
      EXPECT_NE(line.find(". It follows frames in which the still-IMU detector "
                          "(imuStationaryEnabled) held the filter still while the camera moved"),
                std::string::npos)
          << c.name << ": " << line;
    }
    EXPECT_GT(losses, 0) << c.name;
  }
}

// A rig that rests for 3 s, which the detector rightly holds still, then walks with gravity set
// 10 % high: the estimate runs away, lost at 4.17 s. The line named the detector, held until
// 3.135 s while the walk began, as its cause; a hold of a rig whose image stood still is a rest,
// and the line names the settings instead (gravity, as the warning of the start says).
TEST(ImuStillnessCheckOnTheRig, ARestBeforeALossIsNoCauseOfIt) {
  simulation::ScenarioSettings settings = walk(5.0, 1, false);
  settings.trajectory.stationaryDuration = 3.0;
  ScenarioRun run(settings, SimInput::MONO_FEATURES, [](Parameters &parameters) {
    detectStillness(parameters);
    parameters.odometry.gravity *= 1.1;
  });
  const std::string written = stderrOfTheRun(run);
  ASSERT_EQ(testsupport::lossLines(written), 1) << written;
  EXPECT_EQ(written.find("still-IMU detector"), std::string::npos) << written;
  EXPECT_NE(written.find("Check the rig's settings (gravity, "), std::string::npos) << written;
}

// A run as runInOrder makes it, with the frames that `frameOf` gives for a frame number: what was
// written, and of the outputs after the first second, those that the IMU held still and those
// whose image moved (the tracker's visual stationarity).
struct RunOutcome {
  std::string written;
  int outputs = 0;
  int imuStill = 0;
  int imageMoving = 0;
};

RunOutcome runCounting(ScenarioRun &run,
                       const std::function<ScenarioRun::FrameInput(int frame)> &frameOf) {
  using Step = odometry::OdometryDriver::StepResult;
  RunOutcome outcome;
  testing::internal::CaptureStderr();
  for (const simulation::ScenarioEvent &event : run.scenario.events()) {
    if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      run.addFrame(frameOf(event.index));
      continue;
    }
    run.addImu(event.index);
    Step step;
    while ((step = run.driver->processNextSample()) != Step::NOTHING_TO_PROCESS) {
      if (step != Step::OUTPUT_READY || event.time < 1.0) continue;
      const odometry::BackendOutput &output = run.driver->getOutput();
      ++outcome.outputs;
      outcome.imuStill += output.stationaryImu;
      outcome.imageMoving += !output.stationaryVisual;
    }
  }
  outcome.written = testing::internal::GetCapturedStderr();
  return outcome;
}

// At rest the status stays INIT.
void detectStillnessAtRest(Parameters &parameters) {
  detectStillness(parameters);
  parameters.odometry.outputBeforeInit = true;
}

TEST(ImuStillnessCheckOnTheRig, SilentAtRestAndWithoutTheSetting) {
  ScenarioRun still(rest(4.0, 1), SimInput::MONO_FEATURES, detectStillnessAtRest);
  const RunOutcome outcome = runCounting(still, [&](int frame) { return still.frameInput(frame); });
  EXPECT_EQ(outcome.written, "");
  EXPECT_GT(outcome.imuStill, 0.9 * outcome.outputs);

  ScenarioRun off(walk(7.0, 1, true), SimInput::MONO_FEATURES);
  EXPECT_EQ(stderrOfTheRun(off), "");
}

// A rig at rest while a flat object crosses its view at 1 m/s, its middle passing the camera's
// axis at 2 s: a poster 2 m in front of the camera, which takes up to a third of the tracks, and a
// panel 1 m in front, which fills more than half of the view from 1.2 s to 2.8 s (a vehicle
// passing close).
// Their tracks move, and the tracker's visual stationarity says that the image moves; the IMU
// holds the rig still.
TEST(ImuStillnessCheckOnTheRig, SilentAtRestWithAMovingObjectInView) {
  if (testsupport::SANITIZED_BUILD) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  struct Case {
    const char *name;
    double distance;  // m
    double halfWidth, halfHeight;
  };
  const Case cases[] = {{"poster", 2.0, 0.4, 0.5}, {"panel filling the view", 1.0, 0.8, 0.8}};
  for (const Case &c : cases) {
    const simulation::ScenarioSettings settings = rest(4.0, 1);
    ScenarioRun run(settings, SimInput::MONO_IMAGES, detectStillnessAtRest);
    const simulation::Scenario &scenario = run.scenario;
    simulation::World world = simulation::World::boxRoom(settings.world);
    const simulation::CameraPose camera = scenario.cameraPose(0, 0);
    simulation::TexturedPlane object;
    object.uAxis = camera.cameraToWorld.col(0);
    object.vAxis = camera.cameraToWorld.col(1);
    object.halfWidth = c.halfWidth;
    object.halfHeight = c.halfHeight;
    object.textureCenter = Eigen::Vector2d(120.0, 80.0);
    const auto objectAt = [&](double t) -> Eigen::Vector3d {
      return camera.position + c.distance * camera.cameraToWorld.col(2) + (t - 2.0) * object.uAxis;
    };
    object.center = objectAt(0.0);
    const int objectIndex = world.addPlane(object);
    const simulation::Renderer renderer(scenario.rig().camera(0));

    const RunOutcome outcome = runCounting(run, [&](int frame) {
      world.plane(objectIndex).center = objectAt(scenario.frameTime(frame));
      ScenarioRun::FrameInput input;
      input.frame = frame;
      input.first = renderer.render(world, scenario.cameraPose(frame, 0));
      return input;
    });
    EXPECT_EQ(outcome.written, "") << c.name;
    EXPECT_GT(outcome.imuStill, 0.9 * outcome.outputs) << c.name;
    EXPECT_GT(outcome.imageMoving, outcome.outputs / 2) << c.name;
  }
}

}  // namespace
