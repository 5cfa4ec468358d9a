// What the tracking status says against what the estimate does, on simulated runs that real rigs
// make: correct ones (walks mono and stereo, features and images, 300 s, hand-held orbits, turns
// six times as fast, 100 Hz and 1 kHz IMUs, 10 and 60 fps, a minute's rest, noisier IMUs, a mono
// car at 36 m/s, a hand-held rig shaken fast whose camera starts late) and ones whose estimate may
// run away or be misjudged (a stereo car, a camera clock 60 or 100 ms late on a fast hand-held
// mono rig, an inverted imuToCamera, an accelerometer in g, gravity 3 to 10 % off, gaps of the IMU
// and pauses of the frames, a gentle walk in a small room with the accelerometer 1.1 % high, a
// board crossing the view), and walks with the noise settings of a datasheet, 13 to 30 times the
// defaults (correct ones, radial and fisheye lenses, mono and stereo, and ones with a gap of the
// IMU, gravity 10 % high or an inverted imuToCamera). The odometry driver runs each in time
// order, reporting every output (outputBeforeInit and outputAfterLost on, which change nothing
// but what is reported).
//
// One line per run: the outputs, those that said TRACKING and when the first came, how often
// TRACKING was entered, the TRACKING outputs of an estimate that ran away (more than 0.5 s after
// its speed passed twice the true speed plus 1 m/s and stayed beyond it), the losses told (as
// run-aways, or as failed visual updates: the engine's lines that tell them), and a hash of the
// TRACKING outputs (time and position bits), which two builds give alike exactly where their
// TRACKING outputs are the same.
//
//   tracking_status_scan                 every run
//   tracking_status_scan --list          the runs' names
//   tracking_status_scan --list-correct  the names of the correct runs
//   tracking_status_scan NAME ...        the named runs
//   tracking_status_scan --draws N NAME ...  each named run drawn N times, NAME#1 ... NAME#N: the
//                                        IMU's noise, the scene, the features' noise and the back
//                                        end's and RANSAC's seeds all set to the draw's number
//   tracking_status_scan NAME#K ...      draw K of the named run alone
//   tracking_status_scan --advice        the table of the lines that name a setting or a cause
//                                        (advice_table.hpp): markdown, one thread, fixed seeds;
//                                        its cases add knocks and touches of the gyroscope, a
//                                        covered lens and an IMU thread held up to the scan's runs
//   tracking_status_scan --advice CASE ...  only the table's rows of the prompting cases named
//   tracking_status_scan --touches mono|stereo
//                                        the RMS error of a 25 s walk after a 1 s rest, clean and
//                                        touched at 0.5 s: 1, 2 or 10 gyroscope readings of 0.5 or
//                                        3 rad/s across gravity, by turns either way with and
//                                        without an accelerometer jolt of 0.5 m/s^2, or one way;
//                                        under each, the engine's lines that tell its losses
//   tracking_status_scan --trace FILE    also each output: name, time, status, estimated and true
//                                        speed, velocity and position uncertainty (m/s, m), the
//                                        median distance of its points (m, -1 without), the
//                                        accelerometer bias the filter holds and its uncertainty
//                                        (m/s^2, as outputs report them), the error of its
//                                        tilt (the angle between its up and the true up, degrees)
//                                        and of its position (m, aligned in position and heading
//                                        by the TRACKING outputs before the run's first pause of
//                                        the frames or gap of the IMU, or by all; -1 without any)
//
// A minute or so per run on one core; the runs are independent, e.g.
//   tracking_status_scan --list | xargs -P 4 -I{} build/bench/tracking_status_scan {}
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "advice_table.hpp"
#include "captured_lines.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "support/runaway_lines.hpp"
#include "tools/simulation/alignment.hpp"
#include "tools/simulation/crossing_board.hpp"
#include "util/geometry.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;

struct Run {
  Run(std::string name, const simulation::ScenarioSettings &settings,
      SimInput input = SimInput::MONO_FEATURES, std::function<void(Parameters &)> change = {})
      : name(std::move(name)), settings(settings), input(input), change(std::move(change)) {}

  std::string name;
  simulation::ScenarioSettings settings;
  SimInput input;
  std::function<void(Parameters &)> change;
  double cameraClockOffset = 0.0;
  // Each gyroscope reading is multiplied by this (a gyroscope in another unit).
  double gyroscopeScale = 1.0;
  // The IMU samples or the frames of [from, to) are not given.
  double imuGapFrom = 0.0, imuGapTo = 0.0;
  double framePauseFrom = 0.0, framePauseTo = 0.0;
  // A board that crosses the view.
  std::optional<simulation::CrossingBoardSettings> board;
  // From `at`, `samples` gyroscope readings of `rate` rad/s about x in place of the rig's (a
  // knock), or added to them (a touch).
  struct Knock {
    double at;
    int samples;
    double rate;
    bool touch;
    // Each reading the other way round from the one before; with a jolt of the accelerometer
    // along its reading (m/s^2), by turns too.
    bool byTurns = false;
    double jolt = 0.0;
  };
  std::optional<Knock> knock;
  // The IMU samples reach the engine this late, in bursts this far apart (a host whose IMU thread
  // is held up); the frames come on time.
  double imuLatency = 0.0, imuBurstEvery = 0.0;
  // The frames of [from, to) see nothing (a covered lens).
  double coveredFrom = 0.0, coveredTo = 0.0;
};

simulation::ScenarioSettings walk(double seconds, int cameras) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.imu = simulation::ImuSettings::consumerGrade(1);
  settings.rig.cameraCount = cameras;
  return settings;
}

// The demonstration's walk: stereo images at 20 Hz, a rest of half a second.
simulation::ScenarioSettings demonstrationWalk(double seconds) {
  simulation::ScenarioSettings settings = walk(seconds, 2);
  settings.frameRate = 20.0;
  settings.trajectory.stationaryDuration = 0.5;
  settings.world.landmarkCount = 0;
  return settings;
}

