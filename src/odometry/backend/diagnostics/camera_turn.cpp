/*
 * Converts rotation fits and track rays from the tracker's single precision into double-precision
 * rotation vectors and unit rays, with stateless functions.
 */
#include "odometry/backend/diagnostics/camera_turn.hpp"

#include <cmath>

#include <Eigen/Geometry>

namespace odometry {

Eigen::Vector3d cameraTurn(const cv::Matx33f &previousToCurrent) {
  Eigen::Matrix3d currentToPrevious;
  for (int r = 0; r < 3; ++r) {
    // Swapping the indices transposes the matrix, which inverts a rotation.
    for (int c = 0; c < 3; ++c) currentToPrevious(c, r) = previousToCurrent(r, c);
  }
  const Eigen::AngleAxisd turn(currentToPrevious);
  return turn.angle() * turn.axis();
}

Eigen::Matrix3d rotationOfTurn(const Eigen::Vector3d &turn) {
  const double angle = turn.norm();
  // A zero turn has no axis, and dividing by its angle would give NaN.
  if (angle == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, turn / angle).toRotationMatrix();
}

void unitRaysOf(const std::vector<tracker::TrackRays> &tracks,
                std::vector<Eigen::Vector3d> &previous, std::vector<Eigen::Vector3d> &current) {
  const auto unit = [](const cv::Vec3f &ray) {
    return Eigen::Vector3d(ray[0], ray[1], ray[2]).normalized();
  };
  previous.clear();
  current.clear();
  for (const tracker::TrackRays &track : tracks) {
    previous.push_back(unit(track.previous));
    current.push_back(unit(track.current));
  }
}

double axisAngleBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  // Both arguments scale with the two lengths, so neither vector needs normalizing, and small
  // angles stay accurate where an arccosine would lose digits.
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

}  // namespace odometry
