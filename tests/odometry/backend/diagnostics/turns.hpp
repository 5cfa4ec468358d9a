#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_DIAGNOSTICS_TURNS_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_DIAGNOSTICS_TURNS_HPP

#include <cmath>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core/matx.hpp>

#include "tracker/ransac/two_point_rotation_ransac.hpp"
#include "tracker/types/track_rays.hpp"

// Turns and rays of the tests of the rotation check.
namespace turntest {

constexpr double DEGREE = M_PI / 180.0;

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

// A camera looking along the IMU's x axis, its x axis along the IMU's -y and its y along -z:
// a turn of a third of a full turn about the IMU's (1, -1, 1).
inline Eigen::Matrix3d forwardCamera() {
  Eigen::Matrix3d imuToCamera;
  imuToCamera << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  return imuToCamera;
}

// What the tracker makes of a camera that turns while the IMU turns by imuTurn (current IMU
// coordinates to previous: exp(imuTurn)): the tracks of 20 static points 3 to 6 m away, and the
// rotation that takes their rays from the previous frame to the current one, fitted by the
// rotation stage's own solver. The tracks' ids start at firstId.
struct RotationFit {
  std::vector<tracker::TrackRays> tracks;
  cv::Matx33f previousToCurrent;
};

// The fit of rays of points seen from two orientations of the camera (camera to world).
inline RotationFit fitBetween(const Eigen::Matrix3d &previousToWorld,
                              const Eigen::Matrix3d &currentToWorld, int firstId = 0) {
  RotationFit fit;
  std::vector<cv::Vec3f> previousRays, currentRays;
  std::vector<std::size_t> indices;
  for (int i = 0; i < 20; ++i) {
    const Eigen::Vector3d point(std::sin(1.3 * i), std::cos(0.7 * i), 3.0 + (i % 4));
    fit.tracks.push_back({ray(previousToWorld.transpose() * point),
                          ray(currentToWorld.transpose() * point), firstId + i});
    previousRays.push_back(fit.tracks.back().previous);
    currentRays.push_back(fit.tracks.back().current);
    indices.push_back(std::size_t(i));
  }
  fit.previousToCurrent = tracker::rotationFromRays(previousRays, currentRays, indices);
  return fit;
}

inline RotationFit fitOf(const Eigen::Matrix3d &imuToCamera, const Eigen::Vector3d &imuTurn,
                         int firstId = 0) {
  // The camera turned by A imuTurn, as A exp([v]x) A^T = exp([A v]x).
  return fitBetween(Eigen::Matrix3d::Identity(), exp(imuToCamera * imuTurn), firstId);
}

// A camera that turns frame after frame, seeing the same points: its tracks follow them.
class TurningCamera {
 public:
  // The fit of the next frame, the camera having turned by cameraTurn (previous camera
  // coordinates).
  RotationFit turn(const Eigen::Vector3d &cameraTurn) {
    const Eigen::Matrix3d previousToWorld = toWorld;
    toWorld = toWorld * exp(cameraTurn);
    return fitBetween(previousToWorld, toWorld);
  }

 private:
  Eigen::Matrix3d toWorld = Eigen::Matrix3d::Identity();
};

inline cv::Matx33f fittedRotation(const Eigen::Matrix3d &imuToCamera,
                                  const Eigen::Vector3d &imuTurn) {
  return fitOf(imuToCamera, imuTurn).previousToCurrent;
}

}  // namespace turntest

#endif
