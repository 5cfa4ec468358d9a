/*
 * Composes poses held in the filter state with the calibration's fixed IMU-to-camera transform to
 * get world-to-camera rotations, camera centres and quaternion derivatives, and maps the same
 * frame numbers to state columns.
 */
#include "odometry/filter/camera_poses.hpp"

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/geometry.hpp"

namespace odometry {

namespace {

void appendCameraPoses(const EKF &filter, const std::vector<int> &frames,
                       const Parameters &parameters, int camera, PoseObservations &out) {
  const Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras.at(camera).imuToCamera;
  const Eigen::Matrix3d A = imuToCamera.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = imuToCamera.block<3, 1>(0, 3);
  std::array<Eigen::Matrix3d, 4> dRq;
  for (int f : frames) {
    PoseObservation &pose = out.emplace_back();
    // Frame 0 becomes index -1, which the filter reads as its current pose; frame 3 reads trail
    // slot 2.
    const Eigen::Vector3d p = filter.getPoseTrailPosition(f - 1);
    const Eigen::Matrix3d Rq =
        util::rotationMatrixWithDerivative(filter.getPoseTrailOrientation(f - 1), dRq);
    pose.rotation = A * Rq;
    // The centre is the world point that maps to zero: R (X - p) + t = 0 gives X = p - R^T t.
    pose.center = p - pose.rotation.transpose() * t;
    for (int m = 0; m < 4; ++m) pose.rotationDerivatives[m] = A * dRq[m];
    pose.imuToCameraTranslation = t;
  }
}

}  // namespace

void computeCameraPoses(const EKF &filter, const std::vector<int> &frames,
                        const Parameters &parameters, int camera, bool stereo,
                        PoseObservations &out) {
  out.clear();
  appendCameraPoses(filter, frames, parameters, camera, out);
  // With five frames, record 5 + i is camera 1's view of the frame in record i.
  if (stereo) appendCameraPoses(filter, frames, parameters, 1, out);
}

std::pair<int, int> poseStateColumns(int f) {
  if (f == 0) return {state::POSITION, state::ORIENTATION};
  const int first = state::trailPose(f - 1);
  return {first, first + 3};
}

}  // namespace odometry
