#ifndef QUILVANE_COMMANDLINE_CAMERA_CALIBRATION_HPP
#define QUILVANE_COMMANDLINE_CAMERA_CALIBRATION_HPP

#include <vector>

#include <Eigen/Core>

namespace tracker {

enum class CameraModel : int {
  PINHOLE = 0,          // pinhole with radial distortion
  KANNALA_BRANDT4 = 1,  // Kannala-Brandt with four coefficients
};

// Intrinsics of one camera in pixels; negative values mean "not set".
struct CameraIntrinsics {
  double focalLengthX = -1;
  double focalLengthY = -1;
  double principalPointX = -1;
  double principalPointY = -1;
  CameraModel model = CameraModel::PINHOLE;
  std::vector<double> distortionCoefficients;
};

}  // namespace tracker

// One camera of the rig. Records appended by the camera-parameter finalisation
// start from these defaults: note the zero matrix, not the identity.
struct CameraCalibration {
  // IMU coordinates to this camera's coordinates, column-major, rotation in the
  // upper-left block and translation in the last column.
  Eigen::Matrix4d imuToCamera = Eigen::Matrix4d::Zero();
  tracker::CameraIntrinsics intrinsics;
  // The size of the frames the calibration is for, when it states it ("imageWidth",
  // "imageHeight"); 0 where it does not.
  int imageWidth = 0;
  int imageHeight = 0;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

#endif
