#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_DIAGNOSTICS_TURNS_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_DIAGNOSTICS_TURNS_HPP

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core/matx.hpp>

// Turns and rays of the tests of the rotation check.
namespace turntest {

// The rotation of a turn (a rotation vector).
inline Eigen::Matrix3d exp(const Eigen::Vector3d &turn) {
  const double angle = turn.norm();
  if (angle == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, turn / angle).toRotationMatrix();
}

// The unit ray of a direction, in the tracker's single precision.
inline cv::Vec3f ray(const Eigen::Vector3d &direction) {
  const Eigen::Vector3f unit = direction.normalized().cast<float>();
  return cv::Vec3f(unit.x(), unit.y(), unit.z());
}

}  // namespace turntest

#endif
