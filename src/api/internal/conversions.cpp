/*
 * Converts between Eigen values and the public types, and holds the GNSS accuracy and y-up pose
 * arithmetic. The toRows and fromRows overloads go through two templates that copy by row and
 * column index, so the storage order of either side does not matter. Public quaternions pass
 * through toWxyz before a rotation matrix is built from them, since the two layouts put w at
 * opposite ends.
 */
#include "api/internal/conversions.hpp"

#include <cmath>

#include <Eigen/Dense>

#include "commandline/camera_calibration.hpp"
#include "util/geometry.hpp"

namespace api {
namespace {

template <int N>
std::array<std::array<double, N>, N> rowsOf(const Eigen::Matrix<double, N, N> &m) {
  std::array<std::array<double, N>, N> rows;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) rows[r][c] = m(r, c);
  return rows;
}

// Callers must name N: std::array's size is a std::size_t, from which an int parameter cannot be
// deduced.
template <int N>
Eigen::Matrix<double, N, N> matrixOf(const std::array<std::array<double, N>, N> &rows) {
  Eigen::Matrix<double, N, N> m;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) m(r, c) = rows[r][c];
  return m;
}

}  // namespace

quilvane::Vector3d toVector3d(const Eigen::Vector3d &v) {
  return {v.x(), v.y(), v.z()};
}

Eigen::Vector4d toWxyz(const quilvane::Quaternion &q) {
  return {q.w, q.x, q.y, q.z};
}

quilvane::Quaternion fromWxyz(const Eigen::Vector4d &wxyz) {
  // Index 0 holds w, which goes last: the identity (1, 0, 0, 0) becomes {0, 0, 0, 1}.
  return {wxyz(1), wxyz(2), wxyz(3), wxyz(0)};
}

quilvane::Pose toPose(double time, const Eigen::Vector3d &position,
                      const Eigen::Vector4d &worldToLocalWxyz) {
  const Eigen::Vector4d &q = worldToLocalWxyz;
  // Negating x, y and z conjugates the quaternion, which inverts the rotation only for a unit
  // quaternion.
  return {time, toVector3d(position), {-q(1), -q(2), -q(3), q(0)}};
}

Eigen::Matrix4d poseToMatrix(const quilvane::Pose &pose) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = util::quaternionToRotationMatrix(toWxyz(pose.orientation));
  m.topRightCorner<3, 1>() << pose.position.x, pose.position.y, pose.position.z;
  return m;
}

quilvane::Matrix3d toRows(const Eigen::Matrix3d &m) {
  return rowsOf<3>(m);
}
quilvane::Matrix4d toRows(const Eigen::Matrix4d &m) {
  return rowsOf<4>(m);
}
Eigen::Matrix3d fromRows(const quilvane::Matrix3d &rows) {
  return matrixOf<3>(rows);
}
Eigen::Matrix4d fromRows(const quilvane::Matrix4d &rows) {
  return matrixOf<4>(rows);
}

double gnssHorizontalAccuracy(const quilvane::Matrix3d &covariance) {
  const quilvane::Matrix3d &p = covariance;
  return std::sqrt(p[0][0] + p[0][1] + p[1][0] + p[1][1]);
}

double gnssVerticalAccuracy(const quilvane::Matrix3d &covariance) {
  return std::sqrt(covariance[2][2]);
}

// Not undone by gnssHorizontalAccuracy: 3 m gives h = 9, from which that function returns
// sqrt(18), about 4.24.
quilvane::Matrix3d gnssCovariance(double horizontalAccuracy, double verticalAccuracy) {
  const double h = horizontalAccuracy * horizontalAccuracy;
  return {{{h, 0, 0}, {0, h, 0}, {0, 0, verticalAccuracy * verticalAccuracy}}};
}

void yUpCameraPoseToImuPose(quilvane::Pose &pose, const CameraCalibration &firstCamera) {
  // +90 degrees about x takes the y-up world to the z-up one.
  const quilvane::Vector3d p = pose.position;
  // The old up direction (0, 1, 0) becomes (0, 0, 1).
  pose.position = {p.x, -p.z, p.y};

  const Eigen::Matrix3d cameraToImu = firstCamera.imuToCamera.topLeftCorner<3, 3>().inverse();
  // Camera axes y up, z backwards become y down, z forwards.
  const Eigen::Matrix3d flipYZ = Eigen::Vector3d(1, -1, -1).asDiagonal();
  Eigen::Matrix3d minus90AboutX;
  minus90AboutX << 1, 0, 0,  //
      0, 0, 1,               //
      0, -1, 0;
  const Eigen::Matrix3d R = util::quaternionToRotationMatrix(toWxyz(pose.orientation));
  // Read from right to left: minus90AboutX takes z-up (0, 0, 1) to y-up (0, 1, 0), R is applied,
  // the flip changes the camera axis convention, and cameraToImu ends in IMU axes.
  const Eigen::Matrix3d S = cameraToImu * flipYZ * R * minus90AboutX;
  pose.orientation = fromWxyz(util::rotationMatrixToQuaternion(S));
}

}  // namespace api