// A gentle walk in a room 5 m by 4 m, moving from its first frame.
simulation::ScenarioSettings smallRoom(double seconds, int seed) {
  simulation::ScenarioSettings settings = walk(seconds, 1);
  settings.trajectory = simulation::TrajectorySettings::slow();
  settings.trajectory.halfLength = 1.5;
  settings.trajectory.width = 1.5;
  settings.trajectory.rampDuration = 0.0;
  settings.world.roomSize = Eigen::Vector3d(5.0, 4.0, 3.0);
  settings.imu = simulation::ImuSettings::consumerGrade(seed);
  return settings;
}

// A car at 36 m/s (after an 8 s start) on a figure of eight in a box of `room` metres, its
// scene tens to hundreds of metres away.
simulation::ScenarioSettings car(double room, int cameras) {
  simulation::ScenarioSettings settings = walk(40, cameras);
  simulation::TrajectorySettings &path = settings.trajectory;
  path.speed = 36.0;
  path.rampDuration = 8.0;
  path.halfLength = 0.35 * room;
  path.width = 0.4 * room;
  path.heightAmplitude = 0.05;
  path.headTurnAmplitude = 0.02;
  path.pitchAmplitude = 0.01;
  path.rollAmplitude = 0.01;
  settings.world.roomSize = Eigen::Vector3d(room, 0.8 * room, 0.1 * room);
  settings.world.landmarkCount = 20000;
  return settings;
}

// A hand-held rig with a fisheye lens at 20 Hz, turning at up to 4.5 rad/s about a target 0.7 m
// away after half a second of rest.
simulation::ScenarioSettings fisheyeHandHeld(double seconds, int cameras) {
  simulation::ScenarioSettings settings = backendtest::fastHandHeldOrbit(seconds, cameras, 1);
  settings.frameRate = 20.0;
  settings.rig.model = tracker::CameraModel::KANNALA_BRANDT4;
  settings.trajectory.rotationScale = 2.3;
  return settings;
}

const char *kind(int cameras) {
  return cameras == 1 ? "mono" : "stereo";
}
SimInput features(int cameras) {
  return cameras == 1 ? SimInput::MONO_FEATURES : SimInput::STEREO_FEATURES;
}
const char *lens(tracker::CameraModel model) {
  return model == tracker::CameraModel::PINHOLE ? "radial" : "fisheye";
}

std::vector<Run> correctRuns() {
  std::vector<Run> runs;
  const auto add = [&](const std::string &name, const simulation::ScenarioSettings &settings,
                       SimInput input) { runs.emplace_back(name, settings, input); };
  add("walk-mono-features", walk(60, 1), SimInput::MONO_FEATURES);
  add("walk-stereo-features", walk(60, 2), SimInput::STEREO_FEATURES);
  add("walk-mono-images", walk(20, 1), SimInput::MONO_IMAGES);
  add("walk-stereo-images", walk(20, 2), SimInput::STEREO_IMAGES);
  add("demonstration-walk", demonstrationWalk(30), SimInput::STEREO_IMAGES);
  add(
      "slow-walk-mono",
      [] {
        simulation::ScenarioSettings s = walk(30, 1);
        s.trajectory = simulation::TrajectorySettings::slow();
        return s;
      }(),
      SimInput::MONO_FEATURES);
  for (int cameras : {1, 2}) {
    const std::string k = kind(cameras);
    simulation::ScenarioSettings s = walk(300, cameras);
    add(k + "-walk-300s", s, features(cameras));
    s = walk(30, cameras);
    s.trajectory.rotationScale = 6.0;
    add(k + "-turns6", s, features(cameras));
    for (double rate : {100.0, 1000.0}) {
      s = walk(30, cameras);
      s.imu.rate = rate;
      add(k + "-imu" + std::to_string(int(rate)), s, features(cameras));
    }
    for (double fps : {10.0, 60.0}) {
      s = walk(30, cameras);
      s.frameRate = fps;
      add(k + "-fps" + std::to_string(int(fps)), s, features(cameras));
    }
    s = walk(90, cameras);
    s.trajectory.stationaryDuration = 60.0;
    add(k + "-rest60", s, features(cameras));
    s = walk(30, cameras);
    s.imu.gyroscopeNoise *= 3.0;
    s.imu.accelerometerNoise *= 3.0;
    s.imu.gyroscopeBias *= 3.0;
    s.imu.accelerometerBias *= 3.0;
    add(k + "-noisy3", s, features(cameras));
    for (int seed : {1, 2, 3}) {
      add(k + "-handheld-s" + std::to_string(seed),
          backendtest::fastHandHeldOrbit(30, cameras, seed), features(cameras));
    }
  }
  for (double room : {120.0, 400.0}) {
    add("mono-car36-room" + std::to_string(int(room)), car(room, 1), SimInput::MONO_FEATURES);
  }
  Run pause("stereo-images-pause1", walk(20, 2), SimInput::STEREO_IMAGES);
  pause.framePauseFrom = 8.0;
  pause.framePauseTo = 9.0;
  runs.push_back(pause);
  simulation::ScenarioSettings room = smallRoom(30, 1);
  room.trajectory.stationaryDuration = 1.0;
  add("small-room-mono", room, SimInput::MONO_FEATURES);
  // Noise settings 13 to 30 times the defaults, taken from a datasheet as they stand.
  for (int cameras : {1, 2}) {
    for (const auto model :
         {tracker::CameraModel::PINHOLE, tracker::CameraModel::KANNALA_BRANDT4}) {
      runs.emplace_back(std::string("datasheet-") + kind(cameras) + "-" + lens(model),
                        backendtest::datasheetWalk(120, cameras, model), features(cameras),
                        backendtest::datasheetSettings);
    }
  }
  // Shaken fast, the camera starting 1.5 s after the IMU while the rig still rests: the mono
  // estimate holds, better than with the camera from the start, on few and short tracks.
  for (int cameras : {1, 2}) {
    Run late(std::string(kind(cameras)) + "-handheld-shaking-camera-late",
             backendtest::shakenHandHeld(12, cameras, 3), features(cameras));
    late.framePauseTo = 1.5;
    runs.push_back(late);
  }
  return runs;
}

