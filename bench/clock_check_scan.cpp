// The warning of a camera clock off the IMU's ("frame times are ... s off the IMU's clock") on
// simulated runs that walk_error does not make: slow walks with a gyroscope bias, a board that
// crosses the view (features only: the renderer draws no board), 10 fps with fast turns, slow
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
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "odometry/backend/scenario_run.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using backendtest::ScenarioRun;
using backendtest::SimInput;

struct Run {
  std::string name;
  simulation::ScenarioSettings settings;
  SimInput input = SimInput::MONO_FEATURES;
  int seed = 1;
  bool board = false;
};

// A flat board, 2 m by 1.2 m, that crosses the camera's view 1.5 m ahead of it at 2 m/s, every
// CROSSING_PERIOD from 3 s on, as a person carrying it would: it starts out of view on the left,
// facing the camera as it was at the crossing's start, and hides what lies behind it. Its points
// are tracked as the landmarks are.
class CrossingBoard {
 public:
  static constexpr double CROSSING_PERIOD = 5.0;                // s
  static constexpr double FIRST_CROSSING = 3.0;                 // s
  static constexpr double SPEED = 2.0;                          // m/s
  static constexpr double DISTANCE = 1.5;                       // m
  static constexpr double HALF_WIDTH = 1.0, HALF_HEIGHT = 0.6;  // m
  static constexpr double START = -2.2;  // m along the camera's x axis, off the view's left
  static constexpr int COLUMNS = 10, ROWS = 6;
  static constexpr int FIRST_ID = 10000000;

  explicit CrossingBoard(const ScenarioRun &run) : run(run) {}

  // The frame's input with the board in it (features, and the depth image of a stereo one).
  ScenarioRun::FrameInput frameInput(int frame) const {
    ScenarioRun::FrameInput input = run.frameInput(frame);
    const double t = run.scenario.frameTime(frame);
    const int crossing = int(std::floor((t - FIRST_CROSSING) / CROSSING_PERIOD));
    if (t < FIRST_CROSSING) return input;
    const double start = FIRST_CROSSING + crossing * CROSSING_PERIOD;
    const double along = START + SPEED * (t - start);
    if (along > -START) return input;
    // The board's centre and axes in the world, fixed to the camera as it was at the start.
    const simulation::Scenario &scenario = run.scenario;
    const simulation::TrajectoryState then = scenario.groundTruth(start);
    const simulation::CameraPose startPose = scenario.rig().cameraPose(0, then);
    const Eigen::Matrix3d &axes = startPose.cameraToWorld;
    const Eigen::Vector3d centre =
        startPose.position + axes * Eigen::Vector3d(along, 0.0, DISTANCE);
    const simulation::CameraPose pose = scenario.cameraPose(frame, 0);
    const tracker::Camera &camera = *scenario.rig().camera(0);

    std::vector<cv::Point2f> corners;
    for (const Eigen::Vector2d &corner : {Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, -1),
                                          Eigen::Vector2d(1, 1), Eigen::Vector2d(-1, 1)}) {
      Eigen::Vector2d pixel;
      const Eigen::Vector3d point =
          centre + axes * Eigen::Vector3d(corner.x() * HALF_WIDTH, corner.y() * HALF_HEIGHT, 0.0);
      if (!camera.rayToPixel(pose.worldToCamera(point), pixel)) return input;
      corners.emplace_back(float(pixel.x()), float(pixel.y()));
    }
    std::vector<tracker::Feature> seen;
    for (const tracker::Feature &feature : input.features) {
      if (cv::pointPolygonTest(corners, feature.pixel, false) < 0) seen.push_back(feature);
    }
    // As many of the landmarks as leave room for the board's points within the tracks kept.
    const std::size_t room = std::size_t(run.parameters.tracker.maxTracks) - COLUMNS * ROWS;
    if (seen.size() > room) seen.resize(room);
    std::mt19937 noise{static_cast<unsigned>(frame)};
    std::normal_distribution<double> pixelNoise(0.0, scenario.settings().features.pixelNoise);
    for (int row = 0; row < ROWS; ++row) {
      for (int column = 0; column < COLUMNS; ++column) {
        const Eigen::Vector3d point =
            centre + axes * Eigen::Vector3d((2.0 * (column + 0.5) / COLUMNS - 1.0) * HALF_WIDTH,
                                            (2.0 * (row + 0.5) / ROWS - 1.0) * HALF_HEIGHT, 0.0);
        Eigen::Vector2d pixel;
        if (!camera.rayToPixel(pose.worldToCamera(point), pixel) || !camera.isValidPixel(pixel)) {
          continue;
        }
        tracker::Feature feature;
        feature.id = FIRST_ID + crossing * COLUMNS * ROWS + row * COLUMNS + column;
        feature.pixel =
            cv::Point2f(float(pixel.x() + pixelNoise(noise)), float(pixel.y() + pixelNoise(noise)));
        seen.push_back(feature);
      }
    }
    input.features = seen;
    if (!input.depth.empty()) {
      drawDepth(pose.worldToCamera(centre), pose.cameraToWorld.transpose() * axes.col(2), corners,
                input.depth);
    }
    return input;
  }

 private:
  // The board's depth along the optical axis (millimetres) over its pixels.
  void drawDepth(const Eigen::Vector3d &centre, const Eigen::Vector3d &normal,
                 const std::vector<cv::Point2f> &corners, cv::Mat &depth) const {
    const tracker::Camera &camera = *run.scenario.rig().camera(0);
    const cv::Rect bounds = cv::boundingRect(corners) & cv::Rect(0, 0, depth.cols, depth.rows);
    for (int y = bounds.y; y < bounds.y + bounds.height; ++y) {
      for (int x = bounds.x; x < bounds.x + bounds.width; ++x) {
        if (cv::pointPolygonTest(corners, cv::Point2f(float(x), float(y)), false) < 0) continue;
        Eigen::Vector3d ray;
        if (!camera.pixelToRay(Eigen::Vector2d(x, y), ray)) continue;
        const double z = ray.z() * normal.dot(centre) / normal.dot(ray);
        depth.at<std::uint16_t>(y, x) = std::uint16_t(std::round(z / ScenarioRun::DEPTH_SCALE));
      }
    }
  }

  const ScenarioRun &run;
};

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
      // A walk at 0.4 m/s with a board crossing its view.
      simulation::ScenarioSettings walk = base(30.0, cameras, seed);
      walk.trajectory = simulation::TrajectorySettings::slow();
      walk.trajectory.stationaryDuration = 1.0;
      all.push_back({k + "-walk-board" + s, walk, features(cameras), seed, true});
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
  const CrossingBoard board(scenario);
  CapturedLines captured;
  if (run.board) {
    scenario.runInOrder([&](int frame) { return board.frameInput(frame); });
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
