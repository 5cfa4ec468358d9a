// Writes the demonstration's synthetic walk as a data folder that examples/minimal_host.cpp reads:
// calibration.json, imu.csv (time,ax,ay,az,gx,gy,gz), frames.csv (time,left,right) and the
// stereo frames as 8-bit PGM images in frames/. The IMU goes on a quarter second past the last
// frame, as a live one does. truth.csv holds the true pose at every IMU sample's time, in the
// demonstration's format, so that a host can score the poses it gets (a frame output's time is
// an IMU sample's time). With --euroc it writes the walk as a recording in the EuRoC layout
// instead (mav0/imu0, cam0, cam1 and state_groundtruth_estimate0), which recording_run reads.
//
//   walk_data [--seconds S] [--euroc] <output folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/imgcodecs.hpp>

#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "trajectory_files.hpp"
#include "walk_sequence.hpp"

namespace {

const char *const USAGE =
    "usage: walk_data [--seconds S] [--euroc] <output folder>\n"
    "  --seconds S     length of the sequence in seconds (default 30, at most 600)\n"
    "  --euroc         write a recording in the EuRoC layout (mav0/...), with the stereo frames\n"
    "                  as PNG images and the ground truth, for recording_run\n"
    "  output folder   where the data go (made if missing)\n";

// A recording's stamps are large numbers on a clock of their own, which a reader must take as
// such: the walk's time 0 is 2023-11-14 22:13:20 UTC in nanoseconds.
constexpr std::int64_t EUROC_START_NS = 1700000000000000000;

// Replaces an existing file. The folder must already exist, since opening a file does not create
// one; the callers make it first.
std::ofstream openForWriting(const std::string &path) {
  std::ofstream file(path);
  if (!file) throw std::runtime_error("cannot write " + path);
  return file;
}

// Call this after the last write. A stream that has failed once stays failed, so this single check
// covers the earlier writes as well as the text still in the buffer. The destructor would flush
// too, but without reporting a failure.
void finish(std::ofstream &file, const std::string &path) {
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void writeImu(const std::string &path, const std::vector<simulation::ImuSample> &samples) {
  std::ofstream file = openForWriting(path);
  file << "time,ax,ay,az,gx,gy,gz\n";
  char line[256];
  for (const simulation::ImuSample &sample : samples) {
    // The accelerometer comes before the gyroscope here; the EuRoC file has them the other way
    // round, so the two row formats cannot be exchanged.
    const Eigen::Vector3d &a = sample.accelerometer, &g = sample.gyroscope;
    std::snprintf(line, sizeof(line), "%.6f,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", sample.time, a.x(),
                  a.y(), a.z(), g.x(), g.y(), g.z());
    file << line;
  }
  finish(file, path);
}

void writeTruth(const std::string &path, const simulation::Scenario &scenario,
                const std::vector<simulation::ImuSample> &samples) {
  demo::Trajectory truth;
  // One pose per IMU sample, taken at exactly the sample's time, so rows of this file and of
  // imu.csv correspond one to one.
  for (const simulation::ImuSample &sample : samples) {
    truth.push_back(demo::truePose(scenario, sample.time));
  }
  demo::writeTrajectoryCsv(path, truth);
}

// Renders each stereo pair, saves both images and then adds their row to the list. Rows name the
// images relative to the folder, for example frames/000012-left.pgm for frame 12, so the folder
// can be moved as a whole.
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
    // The row is added only after both images were saved, so no row names an image that failed to
    // write.
    std::snprintf(time, sizeof(time), "%.6f", scenario.frameTime(frame));
    list << time << "," << names[0] << "," << names[1] << "\n";
  }
  finish(list, folder + "/frames.csv");
}

// The seconds are rounded to whole nanoseconds first and added as integers: 0.05 s becomes
// 1700000000050000000. Adding in double would lose digits, since doubles of this size lie 256
// apart.
std::int64_t stamp(double time) {
  return EUROC_START_NS + std::llround(time * 1e9);
}

// Joins the values with commas for a YAML list. 17 significant digits bring each double back
// exactly when it is read again.
std::string numbers(const double *values, int count) {
  std::string text;
  char number[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof(number), "%s%.17g", i == 0 ? "" : ", ", values[i]);
    text += number;
  }
  return text;
}

void writeTransform(std::ostream &yaml, const Eigen::Matrix4d &transform) {
  // Eigen stores matrices column by column by default, while the list is written row by row.
  // Without this copy the matrix would come out transposed, with the translation in the last row
  // instead of the last column.
  const Eigen::Matrix<double, 4, 4, Eigen::RowMajor> rows = transform;
  yaml << "T_BS:\n  cols: 4\n  rows: 4\n  data: [" << numbers(rows.data(), 16) << "]\n";
}

