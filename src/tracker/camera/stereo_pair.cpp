/*
 * Chains two calibration matrices into a camera-to-camera transform, with the IMU frame as the
 * common middle step.
 */
#include "tracker/camera/stereo_pair.hpp"

#include <Eigen/LU>

#include "commandline/parameters.hpp"

namespace tracker {
namespace {

// Maps coordinates of camera `from` to camera `to`.
Eigen::Matrix4d cameraToCamera(const Parameters &parameters, int from, int to) {
  const auto &cameras = parameters.calibration.cameras;
  // Read right to left: `from` camera to IMU, then IMU to `to` camera.
  return cameras.at(to).imuToCamera * cameras.at(from).imuToCamera.inverse();
}

}  // namespace

Eigen::Matrix4d firstToSecondCamera(const Parameters &parameters) {
  return cameraToCamera(parameters, 0, 1);
}

Eigen::Matrix4d secondToFirstCamera(const Parameters &parameters) {
  return cameraToCamera(parameters, 1, 0);
}

}  // namespace tracker
