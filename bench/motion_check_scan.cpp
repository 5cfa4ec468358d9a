// The camera motion check's judgement against the truth, on simulated runs where the camera's
// tracks may show another motion than the rig's: a slow walk (0.4 m/s) with a board that crosses
// the view every 5 s, 1.5 or 2.5 m ahead at 1 to 3 m/s (mono and stereo, features and images),
// the same walks without the board, and a calibration dance: a hand-held fisheye camera (512 x 512
// at 20 Hz, mono) shaken at up to 4.5 rad/s before a planar target that fills its view at 0.3 to
// 1 m, its camera starting 1.5 s after its IMU (features and images). Each in draws 1 to 20 of the
// IMU's noise, the scene, the features' noise, the board and the back end's and RANSAC's seeds.
//
// Beside the engine's own check, a copy of it watches the same filter and tracks through the
// debug hook, frame by frame, and the truth tells how far off the filter's direction really was:
// the angle between the camera's translation as the filter holds it and as it was, between the
// same two frames. The check's verdict is the median of its judged frames; its true counterpart
// is the median of their true angles.
//
// One line per run: the TRACKING outputs and when the first came, the losses told (M: the camera
// moves another way, V: velocity uncertainty, F: failed visual updates, S: setup) with their
// times, the verdicts that disagreed and the least true median among them, the judged frames,
// the largest true median where the check agreed, and the RMS and largest position error of the
// TRACKING outputs after aligning position and heading with the truth. The engine's lines pass
// on to standard error as they came.
//
//   motion_check_scan                   every run
//   motion_check_scan --list            the runs' names
//   motion_check_scan NAME ...          the named runs
//   motion_check_scan --trace FILE      also each judged frame: name, time, the check's angle,
//                                       its allowance and the true angle (degrees), the tracks
//                                       with parallax and those that only the filter explains
//   motion_check_scan --gyroscope-scale F   the gyroscope's readings times F
//   motion_check_scan --frame-offset D      frame times D seconds late on the IMU's clock
//
// Some seconds to a minute per run on one core; the runs are independent, e.g.
//   motion_check_scan --list | xargs -P 3 -I{} build/bench/motion_check_scan {}
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "captured_lines.hpp"
#include "odometry/backend/diagnostics/camera_motion_check.hpp"
#include "odometry/backend/scenario_run.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "tools/simulation/crossing_board.hpp"
#include "util/statistics.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;

constexpr double LARGEST_AGREEING_ANGLE = 20.0;  // the check's fixed line, degrees

struct Run {
  std::string name;
  simulation::ScenarioSettings settings;
  SimInput input;
  int seed;
  std::optional<simulation::CrossingBoardSettings> board;
  // Frames before this time are not given.
  double cameraFrom = 0.0;
};

simulation::ScenarioSettings slowWalk(int cameras, int seed) {
  simulation::ScenarioSettings settings;
  settings.duration = 25.0;
  settings.rig.cameraCount = cameras;
  settings.trajectory = simulation::TrajectorySettings::slow();
  settings.imu = simulation::ImuSettings::consumerGrade(seed);
  settings.world.seed = seed;
  settings.features.seed = seed;
  return settings;
}

// Every 5 s from 8 s, 1.5 m ahead in odd draws and 2.5 m in even ones, at 1, 2 or 3 m/s.
simulation::CrossingBoardSettings board(int seed) {
  simulation::CrossingBoardSettings board;
  board.period = 5.0;
  board.distance = seed % 2 == 1 ? 1.5 : 2.5;
  board.speed = 1.0 + (seed - 1) % 3;
  board.seed = seed;
  return board;
}

// The rig of the fast hand-held orbits shaken at up to 4.5 rad/s about a target 0.6 m away on a
// wall, resting for 2 s, with a fisheye camera of 512 x 512 at 20 Hz.
simulation::ScenarioSettings dance(int seed) {
  simulation::ScenarioSettings settings = backendtest::shakenHandHeld(12.0, 1, seed);
  settings.trajectory.rotationScale = 2.0;
  settings.trajectory.orbitRadius = 0.6;
  settings.frameRate = 20.0;
  settings.rig.model = tracker::CameraModel::KANNALA_BRANDT4;
  settings.rig.width = 512;
  settings.rig.height = 512;
  return settings;
}

const char *inputName(SimInput input) {
  switch (input) {
    case SimInput::MONO_FEATURES:
      return "mono-features";
    case SimInput::STEREO_FEATURES:
      return "stereo-features";
    case SimInput::MONO_IMAGES:
      return "mono-images";
    case SimInput::STEREO_IMAGES:
      return "stereo-images";
  }
  return "";
}

int cameraCount(SimInput input) {
  return backendtest::isStereo(input) ? 2 : 1;
}

