#ifndef QUILVANE_ODOMETRY_BACKEND_GNSS_ALIGNED_POSE_HPP
#define QUILVANE_ODOMETRY_BACKEND_GNSS_ALIGNED_POSE_HPP

#include <Eigen/Core>

namespace odometry {

// The filter's pose in the local east-north-up frame of the GNSS fixes. Made once per output and
// never changed afterwards, so holders share it.
struct GnssAlignedPose {
  // Of the IMU, metres.
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  // (w, x, y, z), rotating east-north-up vectors into the IMU frame, like the filter's.
  Eigen::Vector4d orientation = Eigen::Vector4d(1, 0, 0, 0);
  // Of the IMU, metres per second.
  Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
  // The filter's position covariance turned into east-north-up axes, scaled by noiseScale^2 as
  // every covariance of the filter.
  Eigen::Matrix3d positionCovariance = Eigen::Matrix3d::Zero();
};

}  // namespace odometry

#endif
