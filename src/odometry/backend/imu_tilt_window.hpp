#ifndef QUILVANE_ODOMETRY_BACKEND_IMU_TILT_WINDOW_HPP
#define QUILVANE_ODOMETRY_BACKEND_IMU_TILT_WINDOW_HPP

#include <deque>

#include <Eigen/Core>

namespace odometry {

// Where the IMU alone puts up in the rig's frame: the accelerometer's mean over the last
// WINDOW_SECONDS, each reading turned by the gyroscope into the rig's frame now. That mean is
// gravity plus the rig's mean acceleration over the window, which is small beside gravity on any
// rig but a fast vehicle's or a drone's (a car pulling away at 3 m/s^2 leans it 17 degrees). A
// filter whose tilt is further from it than TILT_LIMIT_DEGREES has taken gravity for a motion: a
// mono filter started in motion whose first visual updates turned it 25 degrees in a frame, and
// then ran to 44 m/s. One object serves every filter of a session. Processing thread only.
class ImuTiltWindow {
 public:
  static constexpr double WINDOW_SECONDS = 1.0;
  // An acceleration as large as gravity, held for a whole second, leans the mean this far.
  static constexpr double TILT_LIMIT_DEGREES = 45.0;
  // Samples further apart than this (s) start the window again.
  static constexpr double LONGEST_STEP_SECONDS = 0.1;

  // Every IMU reading the filters take, in time order.
  void addSample(double t, const Eigen::Vector3d &angularVelocity,
                 const Eigen::Vector3d &acceleration);
  // The angle (degrees) between `upInRig`, a filter's up in the rig's frame, and the mean
  // reading; NaN until the readings span the window.
  double angleTo(const Eigen::Vector3d &upInRig) const;
  // Whether that angle is beyond the limit; false while it is unknown.
  bool farFrom(const Eigen::Vector3d &upInRig) const {
    return angleTo(upInRig) > TILT_LIMIT_DEGREES;
  }

 private:
  struct Reading {
    double t;
    Eigen::Vector3d angularVelocity;
    Eigen::Vector3d acceleration;
  };
  std::deque<Reading> readings;
};

}  // namespace odometry

#endif
