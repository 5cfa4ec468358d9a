/*
 * Recomputes camera poses, and their quaternion derivatives, directly from the filter state and
 * the calibration, and compares them with what computeCameraPoses returns. A fixture builds a
 * filter with random poses and two cameras that differ in rotation and lever arm. Frame numbers
 * are one ahead of trail indices: frame f reads trail index f - 1, so frame 0 reads index -1, the
 * current pose. The last test needs no filter and fixes where each frame's pose sits in the state
 * vector.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "commandline/parameters.hpp"
#include "ekf_test_helpers.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/ekf.hpp"
#include "support/finite_difference.hpp"
#include "util/geometry.hpp"

namespace {

constexpr int kTrailLength = 4;

// Two calibrated cameras with lever arms, and a filter whose current and trail poses differ.
class CameraPosesTest : public ::testing::Test {
 protected:
  // The generator restarts from seed 7 for each test. The camera rotations are drawn before the
  // state, so adding a camera also changes the random state.
  void SetUp() override {
    parameters = ekftest::parametersWithTrail(kTrailLength);
    parameters.calibration.cameras.resize(2);
    for (int n = 0; n < 2; ++n) {
      Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras[n].imuToCamera;
      imuToCamera.setIdentity();
      imuToCamera.topLeftCorner<3, 3>() =
          util::quaternionToRotationMatrix(ekftest::randomUnitQuaternion(rng));
      // The x offset is 0.05 for camera 0 and 0.15 for camera 1, so using the wrong camera's
      // calibration shows up.
      imuToCamera.block<3, 1>(0, 3) = Eigen::Vector3d(0.05 + 0.1 * n, -0.02, 0.03);
    }
    filter = odometry::EKF::build(parameters);
    filter->setState(ekftest::randomState(filter->getStateDimension(), kTrailLength, rng));
  }

  std::mt19937 rng{7};
  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
};

// The camera coordinates of a world point through the IMU pose and the calibration.
Eigen::Vector3d cameraCoordinates(const Eigen::Vector3d &p, const Eigen::Vector4d &q,
                                  const Eigen::Matrix4d &imuToCamera, const Eigen::Vector3d &X) {
  // The appended 1 lets one product rotate and translate. A rigid transform keeps it at 1, so no
  // division is needed.
  return (util::worldToLocalTransform(p, q, imuToCamera) * X.homogeneous()).head<3>();
}

TEST_F(CameraPosesTest, FrameZeroIsTheCurrentPoseAndFrameFIsTrailPoseFMinusOne) {
  const Eigen::Vector3d X(1.0, -2.0, 3.0);
  odometry::PoseObservations poses;
  // Frame 2 is skipped so that a result indexed by list position instead of frame number fails at
  // i = 2.
  const std::vector<int> frames = {0, 1, 3};
  odometry::computeCameraPoses(*filter, frames, parameters, 0, false, poses);
  ASSERT_EQ(poses.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Eigen::Vector3d expected =
        cameraCoordinates(filter->getPoseTrailPosition(frames[i] - 1),
                          filter->getPoseTrailOrientation(frames[i] - 1),
                          parameters.calibration.cameras[0].imuToCamera, X);
    EXPECT_LT((poses[i].rotation * (X - poses[i].center) - expected).norm(), 1e-12) << i;
    EXPECT_FALSE(poses[i].hasStereoPoint);
  }
}

TEST_F(CameraPosesTest, StereoTracksListCameraZeroThenCameraOne) {
  odometry::PoseObservations poses;
  // The frames are out of order on purpose. Results run (camera 0, frame 2), (camera 0, frame 0),
  // then the same two frames for camera 1.
  const std::vector<int> frames = {2, 0};
  odometry::computeCameraPoses(*filter, frames, parameters, 0, true, poses);
  ASSERT_EQ(poses.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const int camera = i / 2;
    const int f = frames[i % 2];
    const Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras[camera].imuToCamera;
    const Eigen::Matrix3d expected =
        imuToCamera.topLeftCorner<3, 3>() *
        util::quaternionToRotationMatrix(filter->getPoseTrailOrientation(f - 1));
    EXPECT_LT((poses[i].rotation - expected).norm(), 1e-12) << i;
    EXPECT_TRUE((poses[i].imuToCameraTranslation == imuToCamera.block<3, 1>(0, 3))) << i;
  }
}

TEST_F(CameraPosesTest, DerivativesAgreeWithFiniteDifferencesOfTheQuaternion) {
  odometry::PoseObservations poses;
  odometry::computeCameraPoses(*filter, {2}, parameters, 1, false, poses);
  const Eigen::Vector4d q = filter->getPoseTrailOrientation(1);
  const Eigen::Vector3d p = filter->getPoseTrailPosition(1);
  const Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras[1].imuToCamera;
  // Camera coordinates are R (X - p) + t = R (X - c), which gives the center c = p - R^T t. The
  // position p is held fixed, so only the quaternion varies.
  const auto rotationAndCenter = [&](const Eigen::VectorXd &quaternion) {
    const Eigen::Matrix3d R =
        imuToCamera.topLeftCorner<3, 3>() * util::quaternionToRotationMatrix(quaternion);
    Eigen::VectorXd out(12);
    out << Eigen::Map<const Eigen::VectorXd>(R.data(), 9),
        p - R.transpose() * imuToCamera.block<3, 1>(0, 3);
    return out;
  };
  Eigen::MatrixXd analytic(12, 4);
  for (int m = 0; m < 4; ++m) {
    const Eigen::Matrix3d &D = poses[0].rotationDerivatives[m];
    // The center's derivative has no term from p, which leaves -D^T t.
    analytic.col(m) << Eigen::Map<const Eigen::VectorXd>(D.data(), 9),
        -D.transpose() * poses[0].imuToCameraTranslation;
  }
  EXPECT_TRUE(testsupport::jacobiansAgree(
      analytic, testsupport::numericalJacobian(rotationAndCenter, q), 1e-7));
}

TEST_F(CameraPosesTest, StereoWithOneCalibratedCameraThrows) {
  parameters.calibration.cameras.resize(1);
  odometry::PoseObservations poses;
  EXPECT_THROW(odometry::computeCameraPoses(*filter, {0}, parameters, 0, true, poses),
               std::out_of_range);
}

TEST(PoseStateColumnsTest, FollowTheStateLayout) {
  // A trail frame f starts at 20 + 7 (f - 1), with its quaternion three columns later: frame 3
  // gives 34 and 37.
  EXPECT_EQ(odometry::poseStateColumns(0), std::make_pair(0, 6));
  EXPECT_EQ(odometry::poseStateColumns(1), std::make_pair(20, 23));
  EXPECT_EQ(odometry::poseStateColumns(3), std::make_pair(34, 37));
}

}  // namespace