std::vector<Run> runs() {
  std::vector<Run> all;
  for (SimInput input : {SimInput::MONO_IMAGES, SimInput::STEREO_IMAGES, SimInput::MONO_FEATURES,
                         SimInput::STEREO_FEATURES}) {
    for (int seed = 1; seed <= 20; ++seed) {
      const std::string draw = std::string(inputName(input)) + "-s" + std::to_string(seed);
      all.push_back({"board-" + draw, slowWalk(cameraCount(input), seed), input, seed,
                     board(seed), 0.0});
      all.push_back(
          {"walk-" + draw, slowWalk(cameraCount(input), seed), input, seed, std::nullopt, 0.0});
    }
  }
  for (SimInput input : {SimInput::MONO_FEATURES, SimInput::MONO_IMAGES}) {
    for (int seed = 1; seed <= 20; ++seed) {
      all.push_back({"dance-" + std::string(inputName(input)) + "-s" + std::to_string(seed),
                     dance(seed), input, seed, std::nullopt, 1.5});
    }
  }
  return all;
}

// A copy of the engine's camera motion check, given the same filter and tracks at the same point
// of each frame (after the visual update, where the point cloud is reported), with the true
// angle of each frame it judges.
class CheckCopy : public odometry::DebugAPI::Receiver {
 public:
  struct Frame {
    double t, angle, allowed, trueAngle;
    std::size_t tracksWithParallax, filterOnlyTracks;
  };
  struct Verdict {
    double t, median, trueMedian;
    bool disagrees;
  };

  CheckCopy(const simulation::Scenario &scenario, const Parameters &parameters)
      : scenario(scenario), parameters(parameters) {}

  void onFrame(const odometry::EKF &f, const odometry::EkfStateIndex &i,
               const Parameters &) override {
    // A back end made anew after a loss has a check of its own.
    if (&i != index) check.reset();
    filter = &f;
    index = &i;
  }

  void onPointCloud(const odometry::DebugAPI::Points &, const odometry::DebugAPI::Points *) override {
    if (!filter) return;
    if (!check) {
      check = std::make_unique<odometry::CameraMotionCheck>(parameters);
      recent.clear();
    }
    const double t = index->frames[0].t;
    const odometry::CameraMotionCheck::Verdict verdict = check->judge(t, *filter, *index);
    const odometry::CameraMotionCheck::JudgedFrame &last = check->lastFrame();
    while (!recent.empty() && recent.front().t < t - 1.0) recent.pop_front();
    if (last.angle >= 0.0) {
      recent.push_back({t, last.angle, last.allowed, trueAngle(last.olderRecord),
                        last.tracksWithParallax, last.filterOnlyTracks});
      while (recent.size() > 5) recent.pop_front();
      frames.push_back(recent.back());
    }
    if (verdict == odometry::CameraMotionCheck::Verdict::NOT_JUDGED) return;
    std::vector<double> angles;
    for (const Frame &frame : recent) angles.push_back(frame.trueAngle);
    verdicts.push_back({t, check->medianAngle(),
                        util::medianInPlace(angles.data(), angles.data() + angles.size()),
                        verdict == odometry::CameraMotionCheck::Verdict::DISAGREES});
  }

  std::vector<Frame> frames;
  std::vector<Verdict> verdicts;

 private:
  // Between the trail record and the newest: the filter's direction of the camera's translation
  // against the true one, both in the newest camera's coordinates.
  double trueAngle(std::size_t older) const {
    odometry::PoseObservations poses;
    odometry::computeCameraPoses(*filter, {0, static_cast<int>(older)}, parameters, 0, false,
                                 poses);
    const Eigen::Vector3d estimated = poses[0].rotation * (poses[1].center - poses[0].center);
    const simulation::CameraPose now =
        scenario.rig().cameraPose(0, scenario.groundTruth(index->frames[0].t));
    const simulation::CameraPose then =
        scenario.rig().cameraPose(0, scenario.groundTruth(index->frames[older].t));
    const Eigen::Vector3d truth = now.cameraToWorld.transpose() * (then.position - now.position);
    return std::atan2(estimated.cross(truth).norm(), estimated.dot(truth)) * 180.0 / M_PI;
  }

  const simulation::Scenario &scenario;
  const Parameters &parameters;
  const odometry::EKF *filter = nullptr;
  const odometry::EkfStateIndex *index = nullptr;
  std::unique_ptr<odometry::CameraMotionCheck> check;
  std::deque<Frame> recent;
};

