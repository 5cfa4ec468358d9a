#include "odometry/backend/diagnostics/rotation_consistency.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "odometry/backend/diagnostics/turns.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/runaway_lines.hpp"
#include "support/sanitizer.hpp"
#include "tracker/tracker.hpp"

// The comparison of the camera's turn between frames, as the tracks show it, with the gyroscope's
// through imuToCamera: its verdicts on synthetic turning rigs, and its warnings on the
// demonstration's walk with the integration mistakes, and its silence on right rigs, one of them
// a hand-held camera orbiting a near target.
namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;
using turntest::fitOf;
using turntest::forwardCamera;
using turntest::RotationFit;
using turntest::TurningCamera;

constexpr double DEGREE = M_PI / 180.0;
const char *const WARNING = "turns otherwise than the gyroscope says through its imuToCamera";
const char *const INVERTED = "is imuToCamera the IMU-to-camera transform, not camera-to-IMU?";
const char *const DEGREES = "are the gyroscope readings in degrees per second?";
const char *const AXES = "are the IMU axes those of the calibration?";

// A rig at rest for a while, then turning at `rate` about a slowly wandering axis, seen by a
// gyroscope with a bias and by a camera whose fits are exact: a stereo camera with pose fits, or
// a mono one with rotation fits and their tracks. The host's mistake turns what the engine gets:
// the readings, the transform it is told, or the frame times (a camera clock `clockOffset`
// seconds ahead of the IMU's). The session's diagnostics take it as the back end gives it.
struct SyntheticRig {
  double restSeconds = 0.5;
  double rate = 10.0 * DEGREE;  // rad/s
  // rad/s, about 2 degrees per second
  Eigen::Vector3d bias = Eigen::Vector3d(0.02, -0.03, 0.01);
  bool poseFits = true;
  std::function<Eigen::Vector3d(const Eigen::Vector3d &)> reading = [](const Eigen::Vector3d &w) {
    return w;
  };
  Eigen::Matrix3d givenImuToCamera = forwardCamera();
  // After the rest the camera repeats one image this long while the rig rolls at `rate`.
  double frozenSeconds = 0.0;
  // Every n-th frame the fits are of an object that passes through the view, not of the scene.
  int passingObjectEvery = 0;
  double clockOffset = 0.0;  // s, camera time minus IMU time
  // The turning after the rest, where set: rad/s in IMU coordinates at a time since the rest.
  std::function<Eigen::Vector3d(double)> turning;
  double frameRate = 20.0;
  double imuRate = 200.0;

  Eigen::Vector3d angularVelocity(double t) const {
    if (t < restSeconds) return Eigen::Vector3d::Zero();
    if (t < restSeconds + frozenSeconds) return rate * Eigen::Vector3d::UnitX();
    if (turning) return turning(t - restSeconds);
    const Eigen::Vector3d axis(0.3 * std::sin(0.5 * t), 0.2 * std::cos(0.3 * t), 1.0);
    return rate * axis.normalized();
  }

  // What the camera shows of frame `frame` (at IMU time t): the scene's tracks follow the scene
  // from frame to frame, those of a passing object are its own.
  RotationFit cameraFit(TurningCamera &camera, int frame, double t,
                        const Eigen::Vector3d &frameTurn) const {
    if (t < restSeconds + frozenSeconds && t >= restSeconds) {
      return camera.turn(Eigen::Vector3d::Zero());
    }
    if (passingObjectEvery > 0 && frame % passingObjectEvery == 0) {
      camera.turn(forwardCamera() * frameTurn);
      return fitOf(forwardCamera(), Eigen::Vector3d(frameTurn.z(), frameTurn.x(), -frameTurn.y()),
                   1000);
    }
    return camera.turn(forwardCamera() * frameTurn);
  }