std::vector<Run> runawayRuns() {
  std::vector<Run> runs;
  for (double late : {0.06, 0.1}) {
    for (int seed : {1, 2, 3}) {
      Run run{"handheld-mono-late" + std::to_string(int(late * 1000)) + "-s" + std::to_string(seed),
              backendtest::fastHandHeldOrbit(20, 1, seed)};
      run.cameraClockOffset = -late;
      runs.push_back(run);
    }
  }
  const auto inverted = [](Parameters &p) {
    for (CameraCalibration &camera : p.calibration.cameras) {
      camera.imuToCamera = Eigen::Matrix4d(camera.imuToCamera.inverse());
    }
  };
  runs.emplace_back("demonstration-inverted", demonstrationWalk(25), SimInput::STEREO_IMAGES,
                    inverted);
  runs.emplace_back("walk-mono-inverted", walk(25, 1), SimInput::MONO_FEATURES, inverted);
  for (int cameras : {1, 2}) {
    simulation::ScenarioSettings s = cameras == 1 ? walk(25, 1) : demonstrationWalk(25);
    s.imu.accelerometerScale = Eigen::Vector3d::Constant(1.0 / 9.81);
    runs.emplace_back(std::string(kind(cameras)) + "-acc-in-g", s,
                      cameras == 1 ? SimInput::MONO_FEATURES : SimInput::STEREO_IMAGES);
  }
  // The stereo baseline cannot range a car's far scene: its estimate runs away in scale.
  for (double room : {120.0, 400.0}) {
    runs.emplace_back("stereo-car36-room" + std::to_string(int(room)), car(room, 2),
                      SimInput::STEREO_FEATURES);
  }
  // 10 % off runs away; 3 and 5 % off show where that begins.
  for (int percent : {10, -10, 5, -5, 3, -3}) {
    const double factor = 1.0 + percent / 100.0;
    runs.emplace_back(
        std::string("walk-mono-gravity") + (percent > 0 ? "+" : "") + std::to_string(percent),
        walk(30, 1), SimInput::MONO_FEATURES,
        [factor](Parameters &p) { p.odometry.gravity *= factor; });
  }
  // Pauses from the odd second, which the estimate survives, to a minute, which it does not.
  for (int cameras : {1, 2}) {
    const std::string k = kind(cameras);
    for (double seconds : {1.0, 2.0, 3.0, 5.0, 30.0, 60.0}) {
      const std::string length = std::to_string(int(seconds));
      Run gap{k + "-walk-imu-gap" + length, walk(seconds + 20, cameras), features(cameras)};
      gap.imuGapFrom = 5.0;
      gap.imuGapTo = 5.0 + seconds;
      runs.push_back(gap);
    }
    for (double seconds : {1.0, 2.0, 3.0, 5.0, 10.0, 15.0, 20.0, 30.0, 60.0}) {
      const std::string length = std::to_string(int(seconds));
      Run pause{k + "-walk-frame-pause" + length, walk(seconds + 20, cameras), features(cameras)};
      pause.framePauseFrom = 5.0;
      pause.framePauseTo = 5.0 + seconds;
      runs.push_back(pause);
    }
  }
  // A car goes far in a pause, 195 m in 5 s, and its position drifts by a share of that.
  Run carPause{"mono-car36-room400-frame-pause5", car(400.0, 1)};
  carPause.framePauseFrom = 10.0;
  carPause.framePauseTo = 15.0;
  runs.push_back(carPause);
  for (int cameras : {1, 2}) {
    const SimInput images = cameras == 1 ? SimInput::MONO_IMAGES : SimInput::STEREO_IMAGES;
    Run pause{std::string(kind(cameras)) + "-images-frame-pause30", walk(45, cameras), images};
    pause.framePauseFrom = 5.0;
    pause.framePauseTo = 35.0;
    runs.push_back(pause);
  }
  // A start in motion: the first 3 s of frames and IMU samples are not given.
  for (int cameras : {1, 2}) {
    Run moving{std::string(kind(cameras)) + "-walk-moving-start", walk(30, cameras),
               features(cameras)};
    moving.framePauseTo = moving.imuGapTo = 3.0;
    runs.push_back(moving);
  }
  // Features four times noisier than the simulated tracker's.
  simulation::ScenarioSettings noisyPixels = walk(30, 1);
  noisyPixels.features.pixelNoise = 2.0;
  runs.emplace_back("walk-mono-pixel-noise2", noisyPixels);
  // A camera clock 150 ms late loses the stereo rig by its motion, and it restarts in motion.
  for (int seed : {1, 2, 3}) {
    Run run{"handheld-stereo-late150-s" + std::to_string(seed),
            backendtest::fastHandHeldOrbit(20, 2, seed), SimInput::STEREO_FEATURES};
    run.cameraClockOffset = -0.15;
    runs.push_back(run);
  }
  for (int seed : {1, 2}) {
    simulation::ScenarioSettings s = smallRoom(30, seed);
    s.imu.accelerometerScale = Eigen::Vector3d::Constant(1.011);
    runs.emplace_back("small-room-mono-acc1.1%-s" + std::to_string(seed), s);
  }
  // With the settings of a datasheet, which the velocity limit follows.
  for (int cameras : {1, 2}) {
    const std::string name = std::string("datasheet-") + kind(cameras);
    const auto datasheetWalk = [cameras](double seconds) {
      return backendtest::datasheetWalk(seconds, cameras, tracker::CameraModel::PINHOLE);
    };
    Run gap{name + "-imu-gap5", datasheetWalk(25), features(cameras),
            backendtest::datasheetSettings};
    gap.imuGapFrom = 5.0;
    gap.imuGapTo = 10.0;
    runs.push_back(gap);
    runs.emplace_back(name + "-gravity+10", datasheetWalk(30), features(cameras),
                      [](Parameters &p) {
                        backendtest::datasheetSettings(p);
                        p.odometry.gravity *= 1.1;
                      });
    runs.emplace_back(name + "-inverted", datasheetWalk(25), features(cameras),
                      [inverted](Parameters &p) {
                        backendtest::datasheetSettings(p);
                        inverted(p);
                      });
  }
  // A board crossing the view from 8 s carries 170 of the 200 features: its way is taken for the
  // camera's, and the mono estimate, pulled by its tracks, runs away.
  for (int cameras : {1, 2}) {
    Run board(std::string("walk-") + kind(cameras) + "-crossing-board", walk(20, cameras),
              features(cameras));
    board.board = simulation::CrossingBoardSettings();
    runs.push_back(board);
  }
  // The same board before the tracker's own corners (mono images): restarted among them.
  Run boardImages("walk-mono-images-crossing-board", walk(20, 1), SimInput::MONO_IMAGES);
  boardImages.board = simulation::CrossingBoardSettings();
  runs.push_back(boardImages);
  // A minute without IMU samples, the walk seen in mono images: restarted in motion.
  Run gapImages{"mono-images-imu-gap60", walk(80, 1), SimInput::MONO_IMAGES};
  gapImages.imuGapFrom = 5.0;
  gapImages.imuGapTo = 65.0;
  runs.push_back(gapImages);
  // A mono walk at 10 fps with turns three times as fast, its windows set to the frame rate.
  simulation::ScenarioSettings turns = walk(30, 1);
  turns.frameRate = 10.0;
  turns.trajectory.rotationScale = 3.0;
  runs.emplace_back("mono-fps10-turns3", turns, SimInput::MONO_FEATURES,
                    [](Parameters &p) { p.tracker.targetFps = 10.0; });
  // A hand-held fisheye rig seen at 20 Hz, shaken at up to 4.5 rad/s, its frames 150 ms late: it
  // is lost by its motion and restarts in motion, again and again.
  for (int cameras : {1, 2}) {
    Run shaken{std::string("handheld-") + kind(cameras) + "-fisheye-late150",
               fisheyeHandHeld(30, cameras),
               cameras == 1 ? SimInput::MONO_IMAGES : SimInput::STEREO_IMAGES};
    shaken.cameraClockOffset = -0.15;
    runs.push_back(shaken);
  }
  return runs;
}

