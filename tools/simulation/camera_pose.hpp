#ifndef QUILVANE_TOOLS_SIMULATION_CAMERA_POSE_HPP
#define QUILVANE_TOOLS_SIMULATION_CAMERA_POSE_HPP

#include <Eigen/Core>

namespace simulation {

// Where a camera is: cameraToWorld turns camera coordinates (x right, y down, z forward) into
// world coordinates, and position is the optical centre in the world.
struct CameraPose {
  Eigen::Matrix3d cameraToWorld = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position = Eigen::Vector3d::Zero();

  Eigen::Vector3d worldToCamera(const Eigen::Vector3d &world) const {
    return cameraToWorld.transpose() * (world - position);
  }
  // The same camera moved along its own x axis (the second camera of a parallel stereo pair).
  CameraPose shiftedAlongX(double distance) const {
    return {cameraToWorld, position + cameraToWorld.col(0) * distance};
  }
};

}  // namespace simulation

#endif