  // Runs `seconds` of samples and frames; returns what the diagnostics wrote, and gives their
  // verdict of the setup where asked.
  std::string run(double seconds, bool *setupMistakeNamed = nullptr) const {
    Parameters parameters;
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera.topLeftCorner<3, 3>() = givenImuToCamera;
    parameters.tracker.useStereo = poseFits;
    odometry::SessionDiagnostics diagnostics(parameters);
    const int samplesPerFrame = int(std::lround(imuRate / frameRate));
    const double step = 1.0 / imuRate;
    testing::internal::CaptureStderr();
    // The camera's turn since its previous frame: frames stamped t show the rig at IMU time
    // t - clockOffset.
    Eigen::Vector3d frameTurn = Eigen::Vector3d::Zero();
    TurningCamera camera;
    int frame = 0;
    for (int k = 0; k <= int(seconds * imuRate); ++k) {
      const double t = k * step, shown = t - clockOffset;
      if (k > 0) frameTurn += 0.5 * (angularVelocity(shown - step) + angularVelocity(shown)) * step;
      diagnostics.addImuSample(t, reading(angularVelocity(t) + bias), Eigen::Vector3d(0, 0, 9.81),
                               false);
      if (k % samplesPerFrame != 0) continue;
      diagnostics.startFrame(t, t, 0.0);
      tracker::TrackerOutput output;
      if (k > 0) {
        const RotationFit fit = cameraFit(camera, frame, shown, frameTurn);
        output.dt = samplesPerFrame * step;
        output.rotation.previousToCurrent = fit.previousToCurrent;
        output.rotation.inliers = 150;
        output.rotationInliers = fit.tracks;
        if (poseFits) output.poseRotation = output.rotation;
      }
      diagnostics.addTrackerOutput(0, output);
      frameTurn.setZero();
      ++frame;
    }
    if (setupMistakeNamed) *setupMistakeNamed = diagnostics.setupMistakeNamed();
    return testing::internal::GetCapturedStderr();
  }
};

// A rig shaken about every axis at once, one to two times a second (rad/s).
Eigen::Vector3d shaking(double t) {
  return Eigen::Vector3d(0.5 * std::sin(6.3 * t), 0.4 * std::sin(11.1 * t + 0.5),
                         0.3 * std::sin(8.9 * t + 2.0));
}

