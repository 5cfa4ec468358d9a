// The warning of a camera clock off the IMU's ("frame times are ... s off the IMU's clock") on
// simulated runs that walk_error does not make: slow walks with a gyroscope bias, a board that
// crosses the view again and again (features and images), 10 fps with fast turns, slow
// orbits (one of 120 s), each mono and stereo and in several draws (the IMU's noise, the scene,
// the features' noise and the back end's and RANSAC's seeds). Their frames are on the IMU's
// clock unless --frame-offset shifts them, so every clock line on them is a false one.
//
// One line per run: the clock lines (and the values they named), the lines of the filter's
// estimate ("Large imu-to-camera time shift"), and the RMS position error of the TRACKING
// outputs after aligning position and heading with the truth.
//
//   clock_check_scan                    every run
//   clock_check_scan --list             the runs' names
//   clock_check_scan NAME ...           the named runs
//   clock_check_scan --frame-offset D   frame times D seconds late on the IMU's clock
//   clock_check_scan --shift S          imuToCameraShiftSeconds S
//
// Half a minute or so per run on one core; the runs are independent, e.g.
//   clock_check_scan --list | xargs -P 3 -I{} build/bench/clock_check_scan {}
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "odometry/backend/scenario_run.hpp"
#include "tools/simulation/crossing_board.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;

struct Run {
  Run(std::string name, const simulation::ScenarioSettings &settings, SimInput input, int seed,
      std::optional<simulation::CrossingBoardSettings> board = std::nullopt)
      : name(std::move(name)), settings(settings), input(input), seed(seed), board(board) {}

  std::string name;
  simulation::ScenarioSettings settings;
  SimInput input;
  int seed;
  std::optional<simulation::CrossingBoardSettings> board;
};

// A board 2 m by 1.2 m that crosses the camera's view 1.5 m ahead of it at 2 m/s, every 5 s
// from 3 s on, as a person carrying it would: up to 60 of a frame's features lie on it.
simulation::CrossingBoardSettings crossingBoard(int seed) {
  simulation::CrossingBoardSettings board;
  board.start = 3.0;
  board.period = 5.0;
  board.distance = 1.5;
  board.speed = 2.0;
  board.width = 2.0;
  board.height = 1.2;
  board.landmarkCount = 60;
  board.maxFeatures = 60;
  board.seed = seed;
  return board;
}

simulation::ScenarioSettings base(double seconds, int cameras, int seed) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = 20.0;
  settings.rig.cameraCount = cameras;
  settings.rig.width = 640;
  settings.rig.height = 400;
  settings.imu = simulation::ImuSettings::consumerGrade(seed);
  settings.world.seed = seed;
  settings.features.seed = seed;
  return settings;
}

const char *kind(int cameras) {
  return cameras == 1 ? "mono" : "stereo";
}

SimInput images(int cameras) {
  return cameras == 1 ? SimInput::MONO_IMAGES : SimInput::STEREO_IMAGES;
}

SimInput features(int cameras) {
  return cameras == 1 ? SimInput::MONO_FEATURES : SimInput::STEREO_FEATURES;
}

