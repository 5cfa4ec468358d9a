// Writes the demonstration's synthetic walk as a data folder that examples/minimal_host.cpp reads:
// calibration.json, imu.csv (time,ax,ay,az,gx,gy,gz), frames.csv (time,left,right) and the
// stereo frames as 8-bit PGM images in frames/. The IMU goes on a quarter second past the last
// frame, as a live one does. truth.csv holds the true pose at every IMU sample's time, in the
// demonstration's format, so that a host can score the poses it gets (a frame output's time is
// an IMU sample's time).
//
//   walk_data [--seconds S] <output folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "trajectory_files.hpp"
#include "walk_sequence.hpp"

namespace {

const char *const USAGE =
    "usage: walk_data [--seconds S] <output folder>\n"
    "  --seconds S     length of the sequence in seconds (default 30, at most 600)\n"
    "  output folder   where the data go (made if missing)\n";

std::ofstream openForWriting(const std::string &path) {
  std::ofstream file(path);
  if (!file) throw std::runtime_error("cannot write " + path);
  return file;
}

void writeImu(const std::string &path, const std::vector<simulation::ImuSample> &samples) {
  std::ofstream file = openForWriting(path);
  file << "time,ax,ay,az,gx,gy,gz\n";
  char line[256];
  for (const simulation::ImuSample &sample : samples) {
    const Eigen::Vector3d &a = sample.accelerometer, &g = sample.gyroscope;
    std::snprintf(line, sizeof(line), "%.6f,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", sample.time, a.x(),
                  a.y(), a.z(), g.x(), g.y(), g.z());
    file << line;
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void writeTruth(const std::string &path, const simulation::Scenario &scenario,
                const std::vector<simulation::ImuSample> &samples) {
  demo::Trajectory truth;
  for (const simulation::ImuSample &sample : samples) {
    truth.push_back(demo::truePose(scenario, sample.time));
  }
  demo::writeTrajectoryCsv(path, truth);
}

void writeFrames(const std::string &folder, const simulation::Scenario &scenario) {
  std::filesystem::create_directories(folder + "/frames");
  std::ofstream list = openForWriting(folder + "/frames.csv");
  list << "time,left,right\n";
  char names[2][64], time[32];
  for (int frame = 0; frame < scenario.frameCount(); ++frame) {
    for (int camera = 0; camera < 2; ++camera) {
      std::snprintf(names[camera], sizeof(names[camera]), "frames/%06d-%s.pgm", frame,
                    camera == 0 ? "left" : "right");
      const std::string path = folder + "/" + names[camera];
      if (!cv::imwrite(path, scenario.render(frame, camera))) {
        throw std::runtime_error("cannot write " + path);
      }
    }
    std::snprintf(time, sizeof(time), "%.6f", scenario.frameTime(frame));
    list << time << "," << names[0] << "," << names[1] << "\n";
  }
  if (!list.flush()) throw std::runtime_error("cannot write " + folder + "/frames.csv");
}

}  // namespace

int main(int argc, char **argv) {
  const demo::Options options = demo::parseOptions(argc, argv, USAGE, "");
  try {
    const simulation::Scenario scenario(demo::walkSequence(options.seconds));
    std::filesystem::create_directories(options.folder);
    std::ofstream calibration = openForWriting(options.folder + "/calibration.json");
    calibration << simulation::calibrationJson(scenario.rig()) << "\n";
    if (!calibration.flush()) throw std::runtime_error("cannot write the calibration");
    const std::vector<simulation::ImuSample> samples =
        scenario.imu().samples(0.0, scenario.settings().duration + demo::IMU_AFTER_LAST_FRAME);
    writeImu(options.folder + "/imu.csv", samples);
    writeTruth(options.folder + "/truth.csv", scenario, samples);
    writeFrames(options.folder, scenario);
    std::printf("%d stereo frames, %.2f s of IMU samples and their true poses written to %s/\n",
                scenario.frameCount(), options.seconds + demo::IMU_AFTER_LAST_FRAME,
                options.folder.c_str());
  } catch (const std::exception &error) {
    std::fprintf(stderr, "walk_data: %s\n", error.what());
    return 1;
  }
  return 0;
}