int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each mistake is named once, and only it, and is the verdict that the setup is wrong; a right
// rig is never warned about, also with a gyroscope bias of 2 degrees per second on turns of a
// tenth of a degree per frame (the bias is learnt while the camera shows the rig at rest), or
// without rest to learn it from, or with the bias of a poor gyroscope that no rest has told yet;
// nor when the fits of every other frame are of something else than the scene, nor when the
// camera repeats its image while the rig turns (that is no rest to learn the bias from).
TEST(RotationConsistencyTest, NamesTheMistakeThatMakesTheTurnsAgree) {
  Eigen::Matrix3d permutedAxes;
  permutedAxes << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  struct Case {
    const char *name;
    std::function<void(SyntheticRig &)> change;
    const char *cause;  // null: no warning
  } cases[] = {
      {"right", [](SyntheticRig &) {}, nullptr},
      {"slowly turning right", [](SyntheticRig &rig) { rig.rate = 2.0 * DEGREE; }, nullptr},
      {"slowly turning without rest",
       [](SyntheticRig &rig) {
         rig.rate = 2.0 * DEGREE;
         rig.restSeconds = 0.0;
       },
       nullptr},
      {"rotation fits only", [](SyntheticRig &rig) { rig.poseFits = false; }, nullptr},
      {"poor gyroscope bias not known yet",
       [](SyntheticRig &rig) {
         rig.rate = 1.5 * DEGREE;
         rig.restSeconds = 0.0;
         rig.bias = 3.0 * DEGREE * Eigen::Vector3d(0.6, -0.8, 0.0);
       },
       nullptr},
      {"every other frame of a passing object",
       [](SyntheticRig &rig) { rig.passingObjectEvery = 2; }, nullptr},
      {"repeated image while the rig rolls", [](SyntheticRig &rig) { rig.frozenSeconds = 1.0; },
       nullptr},
      {"inverted transform",
       [](SyntheticRig &rig) { rig.givenImuToCamera = forwardCamera().transpose(); }, INVERTED},
      {"degrees per second",
       [](SyntheticRig &rig) {
         rig.reading = [](const Eigen::Vector3d &w) { return Eigen::Vector3d(w / DEGREE); };
       },
       DEGREES},
      {"permuted axes",
       [&](SyntheticRig &rig) {
         rig.reading = [&](const Eigen::Vector3d &w) { return Eigen::Vector3d(permutedAxes * w); };
       },
       AXES},
      {"inverted transform seen by rotation fits only",
       [](SyntheticRig &rig) {
         rig.givenImuToCamera = forwardCamera().transpose();
         rig.poseFits = false;
         rig.rate = 60.0 * DEGREE;
       },
       INVERTED},
      // Compared at the camera clock's offset, once three stretches of 5 s of turns have agreed
      // on it (at about 15 s), over the 3 s of turns after.
      {"inverted transform, frames 100 ms late",
       [](SyntheticRig &rig) {
         rig.givenImuToCamera = forwardCamera().transpose();
         rig.clockOffset = 0.1;
         rig.turning = shaking;
       },
       INVERTED},
      {"permuted axes, frames 100 ms early, rotation fits only",
       [&](SyntheticRig &rig) {
         rig.reading = [&](const Eigen::Vector3d &w) { return Eigen::Vector3d(permutedAxes * w); };
         rig.clockOffset = -0.1;
         rig.poseFits = false;
         rig.turning = shaking;
       },
       AXES},
      {"inverted transform seen by rotation fits only, frames 100 ms late",
       [](SyntheticRig &rig) {
         rig.givenImuToCamera = forwardCamera().transpose();
         rig.clockOffset = 0.1;
         rig.poseFits = false;
         rig.turning = shaking;
       },
       INVERTED},
      {"right, frames 100 ms late",
       [](SyntheticRig &rig) {
         rig.clockOffset = 0.1;
         rig.turning = shaking;
       },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticRig rig;
    c.change(rig);
    bool mistakeNamed = false;
    const std::string written = rig.run(rig.clockOffset == 0.0 ? 10.0 : 21.0, &mistakeNamed);
    EXPECT_EQ(mistakeNamed, c.cause != nullptr);
    if (!c.cause) {
      EXPECT_EQ(occurrences(written, WARNING), 0) << written;
      if (rig.clockOffset == 0.0) {
        EXPECT_EQ(written, "");
      }
      continue;
    }
    EXPECT_EQ(occurrences(written, WARNING), 1) << written;
    EXPECT_EQ(occurrences(written, "Quilvane WARN: camera 0 "), 1) << written;
    EXPECT_EQ(occurrences(written, c.cause), 1) << written;
  }
}

// A hand that swirls the rig turns it at a steady rate about an axis that itself turns steadily
// (coning): a clock offset of the camera then acts on the turns as one fixed rotation about the
// swirl's axis does. Of a right rig whose frames are 50 to 100 ms late (or early) no cause is
// named, mono or stereo (the clock's own warning may come); IMU axes that no clock offset mimics
// (the swirl's axis flipped) are named.
TEST(RotationConsistencyTest, ClockOffsetOfASwirlingRigNamesNoCause) {
  Eigen::Matrix3d permutedAxes;
  permutedAxes << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  struct Case {
    double clockOffset;  // s
    double swirl;        // Hz
    bool permuted;
  } cases[] = {
      {0.05, 1.0, false}, {0.05, 2.0, false},   {0.075, 1.5, false}, {0.1, 1.0, false},
      {0.1, 2.0, false},  {-0.075, 1.5, false}, {-0.1, 2.0, false},  {0.075, 1.5, true},
  };
  for (const Case &c : cases) {
    for (const bool poseFits : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.clockOffset << " s, " << c.swirl << " Hz"
                   << (poseFits ? ", stereo" : ", mono") << (c.permuted ? ", permuted axes" : ""));
      SyntheticRig rig;
      rig.poseFits = poseFits;
      rig.clockOffset = c.clockOffset;
      rig.turning = [&c](double t) {
        const double phase = 2.0 * M_PI * c.swirl * t;
        return Eigen::Vector3d(40.0 * DEGREE *
                               Eigen::Vector3d(std::cos(phase), std::sin(phase), 0.3));
      };
      if (c.permuted) {
        rig.reading = [&](const Eigen::Vector3d &w) { return Eigen::Vector3d(permutedAxes * w); };
      }
      const std::string written = rig.run(10.0);
      EXPECT_EQ(occurrences(written, WARNING), c.permuted ? 1 : 0) << written;
      if (c.permuted) {
        EXPECT_EQ(occurrences(written, AXES), 1) << written;
      }
    }
  }
}

// The demonstration's walk (a stereo pair at 20 Hz, at rest for half a second), shortened, with
// one camera or two; image inputs need no landmarks.
simulation::ScenarioSettings walk(double seconds, SimInput input) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = 20.0;
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade();
  settings.rig.cameraCount = backendtest::isStereo(input) ? 2 : 1;
  settings.rig.width = 640;
  settings.rig.height = 400;
  const bool images = input == SimInput::STEREO_IMAGES || input == SimInput::MONO_IMAGES;
  if (images) settings.world.landmarkCount = 0;
  return settings;
}

