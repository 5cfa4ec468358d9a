#ifndef QUILVANE_EXAMPLES_EUROC_CALIBRATION_HPP
#define QUILVANE_EXAMPLES_EUROC_CALIBRATION_HPP

#include <string>

#include "euroc_recording.hpp"

namespace demo {

// The calibration JSON (docs/calibration.md) of the recording's first `cameraCount` cameras:
// "imuToCamera" is the inverse of the camera's T_BS after the IMU's T_BS (the IMU into the body,
// the body into the camera), "imageWidth" and "imageHeight" its resolution; radial-tangential
// cameras are "pinhole" with k1, k2 (the engine has no tangential terms: see
// tangentialShiftPixels), equidistant ones "kannala-brandt4" with k1..k4. Where the IMU is not
// the body, "imuToOutput" is the IMU's T_BS, so that the outputs give the body's pose, as the
// ground truth does.
std::string calibrationJson(const EurocRecording &recording, int cameraCount);

// How far, in pixels, leaving out a radial-tangential camera's tangential coefficients p1, p2
// moves the image's corners at most (to first order); 0 for an equidistant camera.
double tangentialShiftPixels(const RecordedCamera &camera);

}  // namespace demo

#endif
