#ifndef QUILVANE_EXAMPLES_EUROC_RECORDING_HPP
#define QUILVANE_EXAMPLES_EUROC_RECORDING_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace demo {

// A recording in the EuRoC layout, under <folder>/mav0/:
//   imu0/data.csv      timestamp [ns], gyroscope x y z [rad/s], accelerometer x y z [m/s^2]
//   imu0/sensor.yaml   T_BS: the IMU's pose in the body frame (identity when the file is absent)
//   cam0/data.csv      timestamp [ns], image file name in cam0/data/
//   cam0/sensor.yaml   T_BS (camera to body), resolution, camera_model, intrinsics,
//                      distortion_model, distortion_coefficients
//   cam1/...           the second camera of a stereo pair, where there is one
//   state_groundtruth_estimate0/data.csv   timestamp [ns], body position x y z [m], ... (optional)
// Times stay the layout's nanoseconds. The CSV files start with a header line beginning with '#';
// every row holds numbers separated by commas.

// A file that is missing or malformed, named with the line where it is.
class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecordedImuSample {
  std::int64_t time = 0;  // ns
  Eigen::Vector3d gyroscope = Eigen::Vector3d::Zero();
  Eigen::Vector3d accelerometer = Eigen::Vector3d::Zero();
};

struct RecordedFrame {
  std::int64_t time = 0;  // ns
  std::string image;      // path of the image file (not checked here)
  std::string source;     // "cam0/data.csv line N", for messages
};

enum class DistortionModel { RADIAL_TANGENTIAL, EQUIDISTANT };

struct RecordedCamera {
  std::string name;  // "cam0", "cam1"
  Eigen::Matrix4d cameraToBody = Eigen::Matrix4d::Identity();
  int width = 0, height = 0;
  double focalLengthX = 0.0, focalLengthY = 0.0, principalPointX = 0.0, principalPointY = 0.0;
  DistortionModel distortionModel = DistortionModel::RADIAL_TANGENTIAL;
  // radial-tangential: k1, k2, p1, p2; equidistant: k1, k2, k3, k4.
  std::vector<double> distortionCoefficients;
  std::vector<RecordedFrame> frames;
};

struct TruePosition {
  std::int64_t time = 0;                               // ns
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  // of the body, m
};

struct EurocRecording {
  Eigen::Matrix4d imuToBody = Eigen::Matrix4d::Identity();
  std::vector<RecordedImuSample> imu;
  std::vector<RecordedCamera, Eigen::aligned_allocator<RecordedCamera>> cameras;  // cam0 first
  std::vector<TruePosition> truth;  // in time order; empty when the recording has none
};

// Reads the sensors' files of the recording in `folder` (the folder that holds mav0). Throws
// RecordingError naming the file, and the line where there is one, when a required file is
// missing or unreadable or a value is missing, not a number, not finite or out of range.
EurocRecording readEurocRecording(const std::string &folder);

// The true position at `time` (ns), linear between the two nearest truth rows; false outside
// the truth's span.
bool truePositionAt(const std::vector<TruePosition> &truth, std::int64_t time,
                    Eigen::Vector3d &position);

}  // namespace demo

#endif