// A panel 1.6 m square held 1 m in front of camera 0 as the camera turns, sliding sideways at
// 1 m/s and across the middle of the view at 2 s: a subject that the camera follows, which fills
// more than half of the view from 1.2 s to 2.8 s. Its tracks turn otherwise than the gyroscope,
// as no mistake of the rig's setup would make them.
class FollowedPanel {
 public:
  explicit FollowedPanel(const ScenarioRun &run)
      : scenario(run.scenario), world(simulation::World::boxRoom(scenario.settings().world)) {
    simulation::TexturedPlane panel;
    panel.halfWidth = panel.halfHeight = 0.8;
    panel.textureCenter = Eigen::Vector2d(120.0, 80.0);
    panelIndex = world.addPlane(panel);
    for (int camera = 0; camera < scenario.rig().cameraCount(); ++camera) {
      renderers.emplace_back(scenario.rig().camera(camera));
    }
  }

  ScenarioRun::FrameInput frame(int index) {
    const simulation::CameraPose camera = scenario.cameraPose(index, 0);
    simulation::TexturedPlane &panel = world.plane(panelIndex);
    panel.uAxis = camera.cameraToWorld.col(0);
    panel.vAxis = camera.cameraToWorld.col(1);
    panel.center = camera.position + camera.cameraToWorld.col(2) +
                   (scenario.frameTime(index) - 2.0) * panel.uAxis;
    ScenarioRun::FrameInput input;
    input.frame = index;
    input.first = renderers[0].render(world, camera);
    if (renderers.size() > 1) {
      input.second = renderers[1].render(world, scenario.cameraPose(index, 1));
    }
    return input;
  }

 private:
  const simulation::Scenario &scenario;
  simulation::World world;
  int panelIndex = 0;
  std::vector<simulation::Renderer> renderers;
};

std::string writtenBy(ScenarioRun &run, bool followingAPanel) {
  testing::internal::CaptureStderr();
  if (followingAPanel) {
    FollowedPanel panel(run);
    run.runInOrder([&](int frame) { return panel.frame(frame); });
  } else {
    run.runInOrder();
  }
  return testing::internal::GetCapturedStderr();
}

// The rigs on the walk: right ones, one turning four times as fast, one held by hand orbiting a
// target on a wall 1.3 m away (whose rotation-only fit shows hardly any of its turn), also with a
// camera clock 30 ms ahead of the IMU's or following a panel that fills the view, a walking rig
// following the panel, and the integration mistakes.
enum class Rig {
  RIGHT,
  FAST_TURNING,
  ORBITING,
  ORBITING_WITH_CLOCK_OFFSET,
  ORBITING_FOLLOWING_A_PANEL,
  FOLLOWING_A_PANEL,
  INVERTED_TRANSFORM,
  PERMUTED_AXES,
  IN_DEGREES
};

enum class Pace { WALK, SLOW_WALK };

struct WalkCase {
  const char *name;
  Rig rig;
  SimInput input;
  double seconds;
  const char *cause;  // null: no warning
  double frameRate = 20.0;
  double imuRate = 200.0;
  Pace pace = Pace::WALK;
  double restSeconds = 0.5;
};

std::ostream &operator<<(std::ostream &out, const WalkCase &c) {
  return out << c.name;
}

class RotationConsistencyOnTheWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(RotationConsistencyOnTheWalk, NamesTheMistakesAndNothingElse) {
  const WalkCase &c = GetParam();
  // The feature rows take the check's paths, images only add the tracker's work.
  const bool images = c.input == SimInput::MONO_IMAGES || c.input == SimInput::STEREO_IMAGES;
  if (testsupport::SANITIZED_BUILD && images) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  // A mistake must run until it is named; a right rig runs through the check's paths within a
  // second of turning.
  const double seconds = c.cause ? c.seconds : testsupport::simulatedSeconds(c.seconds, 1.5);
  simulation::ScenarioSettings settings = walk(seconds, c.input);
  settings.frameRate = c.frameRate;
  settings.imu.rate = c.imuRate;
  if (c.pace == Pace::SLOW_WALK) settings.trajectory = simulation::TrajectorySettings::slow();
  settings.trajectory.stationaryDuration = c.restSeconds;
  std::function<void(Parameters &)> change;
  switch (c.rig) {
    case Rig::FAST_TURNING:
      settings.trajectory.rotationScale = 4.0;
      break;
    case Rig::ORBITING:
    case Rig::ORBITING_WITH_CLOCK_OFFSET:
    case Rig::ORBITING_FOLLOWING_A_PANEL:
      settings.trajectory = simulation::TrajectorySettings::handHeldOrbit();
      settings.trajectory.stationaryDuration = 0.5;
      // About 140 features in view, as many as the tracker keeps.
      if (settings.world.landmarkCount > 0) settings.world.landmarkCount = 20000;
      break;
    case Rig::INVERTED_TRANSFORM:
      change = [](Parameters &p) {
        for (CameraCalibration &camera : p.calibration.cameras) {
          camera.imuToCamera = Eigen::Matrix4d(camera.imuToCamera.inverse());
        }
      };
      break;
    case Rig::IN_DEGREES:
      // A slow walk turns at under 35 degrees per second, so that its readings in degrees per
      // second stay below what any gyroscope measures in rad/s.
      settings.trajectory = simulation::TrajectorySettings::slow();
      settings.trajectory.stationaryDuration = 0.5;
      break;
    default:
      break;
  }
  ScenarioRun run(settings, c.input, [&](Parameters &p) {
    p.tracker.targetFps = c.frameRate;
    if (change) change(p);
  });
  if (c.rig == Rig::PERMUTED_AXES) run.imuAxes << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  if (c.rig == Rig::IN_DEGREES) run.gyroscopeScale = 1.0 / DEGREE;
  if (c.rig == Rig::ORBITING_WITH_CLOCK_OFFSET) run.cameraClockOffset = 0.03;
  const bool followingAPanel =
      c.rig == Rig::FOLLOWING_A_PANEL || c.rig == Rig::ORBITING_FOLLOWING_A_PANEL;
  const std::string written = writtenBy(run, followingAPanel);
  if (!c.cause) {
    // The filter says so when it takes up part of a clock offset.
    if (c.rig == Rig::ORBITING_WITH_CLOCK_OFFSET) {
      EXPECT_EQ(occurrences(written, WARNING), 0) << written;
    } else {
      EXPECT_EQ(written, "");
    }
    return;
  }
  EXPECT_EQ(occurrences(testsupport::withoutRunawayLines(written), "Quilvane WARN: "), 1) << written;
  EXPECT_EQ(occurrences(written, WARNING), 1) << written;
  EXPECT_EQ(occurrences(written, c.cause), 1) << written;
}

