#ifndef QUILVANE_TOOLS_SIMULATION_RIG_HPP
#define QUILVANE_TOOLS_SIMULATION_RIG_HPP

#include <memory>
#include <vector>

#include <Eigen/StdVector>

#include "commandline/camera_calibration.hpp"
#include "tools/simulation/camera_pose.hpp"

namespace tracker {
class Camera;
}

namespace simulation {

struct TrajectoryState;

using CameraCalibrations = std::vector<CameraCalibration, Eigen::aligned_allocator<CameraCalibration>>;

// A rig of one or two cameras looking forward along the IMU's x axis, with a lever arm of a few
// centimetres and a slight mounting misalignment; the second camera sits `baseline` metres to
// the right of the first (along the first camera's x axis) with parallel axes. Intrinsics
// differ a little between the two cameras, as calibrated ones do.
struct RigSettings {
  tracker::CameraModel model = tracker::CameraModel::PINHOLE;
  int cameraCount = 1;  // 1 or 2
  double baseline = 0.1;
  int width = 640;
  int height = 400;
  // Empty: none for the pinhole model, a typical wide-angle lens for Kannala-Brandt.
  std::vector<double> distortionCoefficients;
  // Kannala-Brandt only: the valid field of view, as the tracker's validCameraFov setting.
  double validFovDegrees = 140.0;
};

class Rig {
 public:
  // Throws std::invalid_argument naming the setting for a camera count other than 1 or 2, a
  // non-positive image size or field of view, or a negative or non-finite baseline.
  explicit Rig(const RigSettings &settings = RigSettings());

  int cameraCount() const { return static_cast<int>(calibrationList.size()); }
  int width() const { return config.width; }
  int height() const { return config.height; }
  const RigSettings &settings() const { return config; }

  // The camera models the engine builds from this calibration.
  const std::shared_ptr<const tracker::Camera> &camera(int index) const {
    return cameras.at(index);
  }
  // Intrinsics and IMU-to-camera matrix of each camera, camera 0 first.
  const CameraCalibrations &calibrations() const { return calibrationList; }

  // Where a camera is when the IMU is at the given state.
  CameraPose cameraPose(int index, const TrajectoryState &imu) const;

 private:
  RigSettings config;
  CameraCalibrations calibrationList;
  std::vector<std::shared_ptr<const tracker::Camera>> cameras;
};

}  // namespace simulation

#endif
