#ifndef QUILVANE_TOOLS_SIMULATION_RIG_CALIBRATION_HPP
#define QUILVANE_TOOLS_SIMULATION_RIG_CALIBRATION_HPP

#include <string>

struct Parameters;

namespace simulation {

class Rig;

// The rig's calibration JSON: "cameras" with each camera's "model" ("pinhole" or
// "kannala-brandt4"), "focalLengthX", "focalLengthY", "principalPointX", "principalPointY",
// "distortionCoefficients", "imageWidth", "imageHeight" and "imuToCamera" (an array of four rows).
std::string calibrationJson(const Rig &rig);

// Writes into the record what reading calibrationJson(rig) writes: `calibration.cameras`, and
// for the first two cameras the intrinsics settings of the tracker block (focalLengthX, ...,
// distortionCoeffs, second...), `fisheyeCamera` for a Kannala-Brandt rig and the IMU-to-camera
// matrices (imuToCameraMatrix, secondImuToCameraMatrix, column by column). For tests that build
// engine parts without the engine's calibration reader; `useStereo` is left to the caller.
void applyCalibration(const Rig &rig, Parameters &parameters);

}  // namespace simulation

#endif
