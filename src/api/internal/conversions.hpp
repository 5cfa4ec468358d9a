#ifndef QUILVANE_API_INTERNAL_CONVERSIONS_HPP
#define QUILVANE_API_INTERNAL_CONVERSIONS_HPP

#include <Eigen/Core>

#include "quilvane/types.hpp"

struct CameraCalibration;

// Conversions between the engine's internal forms (Eigen, column-major matrices, quaternions as
// (w, x, y, z)) and the public value types (matrices as arrays of rows, quaternions stored
// x, y, z, w).
namespace api {

quilvane::Vector3d toVector3d(const Eigen::Vector3d &v);
Eigen::Vector4d toWxyz(const quilvane::Quaternion &q);
quilvane::Quaternion fromWxyz(const Eigen::Vector4d &wxyz);

// The public pose of a filter pose. The filter's quaternion rotates world into local
// coordinates; the public orientation is its conjugate, local to world.
quilvane::Pose toPose(double time, const Eigen::Vector3d &position,
                      const Eigen::Vector4d &worldToLocalWxyz);

// [R(orientation), position; 0 0 0 1], which maps local to world coordinates.
Eigen::Matrix4d poseToMatrix(const quilvane::Pose &pose);

quilvane::Matrix3d toRows(const Eigen::Matrix3d &m);
quilvane::Matrix4d toRows(const Eigen::Matrix4d &m);
Eigen::Matrix3d fromRows(const quilvane::Matrix3d &rows);
Eigen::Matrix4d fromRows(const quilvane::Matrix4d &rows);

// sqrt of the sum of all four entries of the horizontal 2x2 block: for an isotropic horizontal
// covariance diag(a^2, a^2, .) this is a * sqrt(2).
double gnssHorizontalAccuracy(const quilvane::Matrix3d &covariance);
double gnssVerticalAccuracy(const quilvane::Matrix3d &covariance);
// diag(horizontal^2, horizontal^2, vertical^2).
quilvane::Matrix3d gnssCovariance(double horizontalAccuracy, double verticalAccuracy);

// Rewrites, in place, a camera pose from a y-up world (camera axes x right, y up, z backwards)
// as the IMU pose in the engine's z-up world, using the rotation of the first camera's
// imuToCamera. The time is kept.
void yUpCameraPoseToImuPose(quilvane::Pose &pose, const CameraCalibration &firstCamera);

}  // namespace api

#endif
