#ifndef QUILVANE_ODOMETRY_FILTER_CAMERA_POSES_HPP
#define QUILVANE_ODOMETRY_FILTER_CAMERA_POSES_HPP

#include <array>
#include <utility>
#include <vector>

#include <Eigen/Core>

struct Parameters;

namespace odometry {

class EKF;

// The pose of one camera in one frame of a track, with the derivatives that triangulation and
// the visual-update Jacobian need. Frame index 0 is the filter's current pose, frame f >= 1 is
// trail pose f - 1. A world point X has camera coordinates rotation * (X - center).
struct PoseObservation {
  // c = p - R_q^T t: moves with the IMU position and, through the lever arm t, its orientation.
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  // World-to-camera rotation R = A R_q (A: IMU-to-camera rotation).
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  // dR/dq_m = A dR_q/dq_m for m = w, x, y, z.
  std::array<Eigen::Matrix3d, 4> rotationDerivatives{};
  // t of imuToCamera: dc/dq_m = -rotationDerivatives[m]^T t, dc/dp = identity.
  Eigen::Vector3d imuToCameraTranslation = Eigen::Vector3d::Zero();
  // The frame's two-view stereo point, when the track observation carries one.
  bool hasStereoPoint = false;
  Eigen::Vector2d stereoPoint = Eigen::Vector2d::Zero();  // (x/z, y/z)
  double stereoInverseDepth = 0.0;                        // 1/z
  Eigen::Matrix3d stereoPointMatrix = Eigen::Matrix3d::Zero();
};

using PoseObservations = std::vector<PoseObservation>;

// Replaces `out` with one record per frame of `frames` for `camera` and, with `stereo`, then one
// per frame for camera 1, in the same order. std::out_of_range when the calibration has no such
// camera.
void computeCameraPoses(const EKF &filter, const std::vector<int> &frames,
                        const Parameters &parameters, int camera, bool stereo,
                        PoseObservations &out);

// First position column and first quaternion column of frame f in the filter state.
std::pair<int, int> poseStateColumns(int f);

}  // namespace odometry

#endif