void writeEurocImu(const std::string &folder, const simulation::ImuSettings &imu,
                   const std::vector<simulation::ImuSample> &samples) {
  std::filesystem::create_directories(folder);
  std::ofstream data = openForWriting(folder + "/data.csv");
  data << "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
          "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\n";
  char line[256];
  for (const simulation::ImuSample &sample : samples) {
    // The header above puts the angular rate first, then the acceleration; the arguments below
    // must keep that order.
    const Eigen::Vector3d &g = sample.gyroscope, &a = sample.accelerometer;
    std::snprintf(line, sizeof(line), "%lld,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n",
                  static_cast<long long>(stamp(sample.time)), g.x(), g.y(), g.z(), a.x(), a.y(),
                  a.z());
    data << line;
  }
  finish(data, folder + "/data.csv");
  std::ofstream yaml = openForWriting(folder + "/sensor.yaml");
  yaml << "%YAML:1.0\n# The synthetic walk's IMU, which is the body.\nsensor_type: imu\n";
  writeTransform(yaml, Eigen::Matrix4d::Identity());
  // The settings give the noise of a single sample, the file wants a density, which is that noise
  // divided by the square root of the rate. At 400 Hz a noise of 0.02 per sample becomes 0.02 / 20
  // = 0.001. The random walks are 0 because the truth file gives the same biases at every sample.
  const double rootRate = std::sqrt(imu.rate);
  yaml << "rate_hz: " << imu.rate << "\ngyroscope_noise_density: " << imu.gyroscopeNoise / rootRate
       << "\ngyroscope_random_walk: 0\naccelerometer_noise_density: "
       << imu.accelerometerNoise / rootRate << "\naccelerometer_random_walk: 0\n";
  finish(yaml, folder + "/sensor.yaml");
}

// Writes one camera's sensor.yaml, its images and their list. The distortion is settled before
// anything is created, so a camera that the layout cannot describe leaves no folder of its own
// behind.
void writeEurocCamera(const std::string &folder, const simulation::Scenario &scenario, int index) {
  const CameraCalibration &calibration = scenario.rig().calibrations().at(index);
  const tracker::CameraIntrinsics &intrinsics = calibration.intrinsics;
  const bool fisheye = intrinsics.model == tracker::CameraModel::KANNALA_BRANDT4;
  // Radial-tangential: k1, k2, p1, p2; the rig's pinhole cameras have radial terms k1, k2, k3.
  std::vector<double> coefficients = intrinsics.distortionCoefficients;
  // Four numbers leave no room for a third radial term. A k3 of zero may be dropped without
  // changing the model; any other value stops the export, since the images would no longer match
  // their calibration.
  if (!fisheye && coefficients.size() > 2 && coefficients[2] != 0.0) {
    throw std::runtime_error("the EuRoC layout's radial-tangential model has no k3");
  }
  if (!fisheye) coefficients.resize(2, 0.0);  // k1, k2; p1 = p2 = 0 follow
  // Exactly four values are printed below, so shorter lists are filled with zeros. A pinhole
  // camera with {0.1, -0.05, 0} is cut to {0.1, -0.05} above and ends as {0.1, -0.05, 0, 0}; a
  // fisheye camera keeps its first four.
  coefficients.resize(4, 0.0);

  std::filesystem::create_directories(folder + "/data");
  {
    std::ofstream yaml = openForWriting(folder + "/sensor.yaml");
    yaml << "%YAML:1.0\n# The synthetic walk's camera " << index
         << "; T_BS takes camera points into the IMU.\nsensor_type: camera\n";
    // The calibration holds the opposite direction, from the IMU to the camera, hence the inverse.
    writeTransform(yaml, calibration.imuToCamera.inverse());
    const double values[4] = {intrinsics.focalLengthX, intrinsics.focalLengthY,
                              intrinsics.principalPointX, intrinsics.principalPointY};
    yaml << "rate_hz: " << scenario.settings().frameRate << "\nresolution: ["
         << scenario.rig().width() << ", " << scenario.rig().height()
         << "]\ncamera_model: pinhole\nintrinsics: [" << numbers(values, 4)
         << "]\ndistortion_model: " << (fisheye ? "equidistant" : "radial-tangential")
         << "\ndistortion_coefficients: [" << numbers(coefficients.data(), 4) << "]\n";
    finish(yaml, folder + "/sensor.yaml");
  }
  std::ofstream data = openForWriting(folder + "/data.csv");
  data << "#timestamp [ns],filename\n";
  // Fast compression: the files are read once.
  const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, 1};
  for (int frame = 0; frame < scenario.frameCount(); ++frame) {
    // The file name is the frame's stamp, from the same function as the row's first column, so the
    // two agree digit for digit. It depends on the frame alone, so both images of a stereo pair
    // get the same stamp and name in their own folders.
    const std::string name = std::to_string(stamp(scenario.frameTime(frame))) + ".png";
    if (!cv::imwrite(folder + "/data/" + name, scenario.render(frame, index), png)) {
      throw std::runtime_error("cannot write " + folder + "/data/" + name);
    }
    data << stamp(scenario.frameTime(frame)) << "," << name << "\n";
  }
  finish(data, folder + "/data.csv");
}

