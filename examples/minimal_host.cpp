// A complete host program: feeds a recorded stereo sequence to the engine and prints one line
// per output (time, status, position, orientation x y z w). The data folder holds
//   calibration.json  the rig (docs/calibration.md)
//   imu.csv           time,ax,ay,az,gx,gy,gz   s, m/s^2, rad/s in the IMU frame, in time order
//   frames.csv        time,left,right          s; 8-bit PGM images of camera 0 and camera 1
// Both CSV files start with a header line. Usage: minimal_host <data folder> [settings], the
// settings as YAML text (docs/configuration.md), e.g. 'useStereo: false'.
#include <quilvane/vio.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string readText(const std::string &path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The rows after the header line, split at the commas.
std::vector<std::vector<std::string>> readCsv(const std::string &path) {
  std::istringstream lines(readText(path));
  std::vector<std::vector<std::string>> rows;
  std::string line, field;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    rows.emplace_back();
    while (std::getline(fields, field, ',')) rows.back().push_back(field);
  }
  return rows;
}

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, one byte per pixel
};

Image readPgm(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Image image;
  file >> magic >> image.width >> image.height >> maxValue;
  file.get();  // the single white-space character before the pixels
  if (!file || magic != "P5" || maxValue != 255 || image.width <= 0 || image.height <= 0) {
    throw std::runtime_error(path + " is not an 8-bit binary PGM image");
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  file.read(reinterpret_cast<char *>(image.pixels.data()), image.pixels.size());
  if (!file) throw std::runtime_error(path + " is cut short");
  return image;
}

const char *statusName(quilvane::TrackingStatus status) {
  switch (status) {
    case quilvane::TrackingStatus::INIT:
      return "INIT";
    case quilvane::TrackingStatus::TRACKING:
      return "TRACKING";
    default:
      return "LOST_TRACKING";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: minimal_host <data folder> [settings]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string settings = argc == 3 ? argv[2] : "";
  try {
    // Without outputBeforeInit the first output comes only once the status is TRACKING. With
    // the default processingQueueSize 0 every input is processed inside addGyro, on this thread.
    const std::unique_ptr<quilvane::Vio> vio =
        quilvane::Vio::builder()
            .setCalibrationJSON(readText(folder + "/calibration.json"))
            .setConfigurationYAML("outputBeforeInit: true\n" + settings + "\n")
            .build();  // throws on a bad calibration or configuration
    vio->setOutputCallback([](std::shared_ptr<const quilvane::VioOutput> output) {
      // Keep it quick and do not call the engine from here.
      const quilvane::Pose &pose = output->pose;
      std::printf("%.3f %s %.3f %.3f %.3f %.4f %.4f %.4f %.4f\n", pose.time,
                  statusName(output->status), pose.position.x, pose.position.y, pose.position.z,
                  pose.orientation.x, pose.orientation.y, pose.orientation.z,
                  pose.orientation.w);
    });

    const auto imu = readCsv(folder + "/imu.csv");
    const auto frames = readCsv(folder + "/frames.csv");
    std::size_t nextFrame = 0;
    for (const std::vector<std::string> &sample : imu) {
      const double t = std::stod(sample.at(0));
      // Frames go in with the IMU, each before the first IMU sample after it.
      while (nextFrame < frames.size() && std::stod(frames[nextFrame].at(0)) <= t) {
        const std::vector<std::string> &frame = frames[nextFrame++];
        const Image left = readPgm(folder + "/" + frame.at(1));
        const Image right = readPgm(folder + "/" + frame.at(2));
        if (right.width != left.width || right.height != left.height) {
          throw std::runtime_error("the images of frame " + frame.at(0) + " differ in size");
        }
        vio->addFrameStereoData(std::stod(frame.at(0)), left.width, left.height,
                                left.pixels.data(), right.pixels.data(),
                                quilvane::ColorFormat::GRAY, 0);
      }
      vio->addAcc(t, {std::stod(sample.at(1)), std::stod(sample.at(2)), std::stod(sample.at(3))});
      vio->addGyro(t, {std::stod(sample.at(4)), std::stod(sample.at(5)), std::stod(sample.at(6))});
    }
    // A frame is processed once the gyroscope sample it rides on and sampleSyncLag - 1 (14) later
    // ones have arrived: the IMU data must go on a little past the last frame, or the last frames
    // give no output.
  } catch (const std::exception &error) {
    std::fprintf(stderr, "minimal_host: %s\n", error.what());
    return 1;
  }
  return 0;
}