// The mistakes are named within the time it takes to tell translation from turning (the slow
// walk in degrees per second soonest, the mono walks last: their rotation-only fits are compared
// over turns of a degree, as many frames as that takes), and each run a little longer names
// nothing else; the right rigs never. Among them the orbiting camera, whose rotation-only fit
// shows hardly any of its turn, and a panel followed through the view, whose tracks turn as no
// mistake of the setup would make them. Stereo pose fits of the small turns of a walk at 25 or
// 30 Hz, also after a long rest, tell the inverse from other axes; mono rigs at 30 and 60 Hz, on
// the slow walk too, and with their frames between the samples of a 100 Hz IMU, are named too.
INSTANTIATE_TEST_SUITE_P(
    Rigs, RotationConsistencyOnTheWalk,
    testing::Values(
        WalkCase{"RightMonoFeatures", Rig::RIGHT, SimInput::MONO_FEATURES, 4.2, nullptr},
        WalkCase{"RightMonoImages", Rig::RIGHT, SimInput::MONO_IMAGES, 4.2, nullptr},
        WalkCase{"RightStereoFeatures", Rig::RIGHT, SimInput::STEREO_FEATURES, 4.2, nullptr},
        WalkCase{"RightStereoImages", Rig::RIGHT, SimInput::STEREO_IMAGES, 4.2, nullptr},
        WalkCase{"RightMonoFeaturesSlowWalk60Hz", Rig::RIGHT, SimInput::MONO_FEATURES, 7.0, nullptr,
                 60.0, 200.0, Pace::SLOW_WALK},
        WalkCase{"RightMonoFeatures60HzImu100Hz", Rig::RIGHT, SimInput::MONO_FEATURES, 4.2, nullptr,
                 60.0, 100.0},
        WalkCase{"FastTurningMonoFeatures", Rig::FAST_TURNING, SimInput::MONO_FEATURES, 5.0,
                 nullptr},
        WalkCase{"FastTurningStereoFeatures", Rig::FAST_TURNING, SimInput::STEREO_FEATURES, 5.0,
                 nullptr},
        WalkCase{"OrbitingMonoFeatures", Rig::ORBITING, SimInput::MONO_FEATURES, 4.5, nullptr},
        WalkCase{"OrbitingMonoImages", Rig::ORBITING, SimInput::MONO_IMAGES, 4.5, nullptr},
        WalkCase{"OrbitingMonoImagesWithClockOffset", Rig::ORBITING_WITH_CLOCK_OFFSET,
                 SimInput::MONO_IMAGES, 8.0, nullptr},
        WalkCase{"OrbitingMonoImagesFollowingAPanel", Rig::ORBITING_FOLLOWING_A_PANEL,
                 SimInput::MONO_IMAGES, 4.0, nullptr},
        WalkCase{"FollowingAPanelStereoImages", Rig::FOLLOWING_A_PANEL, SimInput::STEREO_IMAGES,
                 4.0, nullptr},
        WalkCase{"InvertedMonoFeatures", Rig::INVERTED_TRANSFORM, SimInput::MONO_FEATURES, 4.2,
                 INVERTED},
        WalkCase{"InvertedMonoImages", Rig::INVERTED_TRANSFORM, SimInput::MONO_IMAGES, 4.2,
                 INVERTED},
        WalkCase{"InvertedStereoFeatures", Rig::INVERTED_TRANSFORM, SimInput::STEREO_FEATURES, 2.6,
                 INVERTED},
        WalkCase{"InvertedStereoImages", Rig::INVERTED_TRANSFORM, SimInput::STEREO_IMAGES, 2.5,
                 INVERTED},
        WalkCase{"InvertedStereoFeatures25Hz", Rig::INVERTED_TRANSFORM, SimInput::STEREO_FEATURES,
                 2.6, INVERTED, 25.0},
        WalkCase{"InvertedStereoFeatures30Hz", Rig::INVERTED_TRANSFORM, SimInput::STEREO_FEATURES,
                 3.1, INVERTED, 30.0},
        WalkCase{"InvertedStereoFeatures30HzAfterALongRest", Rig::INVERTED_TRANSFORM,
                 SimInput::STEREO_FEATURES, 3.4, INVERTED, 30.0, 200.0, Pace::WALK, 1.0},
        WalkCase{"InvertedMonoFeatures60Hz", Rig::INVERTED_TRANSFORM, SimInput::MONO_FEATURES, 3.9,
                 INVERTED, 60.0},
        WalkCase{"InvertedMonoFeatures60HzImu100Hz", Rig::INVERTED_TRANSFORM,
                 SimInput::MONO_FEATURES, 4.1, INVERTED, 60.0, 100.0},
        WalkCase{"PermutedMonoFeatures", Rig::PERMUTED_AXES, SimInput::MONO_FEATURES, 4.5, AXES},
        WalkCase{"PermutedMonoImages", Rig::PERMUTED_AXES, SimInput::MONO_IMAGES, 4.2, AXES},
        WalkCase{"PermutedMonoFeatures30Hz", Rig::PERMUTED_AXES, SimInput::MONO_FEATURES, 4.4, AXES,
                 30.0},
        WalkCase{"PermutedMonoFeaturesSlowWalk60Hz", Rig::PERMUTED_AXES, SimInput::MONO_FEATURES,
                 7.0, AXES, 60.0, 200.0, Pace::SLOW_WALK},
        WalkCase{"PermutedStereoFeatures", Rig::PERMUTED_AXES, SimInput::STEREO_FEATURES, 2.6,
                 AXES},
        WalkCase{"PermutedStereoImages", Rig::PERMUTED_AXES, SimInput::STEREO_IMAGES, 2.6, AXES},
        WalkCase{"DegreesMonoFeatures", Rig::IN_DEGREES, SimInput::MONO_FEATURES, 2.4, DEGREES},
        WalkCase{"DegreesMonoImages", Rig::IN_DEGREES, SimInput::MONO_IMAGES, 2.5, DEGREES},
        WalkCase{"DegreesStereoFeatures", Rig::IN_DEGREES, SimInput::STEREO_FEATURES, 2.55,
                 DEGREES},
        WalkCase{"DegreesStereoImages", Rig::IN_DEGREES, SimInput::STEREO_IMAGES, 2.75, DEGREES}),
    [](const testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });

}  // namespace
