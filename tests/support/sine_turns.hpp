#ifndef QUILVANE_TESTS_SUPPORT_SINE_TURNS_HPP
#define QUILVANE_TESTS_SUPPORT_SINE_TURNS_HPP

#include <cmath>

#include <Eigen/Core>

namespace testsupport {

// The turn (rotation vector, small turns adding as vectors) from `from` to `to` of a rig turning
// about each axis at a rate that follows a sine: amplitudes of 0.8, 0.6 and 0.5 rad/s, whose turns
// tell a camera's clock from the IMU's within a few frames. Its derivative is the gyroscope's
// reading.
inline Eigen::Vector3d sineTurnBetween(double from, double to) {
  const Eigen::Vector3d amplitude(0.8, 0.6, 0.5), frequency(2.1, 3.7, 1.3), phase(0.0, 0.5, 2.0);
  Eigen::Vector3d turn;
  for (int axis = 0; axis < 3; ++axis) {
    turn(axis) = amplitude(axis) / frequency(axis) *
                 (std::cos(frequency(axis) * from + phase(axis)) -
                  std::cos(frequency(axis) * to + phase(axis)));
  }
  return turn;
}

}  // namespace testsupport

#endif
