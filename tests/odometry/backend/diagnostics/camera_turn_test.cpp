#include "odometry/backend/diagnostics/camera_turn.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "odometry/backend/diagnostics/turns.hpp"

// The conventions of the camera's turn from a rotation fit, against closed-form turns.
namespace turntest {

// The IMU turns about each of its axes, about a mixed axis and about the camera rotation's own
// axis. Through the right transform the camera's turn is the gyroscope's; through its inverse
// their axes lie as far apart as A v and A^T v do (closed form); read in degrees per second the
// gyroscope's angle is 57.3 times the camera's.
TEST(CameraTurnTest, IsTheGyroscopeTurnThroughImuToCamera) {
  const Eigen::Matrix3d imuToCamera = forwardCamera();
  struct Case {
    Eigen::Vector3d axis;
    double invertedAxisAngle;  // degrees
  } cases[] = {
      {Eigen::Vector3d::UnitX(), 90.0},                            // roll
      {Eigen::Vector3d::UnitY(), 90.0},                            // pitch
      {Eigen::Vector3d::UnitZ(), 90.0},                            // yaw
      {Eigen::Vector3d(1, 1, 1), std::acos(-1.0 / 3.0) / DEGREE},  // 109.5 degrees
      {Eigen::Vector3d(1, -1, 1), 0.0},  // the axis of A: the inverse cannot show
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis.transpose());
    const Eigen::Vector3d imuTurn = 1.5 * DEGREE * c.axis.normalized();
    const Eigen::Vector3d turn = odometry::cameraTurn(fittedRotation(imuToCamera, imuTurn));
    EXPECT_LT((turn - imuToCamera * imuTurn).norm(), 1e-4 * imuTurn.norm());

    EXPECT_LT(odometry::axisAngleBetween(turn, imuToCamera * imuTurn), 0.01 * DEGREE);
    EXPECT_NEAR((imuToCamera * imuTurn).norm() / turn.norm(), 1.0, 1e-4);
    EXPECT_NEAR(odometry::axisAngleBetween(turn, imuToCamera.transpose() * imuTurn) / DEGREE,
                c.invertedAxisAngle, 0.01);
    const Eigen::Vector3d inDegrees = imuToCamera * imuTurn / DEGREE;
    EXPECT_NEAR(inDegrees.norm() / turn.norm(), 180.0 / M_PI, 0.01);
    EXPECT_LT(odometry::axisAngleBetween(turn, inDegrees), 0.01 * DEGREE);
  }
  EXPECT_EQ(odometry::axisAngleBetween(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX()), 0.0);
}

}  // namespace turntest