// The loss lines' kinds and times, e.g. "M10.34".
std::string losses(const std::vector<std::string> &lines) {
  struct Kind {
    const char *start;
    char letter;
  };
  const Kind kinds[] = {
      {"Quilvane WARN: the estimate ran away at %lf s: it moves the camera", 'M'},
      {"Quilvane WARN: the estimate ran away at %lf s: velocity", 'V'},
      {"Quilvane WARN: tracking is reported lost at %lf s: the visual updates failed", 'F'},
      {"Quilvane WARN: tracking is reported lost at %lf s: the rig's setup", 'S'},
  };
  std::string told;
  for (const std::string &line : lines) {
    for (const Kind &kind : kinds) {
      const char *percent = std::strstr(kind.start, "%lf");
      const std::size_t prefix = static_cast<std::size_t>(percent - kind.start);
      if (line.compare(0, prefix, kind.start, prefix) != 0) continue;
      const double t = std::atof(line.c_str() + prefix);
      const char *rest = percent + 3;
      if (line.find(rest, prefix) == std::string::npos) continue;
      char text[32];
      std::snprintf(text, sizeof text, " %c%.2f", kind.letter, t);
      told += text;
    }
  }
  return told.empty() ? " -" : told;
}

struct Errors {
  double gyroscopeScale = 1.0;
  double frameOffset = 0.0;
};

void scan(const Run &run, const Errors &errors, FILE *trace) {
  ScenarioRun scenario(run.settings, run.input, [&](Parameters &p) {
    p.odometry.rngSeed = run.seed;
    p.tracker.ransacRngSeed = run.seed;
  });
  scenario.gyroscopeScale = errors.gyroscopeScale;
  scenario.cameraClockOffset = errors.frameOffset;
  CheckCopy copy(scenario.scenario, scenario.parameters);
  odometry::DebugAPI hook;
  hook.receiver = &copy;
  scenario.driver->connectDebugApi(hook);
  std::optional<simulation::CrossingBoardScene> board;
  if (run.board) board.emplace(scenario.scenario, *run.board);
  CapturedLines captured;
  scenario.runInOrder(
      [&](int frame) {
        return board ? scenario.frameInputOf(*board, frame) : scenario.frameInput(frame);
      },
      [&](const simulation::ScenarioEvent &event) {
        return event.kind == simulation::ScenarioEvent::Kind::IMU || event.time >= run.cameraFrom;
      });
  const std::vector<std::string> lines = captured.release();
  for (const std::string &line : lines) std::fputs(line.c_str(), stderr);

  int tracking = 0;
  double firstTracking = -1.0;
  simulation::Positions estimated, truth;
  for (const backendtest::ReportedPose &pose : scenario.poses) {
    if (pose.status != static_cast<int>(quilvane::TrackingStatus::TRACKING)) continue;
    if (firstTracking < 0.0) firstTracking = pose.time;
    ++tracking;
    estimated.push_back(pose.position);
    truth.push_back(scenario.scenario.groundTruth(pose.time).position);
  }
  const simulation::PositionErrors positionErrors =
      estimated.empty() ? simulation::PositionErrors()
                        : simulation::positionErrorsAfterAlignment(estimated, truth);
  int disagreements = 0;
  double leastDisagreeing = -1.0, largestAgreeing = 0.0;
  for (const CheckCopy::Verdict &verdict : copy.verdicts) {
    if (verdict.disagrees) {
      ++disagreements;
      if (leastDisagreeing < 0.0 || verdict.trueMedian < leastDisagreeing) {
        leastDisagreeing = verdict.trueMedian;
      }
    } else {
      largestAgreeing = std::max(largestAgreeing, verdict.trueMedian);
    }
  }
  std::printf(
      "%-28s tracking %4d from %5.2f | lost%s | disagree %3d (true >= %5.1f) of %4zu judged, "
      "agree true <= %5.1f | rms %.3f max %.3f m\n",
      run.name.c_str(), tracking, firstTracking, losses(lines).c_str(), disagreements,
      leastDisagreeing, copy.frames.size(), largestAgreeing, positionErrors.rms,
      positionErrors.max);
  std::fflush(stdout);
  if (!trace) return;
  for (const CheckCopy::Frame &frame : copy.frames) {
    std::fprintf(trace, "%s %.3f %.1f %.1f %.1f %zu %zu\n", run.name.c_str(), frame.t,
                 frame.angle, frame.allowed, frame.trueAngle, frame.tracksWithParallax,
                 frame.filterOnlyTracks);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> names;
  FILE *trace = nullptr;
  Errors errors;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Run &run : runs()) std::printf("%s\n", run.name.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--gyroscope-scale") == 0 && i + 1 < argc) {
      errors.gyroscopeScale = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--frame-offset") == 0 && i + 1 < argc) {
      errors.frameOffset = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace = std::fopen(argv[++i], "a");
      if (!trace) {
        std::fprintf(stderr, "motion_check_scan: cannot write %s\n", argv[i]);
        return 2;
      }
    } else {
      names.push_back(argv[i]);
    }
  }
  int found = 0;
  for (const Run &run : runs()) {
    bool wanted = names.empty();
    for (const std::string &name : names) wanted = wanted || run.name == name;
    if (!wanted) continue;
    ++found;
    scan(run, errors, trace);
  }
  if (trace) std::fclose(trace);
  if (found == 0) {
    std::fprintf(stderr, "motion_check_scan: no run of that name (--list names them)\n");
    return 2;
  }
  return 0;
}
