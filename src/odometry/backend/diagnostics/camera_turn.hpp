#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CAMERA_TURN_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CAMERA_TURN_HPP

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/matx.hpp>

#include "tracker/types/track_rays.hpp"

namespace odometry {

// Turns are rotation vectors (axis times angle in radians).

// A rotation fit of fewer tracks may be of something else than the scene.
constexpr std::size_t MIN_FIT_INLIERS = 20;

// The camera's turn between two frames, in the previous frame's camera coordinates, from a
// rotation fit that maps the previous frame's rays to the current frame's (current ~ R previous):
// the ray of a static point turns against the camera, so the camera turned by R^T.
Eigen::Vector3d cameraTurn(const cv::Matx33f &previousToCurrent);

// The rotation of a turn: exp([turn]x).
Eigen::Matrix3d rotationOfTurn(const Eigen::Vector3d &turn);

// The tracks' rays in double precision, of unit length again.
void unitRaysOf(const std::vector<tracker::TrackRays> &tracks,
                std::vector<Eigen::Vector3d> &previous, std::vector<Eigen::Vector3d> &current);

// The angle between the axes of two turns, in [0, pi] (0 when either is zero).
double axisAngleBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b);

}  // namespace odometry

#endif
