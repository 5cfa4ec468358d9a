/*
 * Checks the relative pose between two cameras that are each calibrated only against the IMU. One
 * IMU point is moved into both camera frames, and each transform must carry one result onto the
 * other, so a swapped order or a missing inverse shows up.
 */
#include "tracker/camera/stereo_pair.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"

namespace {

// Applies the rotation first and then the translation: p maps to R p + t.
Eigen::Matrix4d rigid(const Eigen::AngleAxisd &rotation, const Eigen::Vector3d &translation) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
  transform.block<3, 1>(0, 3) = translation;
  return transform;
}

// A point known in the IMU frame lands where each camera sees it.
TEST(StereoPair, TransformsMapOneCameraOntoTheOther) {
  Parameters parameters;
  CameraCalibration first, second;
  first.imuToCamera = rigid(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()),
                            Eigen::Vector3d(0.01, -0.02, 0.03));
  second.imuToCamera = rigid(Eigen::AngleAxisd(-0.2, Eigen::Vector3d(0, 1, 1).normalized()),
                             Eigen::Vector3d(-0.1, 0.0, 0.02));
  parameters.calibration.cameras = {first, second};
  // The last component is 1 so that the translations take effect; with 0 only the rotations would
  // be tested.
  const Eigen::Vector4d inImu(0.4, -0.7, 2.5, 1.0);
  const Eigen::Vector4d inFirst = first.imuToCamera * inImu;
  const Eigen::Vector4d inSecond = second.imuToCamera * inImu;
  EXPECT_TRUE((tracker::firstToSecondCamera(parameters) * inFirst).isApprox(inSecond, 1e-12));
  EXPECT_TRUE((tracker::secondToFirstCamera(parameters) * inSecond).isApprox(inFirst, 1e-12));
}

TEST(StereoPair, NeedsTwoCalibratedCameras) {
  Parameters parameters;
  parameters.calibration.cameras.resize(1);
  // One calibrated camera leaves no second pose to read, which must be reported in both
  // directions.
  EXPECT_THROW(tracker::firstToSecondCamera(parameters), std::out_of_range);
  EXPECT_THROW(tracker::secondToFirstCamera(parameters), std::out_of_range);
}

}  // namespace
