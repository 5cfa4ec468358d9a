#ifndef QUILVANE_TOOLS_SIMULATION_RIG_CALIBRATION_HPP
#define QUILVANE_TOOLS_SIMULATION_RIG_CALIBRATION_HPP

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

struct CameraCalibration;
struct Parameters;

namespace simulation {

class Rig;

// The calibration JSON of the cameras: "cameras" with each camera's "model" ("pinhole" or
// "kannala-brandt4"), "focalLengthX", "focalLengthY", "principalPointX", "principalPointY",
// "distortionCoefficients", "imageWidth" and "imageHeight" (where above 0) and "imuToCamera" (an
// array of four rows); and "imuToOutput" where it is not the identity.
std::string calibrationJson(
    const std::vector<CameraCalibration, Eigen::aligned_allocator<CameraCalibration>> &cameras,
    const Eigen::Matrix4d &imuToOutput = Eigen::Matrix4d::Identity());

// The rig's calibration JSON: its cameras, each with the rig's image size.
std::string calibrationJson(const Rig &rig);

// Writes into the record what reading calibrationJson(rig) writes: `calibration.cameras`, and
// for the first two cameras the intrinsics settings of the tracker block (focalLengthX, ...,
// distortionCoeffs, second...), `fisheyeCamera` for a Kannala-Brandt rig and the IMU-to-camera
// matrices (imuToCameraMatrix, secondImuToCameraMatrix, column by column). For tests that build
// engine parts without the engine's calibration reader; `useStereo` is left to the caller.
void applyCalibration(const Rig &rig, Parameters &parameters);

}  // namespace simulation

#endif
