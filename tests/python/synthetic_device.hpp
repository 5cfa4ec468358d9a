#ifndef QUILVANE_TESTS_PYTHON_SYNTHETIC_DEVICE_HPP
#define QUILVANE_TESTS_PYTHON_SYNTHETIC_DEVICE_HPP

#include <pybind11/pybind11.h>

#include "quilvane/types.hpp"

namespace testing_support {

// What an OAK device in default mode streams while it moves through the shared synthetic world:
// IMU samples, depth images (16-bit millimetres) and the features its tracker reports, for
// 640 x 400 input images, with the ground truth. The device's IMU-to-camera transform is the
// given one (the plug-in's fixed default); the device's IMU frame is turned so that this camera
// looks where the synthetic rig's first camera looks. Returns a dict:
//   "rightIntrinsics": 3 x 3 nested list for 1280 x 800 images (the device's calibration),
//   "imu": float64 array of rows (t, acc x y z, gyro x y z) in the device's IMU frame,
//   "frames": list of (t, depth bytes as a uint8 array, [(id, x, y), ...]),
//   "truth": float64 array of rows (t, IMU x y z, camera x y z): the positions of the IMU and
//            of the camera at each frame.
pybind11::dict syntheticDevice(const quilvane::Matrix4d &imuToCamera, double duration,
                               double frameRate, double timeOffset);

// (rms, max, final) position error after the best yaw and translation alignment, and the
// distance travelled by the true positions; both arrays have rows (x, y, z).
pybind11::tuple positionErrors(const pybind11::object &estimated, const pybind11::object &truth);

}  // namespace testing_support

#endif
