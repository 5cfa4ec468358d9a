#ifndef QUILVANE_TRACKER_CAMERA_STEREO_PAIR_HPP
#define QUILVANE_TRACKER_CAMERA_STEREO_PAIR_HPP

#include <Eigen/Core>

struct Parameters;

namespace tracker {

// The rigid transforms between the two cameras of a stereo pair, the first two cameras of the
// calibration, from their IMU-to-camera matrices. Each is computed directly (not as the other's
// inverse). Both throw std::out_of_range when the calibration has fewer than two cameras.

// Maps first-camera coordinates to second-camera ones: second imuToCamera times the inverse of
// the first's.
Eigen::Matrix4d firstToSecondCamera(const Parameters &parameters);

// Maps second-camera coordinates to first-camera ones: first imuToCamera times the inverse of
// the second's.
Eigen::Matrix4d secondToFirstCamera(const Parameters &parameters);

}  // namespace tracker

#endif