struct Reported {
  double t;
  int status;
  double speed, trueSpeed, velocityDeviation, positionDeviation, medianDepth;
  double accelerometerBias, accelerometerBiasDeviation, tiltError;
  Eigen::Vector3d position, truePosition;
};

// What one run gave: its outputs, the engine's lines and the hash of its TRACKING outputs.
struct ScanResult {
  std::vector<Reported> outputs;
  std::vector<std::string> lines;
  unsigned long long hash = 0;
};

// When the run's first pause of the frames or gap of the IMU begins; infinite without one.
double firstInterruption(const Run &run) {
  double from = std::numeric_limits<double>::infinity();
  if (run.framePauseTo > run.framePauseFrom && run.framePauseFrom > 0.0) from = run.framePauseFrom;
  if (run.imuGapTo > run.imuGapFrom && run.imuGapFrom > 0.0) from = std::min(from, run.imuGapFrom);
  return from;
}

// The position error of every output, with the position and heading that align the TRACKING
// outputs before the run's first interruption with the truth (all of them where there is none):
// what an interruption adds shows in the outputs after it.
std::vector<double> positionErrors(const Run &run, const std::vector<Reported> &outputs) {
  const double until = firstInterruption(run);
  simulation::Positions estimated, truth;
  for (const Reported &r : outputs) {
    if (r.status != static_cast<int>(quilvane::TrackingStatus::TRACKING) || r.t >= until) continue;
    estimated.push_back(r.position);
    truth.push_back(r.truePosition);
  }
  std::vector<double> errors(outputs.size(), -1.0);
  if (estimated.empty()) return errors;
  const simulation::YawAlignment alignment = simulation::alignPositionAndYaw(estimated, truth);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    errors[i] = (alignment.apply(outputs[i].position) - outputs[i].truePosition).norm();
  }
  return errors;
}

// The median distance of the output's points from the rig, or -1 without points.
double medianDepth(const odometry::BackendOutput &out) {
  if (!out.pointCloud || out.pointCloud->empty()) return -1.0;
  return odometry::medianDistance(*out.pointCloud, out.position());
}

// The angle between the up the filter holds and the true one, both in the IMU frame (degrees).
double tiltError(const odometry::BackendOutput &out, const simulation::TrajectoryState &truth) {
  const Eigen::Vector3d up = util::quaternionToRotationMatrix(out.orientation()).col(2);
  const Eigen::Vector3d trueUp = truth.imuToWorld.row(2).transpose();
  return std::atan2(up.cross(trueUp).norm(), up.dot(trueUp)) * 180.0 / M_PI;
}