void writeEurocTruth(const std::string &folder, const simulation::Scenario &scenario,
                     const std::vector<simulation::ImuSample> &samples) {
  std::filesystem::create_directories(folder);
  std::ofstream data = openForWriting(folder + "/data.csv");
  data << "#timestamp, p_RS_R_x [m], p_RS_R_y [m], p_RS_R_z [m], q_RS_w [], q_RS_x [], "
          "q_RS_y [], q_RS_z [], v_RS_R_x [m s^-1], v_RS_R_y [m s^-1], "
          "v_RS_R_z [m s^-1], b_w_RS_S_x [rad s^-1], b_w_RS_S_y [rad s^-1], "
          "b_w_RS_S_z [rad s^-1], b_a_RS_S_x [m s^-2], b_a_RS_S_y [m s^-2], "
          "b_a_RS_S_z [m s^-2]\n";
  // The biases are fixed settings of the simulated IMU, so their six columns repeat unchanged in
  // every row.
  const simulation::ImuSettings &imu = scenario.imu().settings();
  char line[512];
  for (const simulation::ImuSample &sample : samples) {
    const simulation::TrajectoryState state = scenario.groundTruth(sample.time);
    // The quaternion is made from the rotation matrix and printed with w first, as the header
    // says; truth.csv of the plain layout has w last.
    const Eigen::Quaterniond q(state.imuToWorld);
    const Eigen::Vector3d &p = state.position, &v = state.velocity;
    const Eigen::Vector3d &bw = imu.gyroscopeBias, &ba = imu.accelerometerBias;
    std::snprintf(line, sizeof(line),
                  "%lld,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,"
                  "%.9g,%.9g\n",
                  static_cast<long long>(stamp(sample.time)), p.x(), p.y(), p.z(), q.w(), q.x(),
                  q.y(), q.z(), v.x(), v.y(), v.z(), bw.x(), bw.y(), bw.z(), ba.x(), ba.y(),
                  ba.z());
    data << line;
  }
  finish(data, folder + "/data.csv");
}

// The walk as a recording in the EuRoC layout under folder/mav0, which recording_run reads:
// imu0 and each camera's data.csv and sensor.yaml (T_BS takes camera points into the IMU, which
// is the body), the frames as PNG images, and state_groundtruth_estimate0/data.csv with the true
// pose, velocity and IMU biases at every sample's time.
void writeEurocWalk(const std::string &folder, const simulation::Scenario &scenario,
                    const std::vector<simulation::ImuSample> &samples) {
  const std::string mav0 = folder + "/mav0";
  writeEurocImu(mav0 + "/imu0", scenario.imu().settings(), samples);
  // The folder number is the camera's index in the rig, so cam0 holds the images that the plain
  // layout calls left.
  for (int camera = 0; camera < scenario.rig().cameraCount(); ++camera) {
    writeEurocCamera(mav0 + "/cam" + std::to_string(camera), scenario, camera);
  }
  writeEurocTruth(mav0 + "/state_groundtruth_estimate0", scenario, samples);
}

}  // namespace

int main(int argc, char **argv) {
  const demo::Options options = demo::parseOptions(argc, argv, USAGE, "", {"--euroc"});
  try {
    const simulation::Scenario scenario(demo::walkSequence(options.seconds));
    std::filesystem::create_directories(options.folder);
    // Drawn once and handed to the IMU and the truth writers alike, so both files have the same
    // times. The samples run past the walk's duration, and the scenario is asked for true poses
    // there too.
    const std::vector<simulation::ImuSample> samples =
        scenario.imu().samples(0.0, scenario.settings().duration + demo::IMU_AFTER_LAST_FRAME);
    // The two layouts exclude each other: with the flag nothing of the plain one is written, and
    // the function returns here.
    if (options.flags.count("--euroc") > 0) {
      writeEurocWalk(options.folder, scenario, samples);
      std::printf(
          "%d stereo frames, %.2f s of IMU samples and the ground truth written to %s/mav0/\n",
          scenario.frameCount(), options.seconds + demo::IMU_AFTER_LAST_FRAME,
          options.folder.c_str());
      return 0;
    }
    std::ofstream calibration = openForWriting(options.folder + "/calibration.json");
    calibration << simulation::calibrationJson(scenario.rig()) << "\n";
    finish(calibration, options.folder + "/calibration.json");
    writeImu(options.folder + "/imu.csv", samples);
    writeTruth(options.folder + "/truth.csv", scenario, samples);
    writeFrames(options.folder, scenario);
    std::printf("%d stereo frames, %.2f s of IMU samples and their true poses written to %s/\n",
                scenario.frameCount(), options.seconds + demo::IMU_AFTER_LAST_FRAME,
                options.folder.c_str());
  } catch (const std::exception &error) {
    // Files finished before the failure stay in the folder, so a status of 1 means that the data
    // there may be incomplete.
    std::fprintf(stderr, "walk_data: %s\n", error.what());
    return 1;
  }
  return 0;
}
