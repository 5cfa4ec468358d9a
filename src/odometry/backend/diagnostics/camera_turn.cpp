#include "odometry/backend/diagnostics/camera_turn.hpp"

#include <cmath>

#include <Eigen/Geometry>

namespace odometry {

Eigen::Vector3d cameraTurn(const cv::Matx33f &previousToCurrent) {
  Eigen::Matrix3d currentToPrevious;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) currentToPrevious(c, r) = previousToCurrent(r, c);
  }
  const Eigen::AngleAxisd turn(currentToPrevious);
  return turn.angle() * turn.axis();
}

double axisAngleBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

}  // namespace odometry
