#ifndef QUILVANE_API_ENGINE_PARAMETER_CHECKS_HPP
#define QUILVANE_API_ENGINE_PARAMETER_CHECKS_HPP

#include "api/internal/debug_parameters.hpp"

namespace api {

// Refuses, with std::invalid_argument naming the key and the value, finalised parameters that
// an engine would fail with later, at a frame or when it re-creates its odometry:
// - a setting outside the bounds of the field list (the sizes the engine allocates);
// - scoreVisualUpdateTracks STATS, which the visual update does not implement;
// - a camera that frames will use (camera 0, camera 1 with useStereo, every camera past them)
//   without focal lengths in [1, 1e6] pixels, with a given principal point outside
//   (0, 1e6] pixels (-1 stands for the image centre), with more distortion coefficients than
//   its model holds or non-finite ones, or a fisheye field of view outside (0, 360] degrees;
// - a calibrated frame size the detection settings cannot work on;
// - the rig transforms checkRigTransforms (rig_transforms.hpp) refuses: IMU-to-camera and
//   IMU-to-output transforms that are not rigid or reach further than a rig, a non-finite or as
//   distant imuToGnss, with useStereo a second camera at the position of the first;
// - sideCameras naming a camera the calibration does not have;
// - any setting a component of the odometry refuses when it is built.
// Engine building and setParameterString both check their parameters with it.
void checkEngineParameters(const InternalAPI::DebugParameters &parameters);

// Refuses with std::invalid_argument a change, from `running` to `changed`, of a setting that
// the running engine is made for and that cannot change under it: useStereo (its cameras,
// trackers and frames) and the settings of the filter's state (cameraTrailLength, the trail
// scheme, hybridMapSize), which the filter fixes when it is built while the rest of the
// odometry reads them as they stand.
void checkRunningSettingsKept(const Parameters &running, const Parameters &changed);

}  // namespace api

#endif
