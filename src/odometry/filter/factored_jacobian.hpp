#ifndef QUILVANE_ODOMETRY_FILTER_FACTORED_JACOBIAN_HPP
#define QUILVANE_ODOMETRY_FILTER_FACTORED_JACOBIAN_HPP

#include <vector>

#include <Eigen/Core>

namespace odometry {

// A visual-update Jacobian H = D + B C in factored form. The two rows of observation i touch
// its own pose directly (D) and every frame of the track through the triangulated point (B C),
// so H P costs one pose's rows of P per observation and three rows of C P, where the dense H
// costs every frame of the track per row.
struct FactoredJacobian {
  // D: the rows 2i, 2i + 1 of `direct` (2 per observation x 7) hold the derivatives by the
  // observation's pose position (columns 0-2, state columns positionColumns[i] ..) and pose
  // quaternion (columns 3-6, state columns quaternionColumns[i] ..).
  Eigen::MatrixXd direct;
  std::vector<int> positionColumns, quaternionColumns;
  // D's column of the IMU-to-camera time shift, one entry per row; empty when H has none.
  Eigen::VectorXd timeShift;
  // B (rows x 3): the observations by the point. C (3 x H's columns): the point by the state;
  // no columns when the point does not move with the state.
  Eigen::MatrixXd byPoint;
  Eigen::MatrixXd pointByState;
};

}  // namespace odometry

#endif
