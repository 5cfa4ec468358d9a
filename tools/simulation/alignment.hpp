#ifndef QUILVANE_TOOLS_SIMULATION_ALIGNMENT_HPP
#define QUILVANE_TOOLS_SIMULATION_ALIGNMENT_HPP

#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace simulation {

using Positions = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// The rotation about z and the translation that carry an estimated trajectory's world frame
// onto the true one: the four degrees of freedom that visual-inertial odometry cannot observe.
struct YawAlignment {
  double yaw = 0.0;  // rad
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();

  Eigen::Vector3d apply(const Eigen::Vector3d &estimated) const;
  // The heading error of an estimated orientation after the alignment (rad, in (-pi, pi]);
  // orientations rotate world vectors into the IMU frame, (w, x, y, z).
  double headingError(const Eigen::Vector4d &estimatedOrientation,
                      const Eigen::Vector4d &trueOrientation) const;
};

// The least-squares alignment of paired positions (closed form: centroids, then the yaw that
// best turns the centred horizontal coordinates). Throws std::invalid_argument when the lists
// differ in length or are empty. Positions that do not spread horizontally give yaw 0.
YawAlignment alignPositionAndYaw(const Positions &estimated, const Positions &truth);

// Position errors after the alignment.
struct PositionErrors {
  YawAlignment alignment;
  double rms = 0.0;
  double max = 0.0;
  double final = 0.0;  // of the last pair
};
PositionErrors positionErrorsAfterAlignment(const Positions &estimated, const Positions &truth);

// Length of the polyline through the positions.
double distanceTravelled(const Positions &positions);

}  // namespace simulation

#endif