// `asEngine`: with the checks of the IMU's units that the engine connects to its driver.
ScanResult runScan(const Run &run, bool asEngine = false) {
  CapturedLines captured;
  // Before the driver, which holds it.
  odometry::ImuUnitChecks unitChecks;
  ScenarioRun scenario(run.settings, run.input, [&](Parameters &p) {
    p.odometry.outputBeforeInit = true;
    p.odometry.outputAfterLost = true;
    if (run.change) run.change(p);
  });
  scenario.cameraClockOffset = run.cameraClockOffset;
  if (asEngine) scenario.driver->connectImuUnitChecks(unitChecks);
  std::optional<simulation::CrossingBoardScene> board;
  if (run.board) board.emplace(scenario.scenario, *run.board);
  ScanResult result;
  std::vector<Reported> &outputs = result.outputs;
  unsigned long long &hash = result.hash;
  hash = 1469598103934665603ull;  // FNV-1a
  const auto mix = [&](const void *data, std::size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  const auto keep = [&](const odometry::BackendOutput &out) {
    const simulation::TrajectoryState truth = scenario.scenario.groundTruth(out.time);
    outputs.push_back({out.time, out.status, out.velocity().norm(), truth.velocity.norm(),
                       std::sqrt(out.velocityCovariance().trace()),
                       std::sqrt(out.positionCovariance().trace()), medianDepth(out),
                       out.biasMeanAccelerometerAdditive().norm(),
                       std::sqrt(out.biasCovarianceAccelerometerAdditive().sum()),
                       tiltError(out, truth), out.position(), truth.position});
    if (out.status != static_cast<int>(quilvane::TrackingStatus::TRACKING)) return;
    mix(&out.time, sizeof out.time);
    const Eigen::Vector3d p = out.position();
    mix(p.data(), sizeof(double) * 3);
  };
  int knocked = 0;
  const auto giveImu = [&](int index) {
    simulation::ImuSample sample = scenario.scenario.imu().sample(index);
    if (run.knock && sample.time >= run.knock->at && knocked < run.knock->samples) {
      const double sign = run.knock->byTurns && knocked % 2 == 1 ? -1.0 : 1.0;
      ++knocked;
      const Eigen::Vector3d rate = sign * run.knock->rate * Eigen::Vector3d::UnitX();
      sample.gyroscope = run.knock->touch ? Eigen::Vector3d(sample.gyroscope + rate) : rate;
      sample.accelerometer += sign * run.knock->jolt * sample.accelerometer.normalized();
    }
    if (asEngine) {
      unitChecks.checkAccelerometer(sample.time);
      unitChecks.checkGyroscope(sample.time, run.gyroscopeScale * sample.gyroscope);
    }
    scenario.driver->addAcc(sample.time, scenario.imuAxes * sample.accelerometer);
    scenario.driver->addGyro(sample.time,
                             run.gyroscopeScale * (scenario.imuAxes * sample.gyroscope));
    using Step = odometry::OdometryDriver::StepResult;
    for (Step step; (step = scenario.driver->processNextSample()) != Step::NOTHING_TO_PROCESS;) {
      if (step == Step::OUTPUT_READY) keep(scenario.driver->getOutput());
    }
  };
  // The IMU samples held back, with the time each reaches the engine.
  std::deque<std::pair<int, double>> held;
  const auto giveHeldUntil = [&](double now) {
    for (; !held.empty() && held.front().second <= now; held.pop_front()) {
      giveImu(held.front().first);
    }
  };
  for (const simulation::ScenarioEvent &event : scenario.scenario.events()) {
    giveHeldUntil(event.time);
    if (event.kind == simulation::ScenarioEvent::Kind::FRAME) {
      if (event.time >= run.framePauseFrom && event.time < run.framePauseTo) continue;
      ScenarioRun::FrameInput frame = board ? scenario.frameInputOf(*board, event.index)
                                            : scenario.frameInput(event.index);
      if (event.time >= run.coveredFrom && event.time < run.coveredTo) {
        frame.features.clear();
        for (cv::Mat *image : {&frame.first, &frame.second}) image->setTo(0);
      }
      scenario.addFrame(frame);
      continue;
    }
    if (event.time >= run.imuGapFrom && event.time < run.imuGapTo) continue;
    const double reaches = event.time + run.imuLatency;
    held.emplace_back(event.index, run.imuBurstEvery > 0.0
                                       ? std::ceil(reaches / run.imuBurstEvery) * run.imuBurstEvery
                                       : reaches);
    giveHeldUntil(event.time);
  }
  giveHeldUntil(INFINITY);

  result.lines = captured.release();
  return result;
}

void scan(const Run &run, FILE *trace) {
  const ScanResult result = runScan(run);
  const std::vector<Reported> &outputs = result.outputs;
  // The engine's lines pass on as they came; the losses are counted from them.
  int losses = 0;
  for (const std::string &line : result.lines) {
    std::fputs(line.c_str(), stderr);
    losses += testsupport::isLossLine(line);
  }

  int tracking = 0, entries = 0, whileRunAway = 0;
  double firstTracking = -1.0, beyondSince = -1.0;
  bool wasTracking = false;
  for (const Reported &r : outputs) {
    const bool isTracking = r.status == static_cast<int>(quilvane::TrackingStatus::TRACKING);
    if (r.speed > 2.0 * r.trueSpeed + 1.0) {
      if (beyondSince < 0.0) beyondSince = r.t;
    } else {
      beyondSince = -1.0;
    }
    if (isTracking) {
      ++tracking;
      if (!wasTracking) ++entries;
      if (firstTracking < 0.0) firstTracking = r.t;
      if (beyondSince >= 0.0 && r.t > beyondSince + 0.5) ++whileRunAway;
    }
    wasTracking = isTracking;
  }
  std::printf(
      "%-30s outputs %5zu tracking %5d from %6.2f s entered %2d | run away %4d | losses "
      "told %2d | hash %016llx\n",
      run.name.c_str(), outputs.size(), tracking, firstTracking, entries, whileRunAway,
      losses, result.hash);
  std::fflush(stdout);
  if (!trace) return;
  const std::vector<double> errors = positionErrors(run, outputs);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Reported &r = outputs[i];
    std::fprintf(trace, "%s %.3f %d %.3f %.3f %.3f %.3f %.3f %.4f %.4f %.2f %.3f\n",
                 run.name.c_str(), r.t, r.status, r.speed, r.trueSpeed, r.velocityDeviation,
                 r.positionDeviation, r.medianDepth, r.accelerometerBias,
                 r.accelerometerBiasDeviation, r.tiltError, errors[i]);
  }
}

// The run with every seed set to `seed`.
Run drawOf(const Run &run, int seed) {
  Run draw = run;
  draw.name += "#" + std::to_string(seed);
  draw.settings.imu.seed = seed;
  draw.settings.world.seed = seed;
  draw.settings.features.seed = seed;
  draw.change = [change = run.change, seed](Parameters &p) {
    if (change) change(p);
    p.odometry.rngSeed = seed;
    p.tracker.ransacRngSeed = seed;
  };
  return draw;
}