std::vector<Run> runs() {
  std::vector<Run> all;
  for (int cameras : {1, 2}) {
    const std::string k = kind(cameras);
    for (int seed : {1, 2, 3, 4}) {
      const std::string s = "-s" + std::to_string(seed);
      // A walk at 0.3 m/s after a rest of 1 s, its gyroscope off by a bias on every axis.
      for (double bias : {0.01, 0.02, 0.03}) {
        simulation::ScenarioSettings walk = base(30.0, cameras, seed);
        walk.trajectory = simulation::TrajectorySettings::slow();
        walk.trajectory.speed = 0.3;
        walk.trajectory.stationaryDuration = 1.0;
        walk.world.landmarkCount = 0;
        walk.imu.gyroscopeBias = Eigen::Vector3d(bias, -bias, bias);
        all.push_back({k + "-slow-walk-bias" + std::to_string(int(bias * 1000)) + s, walk,
                       images(cameras), seed});
      }
      // A walk at 0.4 m/s with a board crossing its view, features and images.
      simulation::ScenarioSettings walk = base(30.0, cameras, seed);
      walk.trajectory = simulation::TrajectorySettings::slow();
      walk.trajectory.stationaryDuration = 1.0;
      all.push_back({k + "-walk-board" + s, walk, features(cameras), seed, crossingBoard(seed)});
      all.push_back(
          {k + "-walk-board-images" + s, walk, images(cameras), seed, crossingBoard(seed)});
      // 10 fps, turning three times as fast as the walk.
      simulation::ScenarioSettings turns = base(30.0, cameras, seed);
      turns.frameRate = 10.0;
      turns.trajectory.rotationScale = 3.0;
      turns.trajectory.stationaryDuration = 0.5;
      all.push_back({k + "-fps10-turns3" + s, turns, features(cameras), seed});
      // A hand-held camera orbiting its target slowly, at 0.2 m/s.
      simulation::ScenarioSettings orbit = base(30.0, cameras, seed);
      orbit.trajectory = simulation::TrajectorySettings::handHeldOrbit();
      orbit.trajectory.speed = 0.2;
      orbit.trajectory.stationaryDuration = 0.5;
      orbit.world.landmarkCount = 0;
      all.push_back({k + "-slow-orbit" + s, orbit, images(cameras), seed});
      if (seed == 1) {
        orbit.duration = 120.0;
        all.push_back({k + "-slow-orbit-120s" + s, orbit, images(cameras), seed});
      }
    }
  }
  return all;
}

// The engine's lines on standard error while the run lasts.
class CapturedLines {
 public:
  CapturedLines() : file(std::tmpfile()), standardError(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file), STDERR_FILENO);
  }
  ~CapturedLines() { std::fclose(file); }

  std::vector<std::string> release() {
    std::fflush(stderr);
    dup2(standardError, STDERR_FILENO);
    close(standardError);
    std::rewind(file);
    std::vector<std::string> lines;
    char line[4096];
    while (std::fgets(line, sizeof(line), file)) lines.emplace_back(line);
    return lines;
  }

 private:
  std::FILE *file;
  int standardError;
};

void scan(const Run &run, double frameOffset, double shift) {
  ScenarioRun scenario(run.settings, run.input, [&](Parameters &p) {
    p.odometry.rngSeed = run.seed;
    p.tracker.ransacRngSeed = run.seed;
    p.odometry.imuToCameraShiftSeconds = shift;
  });
  scenario.cameraClockOffset = frameOffset;
  std::optional<simulation::CrossingBoardScene> board;
  if (run.board) board.emplace(scenario.scenario, *run.board);
  CapturedLines captured;
  if (board) {
    scenario.runInOrder([&](int frame) { return scenario.frameInputOf(*board, frame); });
  } else {
    scenario.runInOrder();
  }
  int clockLines = 0, shiftLines = 0;
  std::string values;
  for (const std::string &line : captured.release()) {
    const std::size_t at = line.find("frame times are ");
    if (at != std::string::npos) {
      ++clockLines;
      values += " " + line.substr(at + 16, line.find(' ', at + 16) - at - 16);
    }
    if (line.find("Large imu-to-camera time shift") != std::string::npos) ++shiftLines;
  }
  const backendtest::Accuracy accuracy = scenario.accuracy();
  std::printf("%-28s clock lines %d%s%s | shift lines %d | rms %.3f m, tracked %d\n",
              run.name.c_str(), clockLines,
              values.empty() ? "" : " (s:", values.empty() ? "" : (values + ")").c_str(),
              shiftLines, accuracy.rms, accuracy.tracked);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> names;
  double frameOffset = 0.0, shift = 0.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      for (const Run &run : runs()) std::printf("%s\n", run.name.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--frame-offset") == 0 && i + 1 < argc) {
      frameOffset = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--shift") == 0 && i + 1 < argc) {
      shift = std::atof(argv[++i]);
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
    scan(run, frameOffset, shift);
  }
  if (found == 0) {
    std::fprintf(stderr, "clock_check_scan: no run of that name (--list names them)\n");
    return 2;
  }
  return 0;
}
