#ifndef QUILVANE_API_RIG_TRANSFORMS_HPP
#define QUILVANE_API_RIG_TRANSFORMS_HPP

struct Parameters;

namespace api {

// No rig carries its cameras, its output frame or its GNSS antenna this far from its IMU: the
// largest vehicles measure a few hundred metres. A translation beyond it is a mistake (a unit,
// a wrong number), and near the end of the double range it makes every pose computed through
// it infinite.
constexpr double MAX_RIG_TRANSLATION_METERS = 1000.0;

// Refuses with std::invalid_argument, naming the transform and its value, the finalised rig
// transforms an engine cannot use: an IMU-to-camera transform (from the calibration or the
// camera settings) or imuToOutput that is not rigid (util::rigidTransformFault) or whose
// translation is longer than MAX_RIG_TRANSLATION_METERS, an imuToGnss that is not finite or
// as far, and with useStereo a camera 1 at the position of camera 0 (no stereo baseline).
void checkRigTransforms(const Parameters &parameters);

// Replaces the rotation block of every IMU-to-camera transform and of imuToOutput by the
// nearest rotation (util::withNearestRotation), for transforms checkRigTransforms accepted.
// Warns once for each block written by hand that changes by more than 1e-6 in an entry,
// naming the transform and the change.
void useNearestRotations(Parameters &parameters);

}  // namespace api

#endif