// K where `name` is "RUN#K" with K a positive number, or 0.
int drawNamed(const std::string &name, const std::string &run) {
  if (name.size() <= run.size() + 1 || name.compare(0, run.size(), run) != 0 ||
      name[run.size()] != '#') {
    return 0;
  }
  const std::string number = name.substr(run.size() + 1);
  if (number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(number.c_str());
}

std::vector<Run> allRuns() {
  std::vector<Run> runs = correctRuns();
  for (Run &run : runawayRuns()) runs.push_back(std::move(run));
  return runs;
}

Run runNamed(const std::string &name) {
  for (Run &run : allRuns()) {
    if (run.name == name) return run;
  }
  std::fprintf(stderr, "tracking_status_scan: no run %s\n", name.c_str());
  std::exit(2);
}

advice::Error errorOf(const Run &run, std::vector<std::string> *lines) {
  ScanResult result = runScan(run, true);
  if (lines) *lines = std::move(result.lines);
  simulation::Positions estimated, truth;
  for (const Reported &r : result.outputs) {
    if (r.status != static_cast<int>(quilvane::TrackingStatus::TRACKING)) continue;
    estimated.push_back(r.position);
    truth.push_back(r.truePosition);
  }
  advice::Error error;
  error.tracked = static_cast<int>(estimated.size());
  if (!estimated.empty()) error.rms = simulation::positionErrorsAfterAlignment(estimated, truth).rms;
  return error;
}

// Every line that names a setting or a cause, on a run that prompts it.
std::vector<advice::Row<Run>> adviceRows() {
  using Row = advice::Row<Run>;
  std::vector<Row> rows;
  const auto setGravity = [](Run &run, const std::string &line) {
    const double gravity = advice::valueAfter(line, "Set gravity: ");
    const auto change = run.change;
    run.change = [change, gravity](Parameters &p) {
      if (change) change(p);
      p.odometry.gravity = gravity;
    };
  };
  const auto withoutChange = [](Run &run) { run.change = {}; };
  const auto trueAccelerometer = [](Run &run) {
    run.settings.imu.accelerometerScale = Eigen::Vector3d::Ones();
  };
  const auto unchanged = [](Run &, const std::string &) {};
  // The gravity check judges a rest at the start. The magnitude at rest mends a mono walk's
  // accelerometer 1.1 % high; a stereo pair ranges its points: 1.1 % high leaves its error within
  // 1.2 times the clean one's, and the line stays silent; 3 % high, or the gravity setting 3 %
  // low, it is told without a setting, which does not mend the accelerometer's scale error.
  Run monoHigh{"walk-mono-rest1-acc1.1%", walk(30, 1), SimInput::MONO_FEATURES};
  monoHigh.settings.trajectory.stationaryDuration = 1.0;
  monoHigh.settings.imu.accelerometerScale = Eigen::Vector3d::Constant(1.011);
  rows.push_back({"accelerometer reading of ... m/s^2 at rest at the start ... Set gravity: ...",
                  "Set gravity: ", monoHigh, "gravity as the line gives", setGravity,
                  "walk-mono-rest1", trueAccelerometer});
  const char *const stereoOffGravity =
      "accelerometer reading of ... m/s^2 at rest at the start ... which a stereo odometry takes "
      "in part for motion";
  const char *const stereoMarker = "which a stereo odometry takes in part for motion";
  for (const auto &high : {std::make_pair(1.011, "1.1"), std::make_pair(1.03, "3")}) {
    Run stereoHigh{std::string("walk-stereo-rest1-acc") + high.second + "%", walk(30, 2),
                   SimInput::STEREO_FEATURES};
    stereoHigh.settings.trajectory.stationaryDuration = 1.0;
    stereoHigh.settings.imu.accelerometerScale = Eigen::Vector3d::Constant(high.first);
    rows.push_back({stereoOffGravity, stereoMarker, stereoHigh, "", unchanged, "walk-stereo-rest1",
                    trueAccelerometer, high.first > 1.02});
  }
  Run stereoLow{"walk-stereo-rest1-gravity-3%", walk(30, 2), SimInput::STEREO_FEATURES,
                [](Parameters &p) { p.odometry.gravity *= 0.97; }};
  stereoLow.settings.trajectory.stationaryDuration = 1.0;
  rows.push_back({stereoOffGravity, stereoMarker, stereoLow, "", unchanged, "walk-stereo-rest1",
                  withoutChange});
  // In motion, with no rest at the start: gravity 10 % high runs a mono walk away after each
  // start, and loses a stereo one with a datasheet's noises again and again. The local gravity
  // mends both.
  {
    const auto datasheetOnly = [](Run &run) { run.change = backendtest::datasheetSettings; };
    const char *const inMotion =
        "accelerometer readings of ... m/s^2 on average over ... s, ... below the gravity "
        "setting ... Set gravity to the local gravity ...";
    rows.push_back({inMotion, "Set gravity to the local gravity", runNamed("walk-mono-gravity+10"),
                    "gravity as the local one",
                    [withoutChange](Run &run, const std::string &) { withoutChange(run); },
                    "walk-mono-30s", withoutChange});
    rows.push_back({inMotion, "Set gravity to the local gravity",
                    runNamed("datasheet-stereo-gravity+10"), "gravity as the local one",
                    [datasheetOnly](Run &run, const std::string &) { datasheetOnly(run); },
                    "datasheet-stereo-30s", datasheetOnly});
    // Gravity 10 % low: no reading shows it, the fits of the mono camera's tracks and the IMU do.
    // The size they give lies some tenths of a percent above the truth, and set so left the
    // walk 1.3 times the clean run's error: the line names the local gravity, which mends it.
    rows.push_back(
        {"gravity of ... m/s^2 in the accelerometer's readings, as the camera's tracks "
         "and the IMU give it together ... Set gravity to the local gravity ...",
         "as the camera's tracks and the IMU give it together", runNamed("walk-mono-gravity-10"),
         "gravity as the local one",
         [withoutChange](Run &run, const std::string &) { withoutChange(run); }, "walk-mono-30s",
         withoutChange});
  }
  rows.push_back({"accelerometer reading of ... far from the gravity setting ...: are the "
                  "readings in g? ...",
                  "are the readings in g?", runNamed("mono-acc-in-g"),
                  "readings in m/s^2",
                  [trueAccelerometer](Run &run, const std::string &) { trueAccelerometer(run); },
                  "walk-mono-25s", trueAccelerometer});
  {
    Run degrees{"walk-mono-gyroscope-in-degrees", walk(25, 1), SimInput::MONO_FEATURES};
    degrees.gyroscopeScale = 180.0 / M_PI;
    const auto inRadians = [](Run &run) { run.gyroscopeScale = 1.0; };
    rows.push_back({"gyroscope readings ...: are the readings in degrees per second? ...",
                    "in degrees per second?", degrees, "readings in rad/s",
                    [inRadians](Run &run, const std::string &) { inRadians(run); },
                    "walk-mono-25s", inRadians});
  }
  rows.push_back({"camera 0 turns otherwise than the gyroscope says through its imuToCamera ...",
                  "turns otherwise than the gyroscope says", runNamed("walk-mono-inverted"),
                  "imuToCamera inverted back",
                  [withoutChange](Run &run, const std::string &) { withoutChange(run); },
                  "walk-mono-25s", withoutChange});
  {
    const auto trueClock = [](Run &run) { run.cameraClockOffset = 0.0; };
    const auto setShift = [](Run &run, const std::string &line) {
      const double shift = advice::valueAfter(line, "set imuToCameraShiftSeconds to ");
      run.change = [shift](Parameters &p) { p.odometry.imuToCameraShiftSeconds = shift; };
    };
    for (const char *name : {"handheld-mono-late100-s1"}) {
      rows.push_back({"camera's frames come ... s late ...: set imuToCameraShiftSeconds to ...",
                      "set imuToCameraShiftSeconds to ", runNamed(name),
                      "imuToCameraShiftSeconds as the line gives", setShift,
                      "handheld-mono-s1", trueClock});
    }
  }
  // A correct rig that tracked long before a subject crossed its view: its settings are right,
  // and the line names none.
  for (const char *name : {"walk-stereo-crossing-board"}) {
    rows.push_back({"tracking is reported lost at ... s: the visual updates failed over the last ... "
                    "s, at an estimated speed of ... m/s (velocity uncertainty ... m/s)",
                    "the visual updates failed over the last", runNamed(name), "", unchanged,
                    "walk-stereo-20s", [](Run &run) { run.board.reset(); }});
  }
  // A rig lost soon after it first tracked, its frames 100 ms late: the settings it names mend it.
  {
    const auto trueClock = [](Run &run) { run.cameraClockOffset = 0.0; };
    const auto shiftAsTheClock = [](Run &run, const std::string &) {
      const double shift = run.cameraClockOffset;
      run.change = [shift](Parameters &p) { p.odometry.imuToCameraShiftSeconds = shift; };
    };
    rows.push_back({"tracking is reported lost at ... s: the visual updates failed ... Check the "
                    "rig's settings (gravity, imuToCameraShiftSeconds, imuToCamera) ...",
                    "Check the rig's settings", runNamed("handheld-mono-late100-s2"),
                    "imuToCameraShiftSeconds as the clock is", shiftAsTheClock,
                    "handheld-mono-s2", trueClock});
  }
  // A lens covered for 3 s: the loss is the camera's, and no setting mends it.
  Run covered{"walk-mono-covered3", walk(20, 1), SimInput::MONO_FEATURES};
  covered.coveredFrom = 8.0;
  covered.coveredTo = 11.0;
  const auto uncovered = [](Run &run) { run.coveredTo = 0.0; };
  rows.push_back({"tracking is reported lost at ... s: the visual updates failed over the last ... "
                  "s, at an estimated speed of ... m/s (velocity uncertainty ... m/s) ...",
                  "the visual updates failed over the last", covered, "", unchanged,
                  "walk-mono-20s", uncovered});
  rows.push_back({"the estimate ran away at ... It follows a gap of ... s in the IMU samples ...",
                  "It follows a gap of", runNamed("mono-walk-imu-gap5"), "no gap",
                  [](Run &run, const std::string &) { run.imuGapTo = 0.0; }, "walk-mono-25s",
                  [](Run &run) { run.imuGapTo = 0.0; }});
  // A run-away long after the restart that followed a gap of the IMU samples, beyond the gap's
  // own line: the settings are right, and the line names none.
  rows.push_back({"the estimate ran away at ...: it moves the camera ... degrees off the way the "
                  "camera's tracks show ...; tracking is reported lost.",
                  "; tracking is reported lost.\n", runNamed("datasheet-mono-imu-gap5"), "",
                  unchanged, "datasheet-mono-25s", [](Run &run) { run.imuGapTo = 0.0; }});
  rows.push_back({"the estimate ran away at ...: velocity uncertainty ... at an estimated speed of "
                  "... m/s ... It follows ... s without frames (...), in which the filter ran on "
                  "the IMU alone",
                  "s without frames", runNamed("mono-walk-frame-pause30"), "", unchanged,
                  "walk-mono-50s", [](Run &run) { run.framePauseTo = 0.0; }});
  // The still-IMU detector on a walk, which it takes for rest in its smooth spells: every loss
  // follows frames it held still while the camera moved.
  const auto stillImuOff = [](Run &run, const std::string &) {
    run.change = [](Parameters &p) { p.odometry.imuStationaryEnabled = false; };
  };
  const auto stillImuOn = [](Parameters &p) { p.odometry.imuStationaryEnabled = true; };
  for (int cameras : {1, 2}) {
    const std::string k = kind(cameras);
    Run smooth{"walk-" + k + "-still-imu-on", walk(25, cameras), features(cameras), stillImuOn};
    rows.push_back({"... the still-IMU detector (imuStationaryEnabled) held the filter still while "
                    "the camera moved ...: turn imuStationaryEnabled off ...",
                    "turn imuStationaryEnabled off", smooth, "imuStationaryEnabled: false",
                    stillImuOff, "walk-" + k + "-25s", withoutChange});
  }
  // A real rest, held still by the detector as it should be, then the lens covered as the rig
  // starts to walk: nothing names the detector. The walk ends before its smooth spells, for which
  // the detector would rightly be named.
  Run rest{"walk-mono-rest5-covered", walk(10, 1), SimInput::MONO_FEATURES, stillImuOn};
  rest.settings.trajectory.stationaryDuration = 5.0;
  rest.coveredFrom = 4.0;
  rest.coveredTo = 7.0;
  rows.push_back({"... the still-IMU detector (imuStationaryEnabled) held the filter still while "
                  "the camera moved ...: turn imuStationaryEnabled off ...",
                  "turn imuStationaryEnabled off", rest, "", unchanged, "walk-mono-rest5",
                  uncovered, false});
  // One gyroscope reading far off, on a walk and at the starting rest, is no unit mistake.
  {
    const auto unknocked = [](Run &run) { run.knock.reset(); };
    Run knock{"walk-mono-knock50", walk(25, 1), SimInput::MONO_FEATURES};
    knock.knock = Run::Knock{10.0, 1, 50.0, false};
    rows.push_back({"gyroscope readings ...: are the readings in degrees per second? ...",
                    "in degrees per second?", knock, "", unchanged, "walk-mono-25s", unknocked,
                    false});
    Run touch{"walk-mono-rest1-touch", walk(25, 1), SimInput::MONO_FEATURES};
    touch.settings.trajectory.stationaryDuration = 1.0;
    touch.knock = Run::Knock{0.5, 10, 3.0, true};
    rows.push_back({"gyroscope readings ...: are the readings in degrees per second? ...",
                    "in degrees per second?", touch, "", unchanged, "walk-mono-rest1-25s",
                    unknocked, false});
  }
  // A host whose IMU thread is held up: the samples come 0.5 s late, every 0.25 s, without gaps
  // in their times and on the frames' clock.
  for (int cameras : {1, 2}) {
    const std::string k = kind(cameras);
    Run held{"walk-" + k + "-imu-held-up", walk(25, cameras), features(cameras)};
    held.imuLatency = 0.5;
    held.imuBurstEvery = 0.25;
    const std::string onTime = "walk-" + k + "-25s";
    const auto imuOnTime = [](Run &run) { run.imuLatency = run.imuBurstEvery = 0.0; };
    rows.push_back({"... frames ... for IMU samples of their time ...: a gap in the IMU "
                    "samples ...",
                    "a gap in the IMU samples", held, "", unchanged, onTime, imuOnTime, false});
    rows.push_back({"... frames ... wait for IMU samples of their time ...: dropped ... The "
                    "gyroscope samples reach the engine late, in bursts ... "
                    "(sampleSyncFrameBufferSize, at most 30)",
                    "in bursts:", held, "sampleSyncFrameBufferSize: 30",
                    [](Run &run, const std::string &) {
                      run.change = [](Parameters &p) {
                        p.odometry.sampleSyncFrameBufferSize = 30;
                      };
                    },
                    onTime, imuOnTime});
    rows.push_back({"... The IMU samples reach the engine that much after the frames of their "
                    "time, or the frame times run ahead of the IMU's clock ... set "
                    "imuToCameraShiftSeconds",
                    "run ahead of the IMU's clock", held, "", unchanged, onTime, imuOnTime,
                    false});
    rows.push_back({"camera's frames come ... s late ...: set imuToCameraShiftSeconds to ...",
                    "set imuToCameraShiftSeconds to ", held, "", unchanged, onTime, imuOnTime,
                    false});
  }
  return rows;
}

// The error of walks touched at their starting rest against the clean walk's.
void printTouches(int cameras) {
  Run clean{std::string("walk-") + kind(cameras) + "-rest1-25s", walk(25, cameras),
            features(cameras)};
  clean.settings.trajectory.stationaryDuration = 1.0;
  const double cleanRms = errorOf(clean, nullptr).rms;
  std::printf("%-40s rms %.3f m\n", clean.name.c_str(), cleanRms);
  const struct {
    const char *name;
    bool byTurns;
    double jolt;
  } KINDS[] = {{"by turns", true, 0.0}, {"by turns, jolt 0.5 m/s^2", true, 0.5},
               {"one way", false, 0.0}};
  for (int readings : {1, 2, 10}) {
    for (double rate : {0.5, 3.0}) {
      for (const auto &touch : KINDS) {
        Run touched = clean;
        touched.knock = Run::Knock{0.5, readings, rate, true, touch.byTurns, touch.jolt};
        std::vector<std::string> lines;
        const advice::Error error = errorOf(touched, &lines);
        std::printf("  %2d x %.1f rad/s %-25s tracked %4d rms %.3f m (%.2f x clean)\n", readings,
                    rate, touch.name, error.tracked, error.rms, error.rms / cleanRms);
        for (const std::string &line : lines) {
          if (testsupport::isLossLine(line)) std::printf("      %s", line.c_str());
        }
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--advice") == 0) {
    std::vector<advice::Row<Run>> rows = adviceRows();
    if (argc > 2) {
      const std::vector<std::string> cases(argv + 2, argv + argc);
      rows.erase(std::remove_if(rows.begin(), rows.end(),
                                [&](const advice::Row<Run> &row) {
                                  return std::find(cases.begin(), cases.end(),
                                                   row.prompting.name) == cases.end();
                                }),
                 rows.end());
    }
    advice::printTable(rows, errorOf);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--touches") == 0) {
    printTouches(std::strcmp(argv[2], "stereo") == 0 ? 2 : 1);
    return 0;
  }
  std::vector<Run> runs = allRuns();
  std::vector<std::string> names;
  FILE *trace = nullptr;
  int draws = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Run &run : runs) std::printf("%s\n", run.name.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--list-correct") == 0) {
      for (const Run &run : correctRuns()) std::printf("%s\n", run.name.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--draws") == 0 && i + 1 < argc) {
      draws = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace = std::fopen(argv[++i], "w");
      if (!trace) {
        std::fprintf(stderr, "tracking_status_scan: cannot write %s\n", argv[i]);
        return 2;
      }
    } else {
      names.push_back(argv[i]);
    }
  }
  int found = 0;
  for (const Run &run : runs) {
    bool wanted = names.empty();
    for (const std::string &name : names) {
      const int draw = drawNamed(name, run.name);
      if (draw > 0) {
        ++found;
        scan(drawOf(run, draw), trace);
      }
      wanted = wanted || run.name == name;
    }
    if (!wanted) continue;
    ++found;
    if (draws <= 0) scan(run, trace);
    for (int seed = 1; seed <= draws; ++seed) scan(drawOf(run, seed), trace);
  }
  if (trace) std::fclose(trace);
  if (found == 0) {
    std::fprintf(stderr, "tracking_status_scan: no run of that name (--list names them)\n");
    return 2;
  }
  return 0;
}
