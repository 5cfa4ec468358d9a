#include "tools/simulation/rig.hpp"

#include <climits>
#include <cmath>

#include <Eigen/Geometry>

#include "tools/simulation/settings_check.hpp"
#include "tools/simulation/trajectory.hpp"
#include "tracker/camera/camera.hpp"

namespace simulation {
namespace {

// Optical centre of the first camera in IMU coordinates: 4 cm ahead, 5 cm left, 1 cm up.
const Eigen::Vector3d FIRST_CAMERA_IN_IMU(0.04, 0.05, 0.01);
constexpr double MISALIGNMENT_DEGREES = 0.8;

tracker::CameraIntrinsics intrinsicsOf(const RigSettings &settings, int index) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.model = settings.model;
  const bool fisheye = settings.model == tracker::CameraModel::KANNALA_BRANDT4;
  // About 75 degrees across for the pinhole camera; the fisheye reaches the edge of the image at
  // about 65 degrees from its axis.
  const double focal = (fisheye ? 0.42 : 0.65) * settings.width;
  intrinsics.focalLengthX = focal * (index == 0 ? 1.0 : 1.004);
  intrinsics.focalLengthY = focal * (index == 0 ? 1.001 : 1.003);
  intrinsics.principalPointX = 0.5 * (settings.width - 1) + (index == 0 ? 4.5 : 2.2);
  intrinsics.principalPointY = 0.5 * (settings.height - 1) + (index == 0 ? -3.2 : -1.6);
  if (!settings.distortionCoefficients.empty()) {
    intrinsics.distortionCoefficients = settings.distortionCoefficients;
  } else if (fisheye) {
    intrinsics.distortionCoefficients = {0.02, -0.006, 0.001, -0.0002};
  }
  return intrinsics;
}

// IMU (x forward, y left, z up) to the first camera (x right, y down, z forward), turned
// slightly off the ideal mounting.
Eigen::Matrix4d imuToFirstCamera() {
  Eigen::Matrix3d mounting;
  mounting << 0, -1, 0,  //
      0, 0, -1,          //
      1, 0, 0;
  const Eigen::Matrix3d misalignment =
      Eigen::AngleAxisd(MISALIGNMENT_DEGREES * M_PI / 180, Eigen::Vector3d(1, -2, 1).normalized())
          .toRotationMatrix();
  Eigen::Matrix4d imuToCamera = Eigen::Matrix4d::Identity();
  imuToCamera.topLeftCorner<3, 3>() = misalignment * mounting;
  imuToCamera.topRightCorner<3, 1>() = -imuToCamera.topLeftCorner<3, 3>() * FIRST_CAMERA_IN_IMU;
  return imuToCamera;
}

}  // namespace

Rig::Rig(const RigSettings &settings) : config(settings) {
  requireRange("rig cameraCount", settings.cameraCount, 1, 2);
  requireRange("rig width", settings.width, 1, INT_MAX);
  requireRange("rig height", settings.height, 1, INT_MAX);
  requireNonNegative("rig baseline", settings.baseline);
  requirePositive("rig validFovDegrees", settings.validFovDegrees);
  for (int index = 0; index < settings.cameraCount; ++index) {
    CameraCalibration calibration;
    calibration.intrinsics = intrinsicsOf(settings, index);
    calibration.imuToCamera = imuToFirstCamera();
    // The second camera's coordinates are the first camera's moved by the baseline along x.
    if (index == 1) calibration.imuToCamera(0, 3) -= settings.baseline;
    calibrationList.push_back(calibration);
    if (settings.model == tracker::CameraModel::KANNALA_BRANDT4) {
      cameras.push_back(tracker::buildFisheyeCamera(calibration.intrinsics, settings.width,
                                                    settings.height, settings.validFovDegrees));
    } else {
      cameras.push_back(
          tracker::buildPinholeCamera(calibration.intrinsics, settings.width, settings.height));
    }
  }
}

CameraPose Rig::cameraPose(int index, const TrajectoryState &imu) const {
  const Eigen::Matrix4d &imuToCamera = calibrationList.at(index).imuToCamera;
  const Eigen::Matrix3d cameraToImu = imuToCamera.topLeftCorner<3, 3>().transpose();
  const Eigen::Vector3d cameraInImu = -cameraToImu * imuToCamera.topRightCorner<3, 1>();
  CameraPose pose;
  pose.cameraToWorld = imu.imuToWorld * cameraToImu;
  pose.position = imu.position + imu.imuToWorld * cameraInImu;
  return pose;
}

}  // namespace simulation
